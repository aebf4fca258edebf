// The pattern's exports: the MIDI file, a lane as a WAV and the loop as a WAV. They run on
// the message thread inside the drag-out functions and never take engineLock: the live
// blocks (one attempt at the lock each) never find it held because of an export. Sounds are
// taken as shared references with atomic loads (loads and clears replace them with atomic
// exchanges), every setting is an atomic value, and the loop renders on lanes and voices
// of its own.

#include "drums/engine/LaneHitRender.h"
#include "drums/engine/LoopRender.h"
#include "drums/engine/PatternMidi.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "suite/audio/WavFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace deze::drums;

namespace
{
// Creates `target` anew (never through a link, never over a file that appears meanwhile) and
// writes all of `bytes` into it.
bool writeNewFileWithoutLinks (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto path = target.getFullPathName();
    if (::unlink (path.toRawUTF8()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t done = 0;
    bool ok = true;
    while (done < bytes.getSize())
    {
        const auto n = ::write (fd, data + done, bytes.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            break;
        }
        done += (size_t) n;
    }
    return ::close (fd) == 0 && ok;
}

bool writeStereoWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate)
{
    return deze::writeWavFileReplacing (target, audio, rate, 24) == deze::WavWriteResult::written;
}
} // namespace

DezeKitsAudioProcessor::TakenSound DezeKitsAudioProcessor::takeLaneSound (const DrumLane& lane, bool asDecoded)
{
    // A load (or a rate change) swaps the sound and then sets its rate: a rate read before and
    // after the same sound belongs to it. A swap in between is rare; the reading starts again.
    const auto& sound = asDecoded ? lane.fileSample : lane.sample;
    const auto& soundRate = asDecoded ? lane.fileRate : lane.sampleRate;
    for (;;)
    {
        const double rate = soundRate.load();
        TakenSound taken{std::atomic_load (&sound), rate, lane.isLoaded.load()};
        if (soundRate.load() == rate && std::atomic_load (&sound) == taken.sound)
            return taken;
    }
}

bool DezeKitsAudioProcessor::writeMidiPattern (const juce::File& target)
{
    PatternMidiSettings settings;
    settings.bpm = bpm.load();
    settings.patternBars = patternBars.load();
    settings.globalSwing = effectiveMasterValue (paramSwing, globalSwing.load());
    const auto bytes = patternMidiFileBytes (buildPatternMidiSequence (lanes, settings));

    if (!target.getParentDirectory().createDirectory())
        return false;
    return writeNewFileWithoutLinks (target, bytes);
}

bool DezeKitsAudioProcessor::renderLaneToWav (int laneIndex, const juce::File& target, bool processed)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return false;
    auto& lane = lanes[(size_t) laneIndex];

    const auto taken = takeLaneSound (lane, true);
    const LaneSound sound = taken.sound;
    const double sourceRate = taken.rate;
    if (!taken.loaded || sound->getNumSamples() < 3)
        return false;
    // The sound as it was loaded, at its file's rate: a plain export is written at that rate
    // whatever it is; a processed hit renders at it above 8000 Hz.
    const double rate = sourceRate > 0.0 ? sourceRate : 44100.0;

    if (!processed)
    {
        juce::AudioBuffer<float> stereo (2, sound->getNumSamples());
        for (int c = 0; c < 2; ++c)
            stereo.copyFrom (c, 0, *sound, std::min (c, sound->getNumChannels() - 1), 0, sound->getNumSamples());
        return writeStereoWav (target, stereo, rate);
    }

    const auto pad = effectiveLanePadValues (laneIndex);
    LaneHitSettings settings;
    settings.pitchSemitones = pad[padPitch];
    settings.fineCents = pad[padFine];
    settings.volume = pad[padGain];
    settings.sampleStart = lane.sampleStart.load();
    settings.sampleEnd = lane.sampleEnd.load();
    settings.reverse = lane.reverse.load();
    settings.attackMs = pad[padAttack];
    settings.holdMs = pad[padHold];
    settings.decayMs = pad[padDecay];
    settings.filterEnabled = lane.filterEnabled.load();
    settings.filterMode = lane.filterMode.load();
    settings.filterCutoffHz = pad[padFilterCutoff];
    settings.filterResonance = pad[padFilterReso];
    settings.driveMode = lane.driveMode.load();
    settings.driveAmount = pad[padDrive];
    settings.driveMix = pad[padDriveMix];
    settings.modTarget = lane.modTarget.load();
    settings.modShape = lane.modShape.load();
    settings.modRateHz = lane.modRateHz.load();
    settings.modDepth = lane.modDepth.load();

    const auto hit = renderLaneHit (*sound, rate, settings);
    if (hit.getNumSamples() < 64)
        return false;
    return writeStereoWav (target, hit, laneHitRenderRate (rate));
}

juce::AudioBuffer<float> DezeKitsAudioProcessor::renderLoopBuffer (double* rateOut)
{
    const auto timing = LoopRenderTiming::clamped (hostSampleRate.load(), bpm.load(), patternBars.load(),
                                                   effectiveMasterValue (paramSwing, globalSwing.load()));
    if (rateOut != nullptr)
        *rateOut = timing.rate;

    // The render's own lanes: settings and sound references read lock-free, and voices of
    // their own that start idle (the live voices are the audio thread's alone).
    auto ownLanes = std::make_unique<std::array<DrumLane, numLanes>>();
    std::array<LanePadValues, numLanes> pads{};
    for (int i = 0; i < numLanes; ++i)
    {
        auto& own = (*ownLanes)[(size_t) i];
        copyLaneSettings (lanes[(size_t) i], own);
        pads[(size_t) i] = effectiveLanePadValues (i);
        const auto taken = takeLaneSound (lanes[(size_t) i]);
        own.sample = taken.sound;
        own.sampleRate = taken.rate;
        own.isLoaded = taken.loaded;
    }

    LoopRenderBuffers buffers (timing.frames());
    std::array<int, numLanes> hits{};
    renderLoopLanes (*ownLanes, pads, timing, buffers, &hits);

    // Each hit shows on the page as a trigger of its lane: counted apart from the audio
    // thread's own count, which the page sees added to it.
    for (int i = 0; i < numLanes; ++i)
        if (hits[(size_t) i] > 0)
            renderedHits[(size_t) i].fetch_add ((std::uint32_t) hits[(size_t) i]);

    runLoopMasterChain (currentMasterValues(), timing, buffers);
    return std::move (buffers.dry);
}

bool DezeKitsAudioProcessor::renderLoopToWav (const juce::File& target)
{
    double rate = 44100.0;
    const auto loop = renderLoopBuffer (&rate);
    return writeStereoWav (target, loop, rate);
}
