#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/plugin/ZevirLayerDefaults.h"
#include "suite/audio/Mp3Delays.h"
#include "suite/audio/RegularFiles.h"
#include "suite/audio/SoundHeaderChecks.h"
#include "suite/audio/SoundRateConversion.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

using namespace deze::ambience;

namespace
{
constexpr std::size_t minimumLayerBytes = 64;
constexpr double maximumLayerSeconds = 60.0;
constexpr double maximumAuditionSeconds = 30.0;
/** Drops leading silence: the first sample louder than 0.0008 within the first 60 ms (and
    the first quarter) starts the sound when it lies past sample 32 and leaves more than 256
    samples. */
void trimLeadingSilence (juce::AudioBuffer<float>& buffer, double rate)
{
    const int count = buffer.getNumSamples();
    const int window = std::min ((int) (rate * 0.06), count / 4);
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (1);
    int first = -1;
    for (int i = 0; i < window; ++i)
        if (std::abs (left[i]) > 0.0008f || std::abs (right[i]) > 0.0008f)
        {
            first = i;
            break;
        }
    if (first <= 32 || count - first <= 256)
        return;

    juce::AudioBuffer<float> trimmed;
    if (!deze::tryAllocateSoundBuffer (trimmed, 2, count - first))
        return; // keep the sound as read rather than lose it
    for (int channel = 0; channel < 2; ++channel)
        trimmed.copyFrom (channel, 0, buffer, channel, first, count - first);
    buffer = std::move (trimmed);
}

/** Reads through another reader and refuses every read once `stopped` says so: a decode
    that a newer restore has superseded ends at its next read block instead of decoding the
    rest of the sound. */
class StoppableReader final : public juce::AudioFormatReader
{
public:
    StoppableReader (juce::AudioFormatReader& sourceReader, std::function<bool()> stoppedCheck)
        : AudioFormatReader (nullptr, sourceReader.getFormatName())
        , source (sourceReader)
        , stopped (std::move (stoppedCheck))
    {
        sampleRate = source.sampleRate;
        bitsPerSample = source.bitsPerSample;
        lengthInSamples = source.lengthInSamples;
        numChannels = source.numChannels;
        usesFloatingPointData = source.usesFloatingPointData;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (stopped())
            return false;
        return source.readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                   numSamples);
    }

private:
    juce::AudioFormatReader& source;
    std::function<bool()> stopped;
};

/** The audibility check: long enough, and sound in more than 3 of 10 segments of the RMS
    overview spanning at least 0.55 of the asked-for time. */
bool isAudibleEnough (const WaveformOverview& overview, double duration, double minAudibleSeconds)
{
    const auto& rms = overview.peaksRms;
    const int bins = (int) rms.size();
    if (duration < minAudibleSeconds || bins < 100)
        return false;
    const int width = std::max (1, bins / 10);
    int audible = 0, firstAudible = -1, lastAudible = -1;
    for (int segment = 0; segment < 10; ++segment)
    {
        const int begin = segment * width;
        const int end = segment == 9 ? bins : std::min (bins, begin + width);
        float loudest = 0.0f;
        for (int i = begin; i < end; ++i)
            loudest = std::max (loudest, rms[(size_t) i]);
        if (loudest >= 0.004f)
        {
            ++audible;
            if (firstAudible < 0)
                firstAudible = segment;
            lastAudible = segment;
        }
    }
    return audible > 3 && (double) (lastAudible - firstAudible + 1) / 10.0 * duration >= 0.55 * minAudibleSeconds;
}
// Reads at most `maximumSeconds` of `bytes` into two channels (a mono source on both) at the
// file's own rate, which it gives in `rate`. Damaged headers (an AIFF JUCE cannot read
// safely, implausible channels, rate or claimed length) are refused before anything is
// allocated; the read gives up once `superseded` says so. The caller holds decodeMutex.
bool decodeCapped (juce::AudioFormatManager& formats, const juce::MemoryBlock& bytes, bool tryMp3,
                   double maximumSeconds, const std::function<bool()>& superseded, juce::AudioBuffer<float>& sound,
                   double& rate)
{
    auto reader = deze::createCheckedSoundReader (formats, bytes, tryMp3);
    if (reader == nullptr)
        return false;
    rate = reader->sampleRate;
    const auto count = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (maximumSeconds * rate));
    StoppableReader stoppable (*reader, superseded);
    if (count < 1 || !deze::readSoundAsStereo (stoppable, count, sound))
        return false;
    // An MP3 starts with the decoder's delay and the encoder's (named by its header, or its
    // silent lead): cut, so the sound starts where its WAV does.
    deze::removeDecodedMp3Delays (*reader, bytes, sound);
    return true;
}
} // namespace

