// Lanes and sound loading: decoding, waveform peaks, loading a lane from bytes or a file,
// clearing one lane (the lanes behind it move up) or all lanes.
//
// Lock order: decodeMutex, then engineSpinLock; metadataMutex only after the spin lock has
// been released. The spin lock is held only while buffers are swapped and fields reset;
// decoding, analysis and freeing of displaced audio happen outside it.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/LoopAnalysis.h"
#include "loops/engine/lane/Loudness.h"
#include "loops/engine/lane/SoundDecoder.h"
#include "loops/engine/lane/TempoInference.h"
#include "loops/engine/lane/WaveformPeaks.h"
#include "loops/engine/stretch/TimeStretcher.h"
#include "loops/plugin/LoopsParameters.h"

using deze::loops::Lane;

namespace
{
constexpr int loaderPeakPoints = 500;

// The nine DSP values of a lane in host-parameter order.
using LaneDspValues = std::array<float, 9>;

// The controls of an empty lane: hpf, lpf, low, high, drive, punch, pitch, pan, gain.
constexpr LaneDspValues defaultDspValues{20.0f, 20000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.85f};

// Everything that belongs to the sound playing in a lane, moved from `from` into `to` (whose
// audio has already been taken out). The two lanes exchange stretchers. Engine spin lock held.
void moveLaneSound (Lane& to, Lane& from) noexcept
{
    std::swap (to.audio, from.audio);
    std::swap (to.seamEdges, from.seamEdges);
    std::swap (to.leadIn, from.leadIn);
    to.audioSampleRate = from.audioSampleRate.load();
    to.isLoaded = from.isLoaded.load();
    to.isPlaying = from.isPlaying.load();
    to.isLoop = from.isLoop.load();
    to.gain = from.gain.load();
    to.muted = from.muted.load();
    to.solo = from.solo.load();
    to.regionPhase = from.regionPhase.load();
    to.readPosition = from.readPosition.load();
    to.hasWrapped = from.hasWrapped.load();
    to.pitchSemitones = from.pitchSemitones.load();
    to.needsReset = from.needsReset.load();
    to.isQueued = from.isQueued.load();
    to.queuedAtPpq = from.queuedAtPpq.load();
    to.anchorPpq = from.anchorPpq.load();
    to.loudnessGain = from.loudnessGain.load();
    to.loudnessLufs = from.loudnessLufs.load();
    to.peakLevel = from.peakLevel.load();
    to.durationSeconds = from.durationSeconds.load();
    to.playableLength = from.playableLength.load();
    to.smoothedGain = from.smoothedGain;
    to.smoothedGainReady = from.smoothedGainReady;
    to.taggedBpm = from.taggedBpm;
    to.inferredBpm = from.inferredBpm.load();
    to.loopLengthSamples = from.loopLengthSamples.load();
    to.loopBeats = from.loopBeats.load();
    to.taggedBeats = from.taggedBeats.load();
    to.isOneShot = from.isOneShot.load();
    to.loopStartBeats = from.loopStartBeats.load();
    to.loopLengthBeats = from.loopLengthBeats.load();
    to.phaseOffsetBeats = from.phaseOffsetBeats.load();
    to.speedMultiplier = from.speedMultiplier.load();
    to.reversePlayback = from.reversePlayback.load();
    to.locked = from.locked.load();
    to.outputBusMode = from.outputBusMode.load();
    for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
        to.dspField (i)->store (from.dspField (i)->load());
    to.meterLeft = from.meterLeft.load();
    to.meterRight = from.meterRight.load();
    to.strip = from.strip;
    std::swap (to.stretcher, from.stretcher);
    std::swap (to.stretcherRate, from.stretcherRate);
    std::swap (to.stretcherPitch, from.stretcherPitch);
    std::swap (to.stretcherReady, from.stretcherReady);
    to.stretcherLead = from.stretcherLead.load();
    std::swap (to.pathCrossfade, from.pathCrossfade);
    std::swap (to.sourcePath, from.sourcePath);
    std::swap (to.sourceFileHash, from.sourceFileHash);
    std::swap (to.sourceBytes, from.sourceBytes);
    std::swap (to.sourceIsMp3, from.sourceIsMp3);
    std::swap (to.sourceTrimBpm, from.sourceTrimBpm);
    std::swap (to.sourceBpmHint, from.sourceBpmHint);
    std::swap (to.sourceReferenceBpm, from.sourceReferenceBpm);
    std::swap (to.sourceTitle, from.sourceTitle);
}

// Metadata moves the same way, under the metadata mutex.
void moveLaneMetadata (Lane& to, const Lane& from)
{
    to.soundId = from.soundId;
    to.title = from.title;
    to.bpm = from.bpm;
    to.productId = from.productId;
    to.packTitle = from.packTitle;
    to.labelName = from.labelName;
    to.key = from.key;
    to.artwork = from.artwork;
    to.audioUrl = from.audioUrl;
    to.localWavPath = from.localWavPath;
    to.peaks = from.peaks;
}

void emptyLaneMetadata (Lane& lane)
{
    for (auto* text : {&lane.soundId, &lane.title, &lane.productId, &lane.packTitle, &lane.labelName, &lane.key,
                       &lane.artwork, &lane.audioUrl, &lane.localWavPath})
        *text = juce::String();
    lane.bpm = 0.0;
    lane.peaks.clear(); // also frees the storage
}
} // namespace

