#include "drums/plugin/DezeKitsAudioProcessor.h"

#include "drums/engine/LaneAnalysis.h"
#include "suite/audio/Mp3Delays.h"
#include "suite/audio/RegularFiles.h"
#include "suite/audio/SoundHeaderChecks.h"
#include "suite/dsp/KWeightedLoudness.h"

#include <algorithm>
#include <memory>
#include <utility>

using namespace deze::drums;

namespace
{
constexpr std::size_t minimumLaneBytes = 64;
constexpr double maximumLaneSeconds = 25.0;
} // namespace

void DezeKitsAudioProcessor::resetLaneVoices (DrumLane& lane) noexcept
{
    for (auto& voice : lane.voices)
        voice = DrumVoice{};
}

bool DezeKitsAudioProcessor::loadLaneFromAudio (int laneIndex, const juce::MemoryBlock& bytes, bool tryMp3,
                                                const juce::String& soundId, const juce::String& title,
                                                const juce::String& role, const juce::String& audioUrl,
                                                const juce::String& localWavPath, int rootMidiNote, bool isExternalWav,
                                                std::array<float, 64>* overview64, double* durationOut,
                                                bool preserveTrim, float* autoStartOut, std::uint64_t onlyForRestore,
                                                const std::function<bool()>& stillWanted)
{
    if (laneIndex < 0 || laneIndex >= numLanes || bytes.getSize() < minimumLaneBytes)
        return false;

    const std::lock_guard<std::mutex> decodeHold (decodeMutex);

    // Damaged headers (an AIFF JUCE cannot read safely, an absurd rate, channel count or
    // length) are refused before anything is allocated.
    auto reader = deze::createCheckedSoundReader (formatManager, bytes, tryMp3);
    if (reader == nullptr || reader->lengthInSamples < 1)
        return false;

    // The lane plays at the source's own rate; analyses that need a usable rate take 44100
    // for a very low one, as the overview and attack thresholds were tuned for it.
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
    const double analysisRate = sourceRate > 8000.0 ? sourceRate : 44100.0;
    const int frames =
        (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (sourceRate * maximumLaneSeconds));
    if (frames < 1)
        return false;

    juce::AudioBuffer<float> decoded;
    // A read that fails part-way leaves its frames silent; only a failed allocation fails.
    if (!deze::readSoundAsStereo (*reader, frames, decoded, false))
        return false;
    // An MP3 starts with the decoder's delay and the encoder's: cut, so its hit plays on the
    // step like the same sound's WAV.
    deze::removeDecodedMp3Delays (*reader, bytes, decoded);
    reader.reset();

    const float loudness = deze::measureLoudnessBs1770 (decoded, analysisRate);
    const float attackStart = findLaneAttackStart (decoded, analysisRate);
    LanePeaks peaks;
    computeLanePeaks (decoded, analysisRate, peaks);
    const double duration = (double) decoded.getNumSamples() / sourceRate;

    if (durationOut != nullptr)
        *durationOut = duration;
    if (autoStartOut != nullptr)
        *autoStartOut = attackStart;
    if (overview64 != nullptr)
        *overview64 = reduceOverviewTo64 (peaks.peaks);

    LaneSound newSound = std::make_shared<const juce::AudioBuffer<float>> (std::move (decoded));
    const float gain = loudnessNormalisationGain (loudness);
    auto& lane = lanes[(size_t) laneIndex];

    const LaneTexts texts{soundId, title, role, localWavPath, audioUrl};

    {
        const EngineLock::ScopedHold hold (engineLock);
        // A newer restore raises the generation under this lock: a reload of an older one
        // that gets here afterwards leaves the lane to the newer project.
        if (onlyForRestore != 0 && restoreGeneration.load() != onlyForRestore)
            return false;
        // A newer page load of this lane was asked for meanwhile: it owns the lane.
        if (stillWanted && !stillWanted())
            return false;
        resetLaneVoices (lane);
        lane.isLoaded = false;
        // Exchanged atomically: exports read the reference without engineLock.
        newSound = std::atomic_exchange (&lane.sample, std::move (newSound));
        std::swap (lane.peaks, peaks);
        lane.duration = duration;
        lane.sampleRate = sourceRate;
        lane.setSoundTexts (texts);
        lane.rootMidiNote = juce::jlimit (0, 127, rootMidiNote);
        lane.isExternalWav = isExternalWav;
        lane.loudnessLufs = loudness;
        lane.loudnessGain = gain;
        if (!preserveTrim)
        {
            lane.sampleStart = attackStart;
            lane.sampleEnd = 1.0f;
        }
        lane.isLoaded = true;
        // Under the lock a newer restore raises its generation with: a restore that starts
        // after this swap sets its own entry afterwards.
        pendingSounds.clear (laneIndex);
    }
    // The previous sound and overview (now in newSound and peaks) are freed here, outside
    // the lock.
    return true;
}

bool DezeKitsAudioProcessor::loadLaneFromFile (int laneIndex, const juce::File& file, const juce::String& soundId,
                                               const juce::String& title, const juce::String& role, int rootMidiNote,
                                               bool isExternalWav, std::uint64_t onlyForRestore,
                                               const std::function<bool()>& stillWanted, const juce::String& audioUrl)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return false;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    // The path may come from a restored project or the page: read regular files only,
    // without blocking on a FIFO or device, and only up to the suite's cap.
    juce::MemoryBlock bytes;
    if (!deze::readRegularFile (path, deze::maximumSoundFileBytes, bytes) || bytes.getSize() < minimumLaneBytes)
        return false;

    return loadLaneFromAudio (laneIndex, bytes, file.hasFileExtension ("mp3"), soundId, title, role, audioUrl, path,
                              rootMidiNote, isExternalWav, nullptr, nullptr, true, nullptr, onlyForRestore,
                              stillWanted);
}

void DezeKitsAudioProcessor::clearLane (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    auto& lane = lanes[(size_t) laneIndex];

    LaneSound oldSound = emptyLaneSound();
    LanePeaks oldPeaks;
    {
        const EngineLock::ScopedHold hold (engineLock);
        lane.isLoaded = false;
        resetLaneVoices (lane);
        lane.setSoundTexts ({}); // an empty role keeps the lane's role
        lane.isExternalWav = false;
        std::swap (lane.peaks, oldPeaks);
        lane.duration = 0.0;
        oldSound = std::atomic_exchange (&lane.sample, std::move (oldSound));
        pendingSounds.clear (laneIndex);
    }
}