bool DezeZevirAudioProcessor::loadLayerFromAudio (int layerIndex, const juce::MemoryBlock& bytes, bool tryMp3,
                                                  juce::String soundId, juce::String title, juce::String role,
                                                  juce::String packTitle, juce::String labelName, juce::String audioUrl,
                                                  juce::String localWavPath, int rootMidiNote, bool isExternalWav,
                                                  double* durationOut, WaveformOverview* overviewOut,
                                                  double minAudibleSeconds, std::uint64_t onlyForRestore,
                                                  std::uint64_t pageRequest)
{
    if (layerIndex < 0 || layerIndex >= numLayers || bytes.getSize() < minimumLayerBytes)
        return false;

    // A restore's load that a newer restore (or the teardown) has superseded, and a page load
    // that a newer load, clear or restore of the layer has overtaken, give up at the next of
    // these checks; nothing ever waits for them to finish.
    const auto& newestPageLoad = layerLoadRequests[(size_t) layerIndex];
    const std::function<bool()> superseded = [this, onlyForRestore, pageRequest, &newestPageLoad]
    { return isRestoreSuperseded (onlyForRestore) || (pageRequest != 0 && newestPageLoad.load() != pageRequest); };

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    if (superseded())
        return false;

    double readerRate = 0.0;
    juce::AudioBuffer<float> sound;
    if (!decodeCapped (formatManager, bytes, tryMp3, maximumLayerSeconds, superseded, sound, readerRate))
        return false;

    // The layer plays, lasts and is timed at the file's own rate, however low (the header
    // check has ruled out a missing or absurd one); the loudness filters, whose corners
    // lie above a very low rate's band, measure such a sound as if at 44100.
    const double rate = readerRate;
    trimLeadingSilence (sound, rate);
    if (superseded())
        return false;

    // Each pass over the sound looks at the generation as it goes.
    const float loudness = measureLoudnessBs1770 (sound, readerRate > 8000.0 ? readerRate : 44100.0, superseded);
    const int loudest = findLoudestWindow (sound, rate, superseded);
    WaveformOverview overview;
    const double duration = computeWaveformOverview (sound, rate, overview, superseded);
    if (superseded())
        return false;
    if (durationOut != nullptr)
        *durationOut = duration;
    if (overviewOut != nullptr)
        *overviewOut = overview;

    if (minAudibleSeconds > 0.05 && !isAudibleEnough (overview, duration, minAudibleSeconds))
        return false;

    SharedSound fileSound = std::make_shared<const juce::AudioBuffer<float>> (std::move (sound));
    const float gain = loudnessNormalisationGain (loudness);
    const int root = std::clamp (rootMidiNote, 0, 127);
    // The engines play the sound converted to the engine's rate. A prepare that changes the
    // rate while it converts converts the layers' sounds again, but only the ones already in:
    // this one is converted again for the new rate before it goes in.
    SharedSound fresh;
    for (;;)
    {
        const double engineRate = conversionRate.load();
        double playRate = rate;
        fresh = deze::soundAtEngineRate (fileSound, rate, engineRate, playRate, superseded);
        if (fresh == nullptr)
            return false;

        auto& layer = layers[(size_t) layerIndex];
        const juce::SpinLock::ScopedLockType lock (engineLock);
        if (conversionRate.load() != engineRate)
            continue;
        // The generation is raised under this lock: a newer restore's settings are either
        // not in yet, or this sound stays out. A restore's sound also stays out of a layer
        // the user loaded or cleared while it was on its way.
        if (superseded() || (onlyForRestore != 0 && !pendingSounds.isPendingFrom (layerIndex, onlyForRestore)))
            return false;
        layer.isLoaded = false;
        // Swaps, so the old sound, texts and overview are freed after the lock is left.
        std::swap (layer.sampleBuffer, fresh);
        std::swap (layer.fileBuffer, fileSound);
        layer.sourceSampleRate = playRate;
        layer.fileSampleRate = rate;
        layer.fileLoudestSample = loudest;
        layer.loudestSample = (std::int32_t) std::lround (loudest * playRate / rate);
        std::swap (layer.soundId, soundId);
        std::swap (layer.title, title);
        if (role.isNotEmpty())
            std::swap (layer.role, role);
        std::swap (layer.packTitle, packTitle);
        std::swap (layer.labelName, labelName);
        std::swap (layer.audioUrl, audioUrl);
        std::swap (layer.localWavPath, localWavPath);
        std::swap (layer.overview, overview);
        layer.durationSec = duration;
        layer.rootMidiNote = root;
        layer.isExternalWav = isExternalWav;
        layer.loudnessLufs = loudness;
        layer.loudnessGain = gain;
        layer.player.position = 0.0;
        layer.player.playhead = 0.1f;
        resetLayerEngines (layer, layerIndex);
        layer.isLoaded = true;
        // Under the lock that orders loads against the scene's copy: a state saved after this
        // swap writes the layer as it now is.
        pendingSounds.clear (layerIndex);
        break;
    }
    return true;
}