double DazoVozovaAudioProcessor::engineRate() const noexcept
{
    const double rate = currentSampleRate.load();
    return rate > 1000.0 ? rate : 44100.0;
}

float DazoVozovaAudioProcessor::loudnessNormalisationGain (const Lane& lane) const
{
    return deze::loops::normalisationGainFor (loudnessMode.load(), lane.loudnessLufs.load(), lane.peakLevel.load());
}

bool DazoVozovaAudioProcessor::decodeAudio (const void* data, size_t size, juce::AudioBuffer<float>& out,
                                            double& outSampleRate)
{
    deze::loops::DecodedSound sound;
    if (!deze::loops::decodeSound (formatManager, data, size, sound))
        return false;

    const double current = currentSampleRate.load();
    const double target = current > 0.0 ? current : sound.sampleRate;
    if (!deze::loops::resampleSound (sound.audio, sound.sampleRate, target, false))
        return false;
    outSampleRate = std::abs (sound.sampleRate - target) > 1.0 ? target : sound.sampleRate;
    out = std::move (sound.audio);
    return true;
}

bool DazoVozovaAudioProcessor::decodeSoundAtHostRate (const juce::MemoryBlock& bytes, bool isMp3, bool isLoop,
                                                      const juce::String& title, double bpmHint,
                                                      juce::AudioBuffer<float>& out, double& outSampleRate,
                                                      double& trimBpm, deze::loops::LoopLeadIn& leadIn)
{
    leadIn.length = 0;
    deze::loops::DecodedSound sound;
    if (!deze::loops::decodeSound (formatManager, bytes.getData(), bytes.getSize(), sound))
        return false;

    // An MP3 without a header naming its encoder delay starts up to one frame late: a loop is
    // cut back to its whole beats, counted at the file's rate so the seam lands on the beat.
    // A sound decoded again (after a rate change) is cut with the tempo its first load judged.
    if (trimBpm < 0.0)
    {
        trimBpm = 0.0;
        if (!sound.encoderDelayRemoved && smartLoopEnabled.load() && isLoop && isMp3)
        {
            const double seconds = sound.audio.getNumSamples() / sound.sampleRate;
            trimBpm = deze::loops::guessBpmFromName (bpmHint, title, seconds, hostBpm.load(), seconds >= 0.8);
        }
    }
    if (trimBpm > 0.0)
        deze::loops::trimEncoderDelay (sound.audio, sound.sampleRate, trimBpm);

    const double current = currentSampleRate.load();
    const double target = current > 0.0 ? current : sound.sampleRate;
    if (!deze::loops::resampleSound (sound.audio, sound.sampleRate, target, isLoop, &leadIn))
        return false;
    outSampleRate = std::abs (sound.sampleRate - target) > 1.0 ? target : sound.sampleRate;
    out = std::move (sound.audio);
    return true;
}

bool DazoVozovaAudioProcessor::computeWaveformPeaks (const juce::MemoryBlock& bytes, int pointCount,
                                                     juce::Array<float>& peaks, double& durationSeconds)
{
    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    juce::AudioBuffer<float> decoded;
    double rate = 0.0;
    if (!decodeAudio (bytes.getData(), bytes.getSize(), decoded, rate))
        return false;
    if (decoded.getNumSamples() < 1 || !(rate > 0.0))
        return false;

    durationSeconds = decoded.getNumSamples() / rate;
    peaks = deze::loops::computePeakPoints (decoded, pointCount);
    return true;
}