void DezeZevirAudioProcessor::convertLayerSoundsTo (double engineRate)
{
    for (int i = 0; i < numLayers; ++i)
    {
        auto& layer = layers[(size_t) i];
        SharedSound fileSound;
        double fileRate = 0.0;
        {
            const juce::SpinLock::ScopedLockType lock (engineLock);
            if (!layer.isLoaded || std::abs (layer.sourceSampleRate.load() - engineRate) <= 1.0)
                continue;
            fileSound = layer.fileBuffer;
            fileRate = layer.fileSampleRate;
        }
        if (fileSound == nullptr || fileSound->getNumSamples() < 1)
            continue; // a sound put in without its file's copy stays as it is
        double playRate = fileRate;
        SharedSound converted = deze::soundAtEngineRate (fileSound, fileRate, engineRate, playRate);
        if (converted == nullptr)
            continue; // out of memory: the layer keeps playing its sound at the rate it has
        const juce::SpinLock::ScopedLockType lock (engineLock);
        // A load that swapped its sound in meanwhile converted it for this rate itself, and a
        // newer prepare converts again.
        if (layer.fileBuffer != fileSound || conversionRate.load() != engineRate)
            continue;
        // The player keeps its place in the sound; the grains and scatter events start again.
        layer.player.position *= playRate / layer.sourceSampleRate.load();
        std::swap (layer.sampleBuffer, converted); // the displaced sound is freed after the lock
        layer.sourceSampleRate = playRate;
        layer.loudestSample = (std::int32_t) std::lround (layer.fileLoudestSample.load() * playRate / fileRate);
        resetLayerEngines (layer, i);
    }
}

bool DezeZevirAudioProcessor::loadLayerFromFile (int layerIndex, juce::File file, juce::String soundId,
                                                 juce::String title, juce::String role, int rootMidiNote,
                                                 bool isExternalWav, double* durationOut, WaveformOverview* overviewOut,
                                                 juce::String packTitle, juce::String labelName, juce::String audioUrl,
                                                 std::uint64_t onlyForRestore, std::uint64_t pageRequest)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || !file.existsAsFile())
        return false;

    // Opened without blocking and read only when it is a regular file of bounded size: the
    // path may come from a saved scene.
    juce::MemoryBlock bytes;
    if (!deze::readRegularFile (path, deze::maximumSoundFileBytes, bytes) || bytes.getSize() < minimumLayerBytes)
        return false;

    if (layerIndex >= 0 && layerIndex < numLayers && (packTitle.isEmpty() || labelName.isEmpty() || audioUrl.isEmpty()))
    {
        const auto& layer = layers[(size_t) layerIndex];
        const juce::SpinLock::ScopedLockType lock (engineLock);
        if (soundId.isEmpty() || soundId == layer.soundId)
        {
            if (packTitle.isEmpty())
                packTitle = layer.packTitle;
            if (labelName.isEmpty())
                labelName = layer.labelName;
            if (audioUrl.isEmpty())
                audioUrl = layer.audioUrl;
        }
    }

    return loadLayerFromAudio (layerIndex, bytes, file.hasFileExtension ("mp3"), soundId, title, role, packTitle,
                               labelName, audioUrl, path, rootMidiNote, isExternalWav, durationOut, overviewOut, 0.0,
                               onlyForRestore, pageRequest);
}