DazoVozovaAudioProcessor::SoundAnalysis DazoVozovaAudioProcessor::analyseSound (const juce::AudioBuffer<float>& audio,
                                                                                double rate, double bpmHint,
                                                                                const juce::String& title, bool isLoop,
                                                                                bool isOneShot,
                                                                                double referenceBpm) const
{
    SoundAnalysis a;
    a.rate = rate;
    deze::loops::analyseLoopLength (audio, rate, bpmHint, title, referenceBpm, isLoop, isOneShot, a.taggedBpm,
                                    a.inferredBpm, a.loopLengthSamples, a.loopBeats, a.taggedBeats);
    a.lufs = deze::loops::measureLoudnessLufs (audio, rate);
    a.peak = deze::loops::measurePeakLevel (audio);
    a.normalisation = deze::loops::normalisationGainFor (loudnessMode.load(), a.lufs, a.peak);

    const auto samples = (double) audio.getNumSamples();
    a.playable = smartLoopEnabled.load() && isLoop && !isOneShot && a.loopLengthSamples > 1000.0
                     ? std::min (a.loopLengthSamples, samples)
                     : samples;
    return a;
}

void DazoVozovaAudioProcessor::installSound (Lane& lane, juce::AudioBuffer<float>& audio,
                                             const deze::loops::LoopLeadIn& leadIn, const SoundAnalysis& a, bool isLoop,
                                             bool isOneShot) noexcept
{
    lane.isPlaying = false;
    lane.isLoaded = false;
    std::swap (lane.audio, audio); // constant time; `audio` now holds the displaced sound
    lane.leadIn = leadIn;
    lane.refreshSeamEdges();
    lane.audioSampleRate = a.rate;
    lane.durationSeconds = a.rate > 0.0 ? lane.audio.getNumSamples() / a.rate : 0.0;
    lane.playableLength = a.playable;
    lane.isOneShot = isOneShot;
    lane.isLoop = isLoop;
    lane.taggedBpm = a.taggedBpm;
    lane.inferredBpm = a.inferredBpm;
    lane.loopLengthSamples = a.loopLengthSamples;
    lane.loopBeats = a.loopBeats;
    lane.taggedBeats = a.taggedBeats;
    lane.regionPhase = 0.0;
    lane.readPosition = 0.0;
    lane.hasWrapped = false;
    lane.needsReset = true;
    lane.loudnessLufs = a.lufs;
    lane.peakLevel = a.peak;
    lane.loudnessGain = a.normalisation;
}

bool DazoVozovaAudioProcessor::loadLaneFromBytes (int laneIndex, const juce::MemoryBlock& bytes, bool isMp3,
                                                  const juce::String& soundId, const juce::String& title, float volume,
                                                  bool isLoop, double bpmHint, bool autoPlay,
                                                  juce::Array<float>* peaksOut, double* durationOut)
{
    return loadLaneFromBytes (laneIndex, bytes, isMp3, soundId, title, volume, isLoop, bpmHint, autoPlay, peaksOut,
                              durationOut, nullptr);
}

juce::uint64 DazoVozovaAudioProcessor::beginLaneLoadRequest (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return 0;
    // A new sound for the lane ends a saved record still waiting for its own.
    pendingSounds.clear (laneIndex);
    return ++laneLoadRequests[(size_t) laneIndex];
}

bool DazoVozovaAudioProcessor::loadLaneFromBytesForRequest (int laneIndex, juce::uint64 request,
                                                            const juce::MemoryBlock& bytes, bool isMp3,
                                                            const juce::String& soundId, const juce::String& title,
                                                            float volume, bool isLoop, double bpmHint, bool autoPlay,
                                                            juce::Array<float>* peaksOut, double* durationOut,
                                                            bool keepIfHeld)
{
    return loadLaneFromBytes (laneIndex, bytes, isMp3, soundId, title, volume, isLoop, bpmHint, autoPlay, peaksOut,
                              durationOut, nullptr, request, nullptr, keepIfHeld);
}

bool DazoVozovaAudioProcessor::loadLaneFromBytes (int laneIndex, const juce::MemoryBlock& bytes, bool isMp3,
                                                  const juce::String& soundId, const juce::String& title, float volume,
                                                  bool isLoop, double bpmHint, bool autoPlay,
                                                  juce::Array<float>* peaksOut, double* durationOut,
                                                  const juce::File* sourceFile, juce::uint64 request,
                                                  const juce::String* replacingSoundId, bool keepIfHeld)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return false;

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);

    // The same saved sound asked for twice (the project's reload and the page's restore):
    // whichever gets here second finds it in place and leaves the lane as it plays.
    if (keepIfHeld && (request == 0 || laneLoadRequests[(size_t) laneIndex].load() == request))
    {
        const auto& lane = lanes[(size_t) laneIndex];
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        if (lane.isLoaded.load() && lane.soundId == soundId)
            return true;
    }

    juce::AudioBuffer<float> buffer;
    deze::loops::LoopLeadIn leadIn;
    double decodedRate = 0.0, trimBpm = -1.0;
    if (!decodeSoundAtHostRate (bytes, isMp3, isLoop, title, bpmHint, buffer, decodedRate, trimBpm, leadIn))
        return false;

    const double current = currentSampleRate.load();
    const double rate = current > 0.0 ? current : decodedRate;

    const double referenceBpm = hostBpm.load();
    const auto analysis = analyseSound (buffer, rate, bpmHint, title, isLoop, false, referenceBpm);

    const int samples = buffer.getNumSamples();
    if (peaksOut != nullptr && durationOut != nullptr && samples > 0 && buffer.getNumChannels() > 0 && rate > 0.0)
    {
        *durationOut = samples / rate;
        *peaksOut = deze::loops::computePeakPoints (buffer, loaderPeakPoints);
    }

    // A newer page load of this lane was asked for while this one fetched or decoded: it
    // wins, whichever ends last. (Every load holds decodeMutex, so none can slip in between
    // this check and the swap.)
    if (request != 0 && laneLoadRequests[(size_t) laneIndex].load() != request)
        return false;

    auto& lane = lanes[(size_t) laneIndex];
    // A reload of the lane's own sound (its downloaded WAV) lands only while the lane still
    // holds that sound: clearing and moving lanes also hold decodeMutex, so the lane cannot
    // change between this check and the swap.
    if (replacingSoundId != nullptr)
    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        if (!lane.isLoaded.load() || lane.soundId != *replacingSoundId)
            return false;
    }
    bool runningAtSwap = false;
    {
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
        runningAtSwap = lane.isPlaying.load() || lane.isQueued.load();
        installSound (lane, buffer, leadIn, analysis, isLoop, false);
        lane.isQueued = false;
        lane.queuedAtPpq = -1.0;
        lane.anchorPpq = -1.0e9;
        lane.gain = juce::jlimit (0.0f, 1.5f, volume);
        lane.loopStartBeats = 0.0;
        lane.loopLengthBeats = 0.0;
        lane.phaseOffsetBeats = 0.0;
        lane.strip.reset();
        lane.isLoaded = true;
    }
    buffer = juce::AudioBuffer<float>(); // frees the displaced sound outside the spin lock
    keepSoundSource (lane, &bytes, sourceFile, isMp3, trimBpm, bpmHint, title, referenceBpm);

    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        lane.soundId = soundId;
        lane.title = title;
        lane.bpm = analysis.inferredBpm;
    }
    // The lane holds a sound of its own now: a saved record still waiting for it, or kept
    // because it failed, has done its work.
    pendingSounds.clear (laneIndex);

    // A reload of the lane's own sound keeps the play state the lane has now, not the one it
    // had when the download ended: a start or a stop asked for during the decode stands, and
    // a stopped lane is not started because others play.
    if (replacingSoundId != nullptr)
    {
        if (runningAtSwap && !lane.muted.load())
            setLanePlaying (laneIndex, true, -1.0);
        return true;
    }

    bool othersRunning = false;
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& other = lanes[(size_t) i];
        if (i != laneIndex && other.isLoaded.load() && (other.isPlaying.load() || other.isQueued.load()))
            othersRunning = true;
    }

    if ((autoPlay || (syncEnabled.load() && hostIsPlaying.load()) || othersRunning) && !lane.muted.load())
        setLanePlaying (laneIndex, true, -1.0);
    else
        lane.isPlaying = false;

    return true;
}