std::uint64_t DezeZevirAudioProcessor::beginLayerLoadRequest (int layerIndex)
{
    if (layerIndex < 0 || layerIndex >= numLayers)
        return 0;
    return ++layerLoadRequests[(size_t) layerIndex];
}

void DezeZevirAudioProcessor::clearLayer (int layerIndex, std::uint64_t onlyForRestore, bool onlyWhilePending)
{
    if (layerIndex < 0 || layerIndex >= numLayers)
        return;
    if (onlyForRestore == 0)
        beginLayerLoadRequest (layerIndex); // a load still under way must not refill the layer

    // The old sound, texts and overview leave with these after the lock is left.
    SharedSound oldSound = emptySound(), oldFileSound = emptySound();
    juce::String oldTexts[6];
    WaveformOverview oldOverview;
    {
        auto& layer = layers[(size_t) layerIndex];
        const juce::SpinLock::ScopedLockType lock (engineLock);
        if (isRestoreSuperseded (onlyForRestore) ||
            (onlyWhilePending && !pendingSounds.isPendingFrom (layerIndex, onlyForRestore)))
            return;
        layer.isLoaded = false;
        std::swap (layer.soundId, oldTexts[0]);
        std::swap (layer.title, oldTexts[1]);
        std::swap (layer.packTitle, oldTexts[2]);
        std::swap (layer.labelName, oldTexts[3]);
        std::swap (layer.audioUrl, oldTexts[4]);
        std::swap (layer.localWavPath, oldTexts[5]);
        std::swap (layer.overview, oldOverview);
        layer.durationSec = 0.0;
        layer.isExternalWav = false;
        layer.meterLevel = 0.0f;
        std::swap (layer.sampleBuffer, oldSound);
        std::swap (layer.fileBuffer, oldFileSound);
        // A restore that could not bring the sound back leaves the layer silent but keeps
        // its saved record; a clear of the user's ends it.
        if (!onlyWhilePending)
            pendingSounds.clear (layerIndex);
    }
}

void DezeZevirAudioProcessor::stopAllSounds()
{
    beginAuditionRequest();
    const juce::SpinLock::ScopedLockType lock (engineLock);
    scenePlaying = false;
    audition.active = false;
    heldNoteCount = 0;
    masterChain.reset();
    for (int i = 0; i < numLayers; ++i)
    {
        auto& layer = layers[(size_t) i];
        layer.meterLevel = 0.0f;
        resetLayerEngines (layer, i);
        layer.resonatorFx.reset();
        layer.fractureFx.reset (i);
        layer.corrodeFx.reset (i);
        layer.vortexFx.reset();
        layer.gravityFx.reset();
        layer.voidFx.reset();
    }
}

bool DezeZevirAudioProcessor::playAudition (juce::AudioBuffer<float>&& decoded, double decodedRate, float volume,
                                            std::uint64_t request)
{
    juce::AudioBuffer<float> preview (std::move (decoded));
    const float gain = std::isfinite (volume) ? std::clamp (volume, 0.0f, 1.2f) : 0.85f;
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        // Under the lock, so a stop or newer preview numbered after this check stops or
        // replaces this one, never the other way round.
        if (request != 0 && auditionRequests.load() != request)
            return false;
        // The voice takes the new samples and `preview` the old ones, which are freed after
        // the lock is left: the audio thread never waits for a copy or a free.
        audition.swapIn (preview, decodedRate, gain);
    }
    return true;
}

bool DezeZevirAudioProcessor::playAuditionFromBytes (const juce::MemoryBlock& bytes, bool tryMp3, float volume,
                                                     std::uint64_t request)
{
    if (bytes.getSize() < minimumLayerBytes)
        return false;
    const std::function<bool()> superseded = [this, request] { return auditionRequests.load() != request; };

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    if (superseded())
        return false;
    // The preview plays at the file's own rate, however low, like the layers.
    double rate = 0.0;
    juce::AudioBuffer<float> sound;
    if (!decodeCapped (formatManager, bytes, tryMp3, maximumAuditionSeconds, superseded, sound, rate))
        return false;
    return playAudition (std::move (sound), rate, volume, request);
}

void DezeZevirAudioProcessor::stopAudition()
{
    beginAuditionRequest();
    juce::AudioBuffer<float> old;
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        audition.active = false;
        std::swap (audition.buffer, old);
        audition.position = 0.0;
    }
}