bool DazoVozovaAudioProcessor::loadLaneFromFile (int laneIndex, const juce::String& path, const juce::String& soundId,
                                                 const juce::String& title, float volume, double bpmHint, bool autoPlay)
{
    if (path.isEmpty() || !juce::File::isAbsolutePath (path))
        return false;

    // The path may come from a saved project: a device, a FIFO or a huge file is refused
    // without blocking instead of being read whole.
    juce::MemoryBlock bytes;
    if (!deze::loops::readRegularFile (path, deze::loops::maximumSoundFileBytes, bytes))
        return false;

    // A restored or swapped-in sound is newer than any page load of the lane still running.
    beginLaneLoadRequest (laneIndex);
    const juce::File file (path);
    return loadLaneFromBytes (laneIndex, bytes, path.endsWithIgnoreCase (".mp3"), soundId, title, volume, true, bpmHint,
                              autoPlay, nullptr, nullptr, &file);
}

bool DazoVozovaAudioProcessor::reloadLaneFromFile (int laneIndex, const juce::String& path, const juce::String& soundId,
                                                   const juce::String& title, float volume, double bpmHint)
{
    if (laneIndex < 0 || laneIndex >= numLanes || path.isEmpty() || !juce::File::isAbsolutePath (path))
        return false;

    juce::MemoryBlock bytes;
    if (!deze::loops::readRegularFile (path, deze::loops::maximumSoundFileBytes, bytes))
        return false;

    const juce::File file (path);
    return loadLaneFromBytes (laneIndex, bytes, path.endsWithIgnoreCase (".mp3"), soundId, title, volume, true, bpmHint,
                              false, nullptr, nullptr, &file, 0, &soundId);
}

int DazoVozovaAudioProcessor::swapSoundIntoLanes (const juce::String& soundId, const juce::File& file)
{
    int reloaded = 0;
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = lanes[(size_t) i];
        if (!lane.isLoaded.load())
            continue;

        juce::String title, productId, packTitle, labelName, key, artwork, audioUrl;
        double bpm = 0.0;
        {
            const std::lock_guard<std::mutex> metadataLock (metadataMutex);
            if (lane.soundId != soundId)
                continue;
            title = lane.title;
            bpm = lane.bpm;
            productId = lane.productId;
            packTitle = lane.packTitle;
            labelName = lane.labelName;
            key = lane.key;
            artwork = lane.artwork;
            audioUrl = lane.audioUrl;
        }

        const float gain = lane.gain.load();
        const bool muted = lane.muted.load(), solo = lane.solo.load();
        const float pitch = lane.pitchSemitones.load();
        const double loopStart = lane.loopStartBeats.load(), loopLength = lane.loopLengthBeats.load(),
                     phaseOffset = lane.phaseOffsetBeats.load();
        const float speed = lane.speedMultiplier.load();
        const bool reverse = lane.reversePlayback.load();
        const float hpf = lane.hpfHz.load(), lpf = lane.lpfHz.load(), low = lane.lowGainDb.load(),
                    high = lane.highGainDb.load(), drive = lane.driveAmt.load(), punch = lane.punchAmt.load(),
                    pan = lane.pan.load();

        // The reload keeps the lane playing (a lane waiting for its quantized start is queued
        // again) or stopped, as it is when the sound is swapped.
        if (!reloadLaneFromFile (i, file.getFullPathName(), soundId, title, gain, bpm))
            continue;

        lane.gain = juce::jlimit (0.0f, 1.5f, gain);
        lane.muted = muted;
        lane.solo = solo;
        applyLaneDsp (i, hpf, lpf, low, high, drive, punch, pan, gain, pitch, false);
        setLaneRegion (i, loopStart, loopLength, phaseOffset, speed, reverse);
        setLaneMetadata (i, productId, packTitle, labelName, key, artwork, audioUrl, file.getFullPathName(), nullptr);
        ++reloaded;
    }
    return reloaded;
}

void DazoVozovaAudioProcessor::resetLaneControls (Lane& lane, bool resetGain) noexcept
{
    lane.isPlaying = false;
    lane.isQueued = false;
    lane.isLoaded = false;
    lane.queuedAtPpq = -1.0;
    lane.anchorPpq = -1.0e9;
    lane.durationSeconds = 0.0;
    lane.peakLevel = 0.0f;
    lane.regionPhase = 0.0;
    lane.readPosition = 0.0;
    lane.hasWrapped = false;
    lane.pitchSemitones = 0.0f;
    lane.loopStartBeats = 0.0;
    lane.loopLengthBeats = 0.0;
    lane.phaseOffsetBeats = 0.0;
    lane.speedMultiplier = 1.0f;
    lane.reversePlayback = false;
    lane.locked = false;
    lane.outputBusMode = 0;
    lane.hpfHz = 20.0f;
    lane.lpfHz = 20000.0f;
    lane.lowGainDb = 0.0f;
    lane.highGainDb = 0.0f;
    lane.driveAmt = 0.0f;
    lane.punchAmt = 0.0f;
    lane.pan = 0.0f;
    if (resetGain)
        lane.gain = 0.85f;
    lane.meterLeft = 0.0f;
    lane.meterRight = 0.0f;
    lane.strip.reset();
    lane.needsReset = true;
}

std::array<float, 9> DazoVozovaAudioProcessor::hostDspValuesOf (int laneIndex)
{
    auto& lane = lanes[(size_t) laneIndex];
    std::array<float, 9> values{};
    for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
    {
        const auto* source = laneSources[(size_t) laneIndex][(size_t) i];
        values[(size_t) i] = source != nullptr ? source->load() : lane.dspField (i)->load();
    }
    return values;
}

void DazoVozovaAudioProcessor::publishLaneValues (int laneIndex, const std::array<float, 9>& values)
{
    // The parameter first, then the field: a block that copies the parameters in between
    // already sees the new value.
    const auto& suffixes = deze::loops::laneParameterSuffixes();
    auto& lane = lanes[(size_t) laneIndex];
    for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
    {
        parameterBridge.setParameterValueIfChanged (deze::loops::laneParameterId (laneIndex, suffixes[i]),
                                                    values[(size_t) i]);
        lane.dspField (i)->store (values[(size_t) i]);
    }
}

void DazoVozovaAudioProcessor::clearLane (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    // The user empties the lane: a saved record still waiting for its loop goes with it.
    pendingSounds.clear (laneIndex);

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);

    // The host parameters are the source of the DSP values (the audio thread copies them into
    // the lanes every block, also while the lanes move): each lane takes over the parameter
    // values of the lane behind it, and the emptied last lane the defaults.
    std::array<LaneDspValues, numLanes> moved{};
    for (int j = laneIndex; j < numLanes - 1; ++j)
        moved[(size_t) j] = hostDspValuesOf (j + 1);
    moved[numLanes - 1] = defaultDspValues;

    // Until the host parameters follow the moved lanes, the per-block copy from the host
    // parameters would put the removed lane's settings on the sound that moved into its place.
    laneParametersMoving = true;

    juce::AudioBuffer<float> removed;
    {
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
        std::swap (removed, lanes[(size_t) laneIndex].audio);
        for (int j = laneIndex; j < numLanes - 1; ++j)
            moveLaneSound (lanes[(size_t) j], lanes[(size_t) j + 1]);

        auto& last = lanes[numLanes - 1];
        resetLaneControls (last, true);
        // Mute and solo belonged to the sound that moved up; the emptied lane starts clean.
        if (laneIndex < numLanes - 1)
        {
            last.muted = false;
            last.solo = false;
        }
    }

    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        for (int j = laneIndex; j < numLanes - 1; ++j)
            moveLaneMetadata (lanes[(size_t) j], lanes[(size_t) j + 1]);
        emptyLaneMetadata (lanes[numLanes - 1]);
    }

    forgetSoundSource (lanes[numLanes - 1]); // the removed sound's source ended up there

    for (int j = laneIndex; j < numLanes; ++j)
        publishLaneValues (j, moved[(size_t) j]);
    laneParametersMoving = false;

    removed = juce::AudioBuffer<float>(); // freed before the decode mutex is released
}

void DazoVozovaAudioProcessor::clearAllLanes()
{
    for (int lane = 0; lane < numLanes; ++lane)
        pendingSounds.clear (lane);
    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    // Loads still fetching or decoding give up: the person emptied the lanes after asking for
    // them, and a sound arriving later must not fill a cleared lane again. (Every load checks
    // its number under decodeMutex just before its swap.)
    for (auto& request : laneLoadRequests)
        ++request;
    std::array<juce::AudioBuffer<float>, numLanes> removed;
    {
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
        for (size_t j = 0; j < (size_t) numLanes; ++j)
        {
            std::swap (removed[j], lanes[j].audio);
            resetLaneControls (lanes[j], false);
        }
    }

    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        for (auto& lane : lanes)
            emptyLaneMetadata (lane);
    }
    for (auto& lane : lanes)
        forgetSoundSource (lane);

    // Every lane's controls are back at their defaults, gain included.
    for (int j = 0; j < numLanes; ++j)
        publishLaneValues (j, defaultDspValues);

    for (auto& buffer : removed)
        buffer = juce::AudioBuffer<float>();
}
