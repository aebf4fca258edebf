// The audition voice: a fifth lane that previews a catalog sound over the mix. It is
// loaded like a lane (decode, tempo, loop length, loudness), starts in step with the host
// or with the playing lanes, and is rendered after the master chain (ProcessorRendering.cpp).

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/LoopAnalysis.h"
#include "loops/engine/lane/Loudness.h"
#include "loops/engine/lane/TempoInference.h"

#include <cmath>

using deze::loops::Lane;

namespace
{
// With this quantizeDivision a synced start is not queued; the audition begins at once, in phase.
constexpr int alignedDivision = 3;

// fmod keeps the sign of x, so a negative position needs m added: -1 in 4 gives 3. m must not be
// zero.
double wrapPositive (double x, double m)
{
    const double r = std::fmod (x, m);
    return r < 0.0 ? r + m : r;
}

bool playsAsLoopVoice (const Lane& voice)
{
    return voice.isLoop.load() && !voice.isOneShot;
}

// The phase of a loop of `beats` beats and `length` samples that keeps it in step with what
// the first audible loop lane that is playing is heard playing; false (phase untouched)
// without such a lane.
template <typename Lanes, typename RegionLength>
bool alignToPlayingLane (const Lanes& lanes, const RegionLength& regionLengthOf, bool smartLoop, double referenceBpm,
                         double beats, double length, double& phase)
{
    if (!(beats > 0.0) || !(length > 0.0))
        return false;
    // A loaded lane on solo makes the others inaudible even when it is not playing itself, so all
    // lanes are asked before one is picked.
    bool anySolo = false;
    for (const auto& lane : lanes)
        anySolo = anySolo || (lane.isLoaded.load() && lane.solo.load());
    for (const auto& lane : lanes)
    {
        if (!lane.isLoaded.load() || !lane.isPlaying.load() || !lane.isLoop.load() || lane.muted.load() ||
            (anySolo && !lane.solo.load()) || lane.audio.getNumSamples() <= 0)
            continue;
        double laneBeats = 4.0, laneLength = 0.0, laneBpm = 0.0;
        lane.describeLoop (smartLoop, referenceBpm, laneBeats, laneLength, laneBpm);
        if (!(laneLength > 0.0))
            return false;
        const double heard = lane.heardPhase (regionLengthOf (lane));
        // Goes through beats, as the two loops may differ in length: 72000 of 96000 samples in an
        // 8-beat lane is beat 6, which in a 4-beat loop is beat 2, so half its length.
        phase = wrapPositive (heard / laneLength * laneBeats, beats) / beats * length;
        return true;
    }
    return false;
}
} // namespace

bool DazoVozovaAudioProcessor::startAudition (const juce::MemoryBlock& bytes, bool isMp3, const juce::String& soundId,
                                              const juce::String& title, bool isLoop, float volume, double bpmHint,
                                              bool isOneShot)
{
    // An empty stillWanted tests false, so a start made this way is never overtaken.
    return startAudition (bytes, isMp3, soundId, title, isLoop, volume, bpmHint, isOneShot, {});
}

// Decodes first, then installs the sound under the engine lock, and last either queues the start
// or sets it going in phase. A queued start returns true as well; false means that the decode lock
// was not obtained or the request was overtaken. The decode lock is held until the function
// returns.
bool DazoVozovaAudioProcessor::startAudition (const juce::MemoryBlock& bytes, bool isMp3, const juce::String& soundId,
                                              const juce::String& title, bool isLoop, float volume, double bpmHint,
                                              bool isOneShot, const std::function<bool()>& stillWanted)
{
    DecodedSound decoded;
    const auto decodeLock =
        decodeForLoad ({&bytes, nullptr, isMp3, {}}, isLoop && !isOneShot, isLoop, isOneShot, title, bpmHint, decoded);
    if (!decodeLock.owns_lock())
        return false;

    auto& buffer = decoded.audio;
    const auto& analysis = decoded.analysis;
    const double referenceBpm = decoded.referenceBpm;
    const bool smartLoop = smartLoopEnabled.load();
    const int samples = buffer.getNumSamples();

    auto& voice = auditionLane;
    {
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
        // Asked inside the lock that stopAudition and pauseAudition also take, so neither can come
        // between the answer and the install.
        if (stillWanted && !stillWanted())
            return false; // overtaken: the newer request, stop or pause stands
        installSound (voice, buffer, decoded.leadIn, analysis, isLoop, isOneShot);
        voice.gain = juce::jlimit (0.0f, 1.0f, std::isfinite (volume) ? volume : 0.0f);
        voice.smoothedGain = 0.0f;
        voice.smoothedGainReady = false;
        voice.isLoaded = true;
    }
    buffer = juce::AudioBuffer<float>(); // the displaced sound is freed outside the spin lock
    keepSoundSource (voice, &bytes, nullptr, 0, isMp3, decoded.trimBpm, bpmHint, title, referenceBpm);

    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        voice.soundId = soundId;
        voice.title = title;
        voice.bpm = analysis.inferredBpm;
    }

    // Loop facts for the alignment; a one-shot has none.
    const bool alignable = isLoop && !isOneShot;
    double beats = 4.0, length = samples, loopBpm = 0.0;
    if (alignable)
        voice.describeLoop (smartLoop, referenceBpm, beats, length, loopBpm);

    const bool synced = syncEnabled.load() && hostIsPlaying.load();
    const double ppq = hostPpq.load();
    if (synced && quantizeDivision.load() != alignedDivision)
    {
        auditionQueuedAtPpq = ppq;
        auditionQueued = true;
        voice.isPlaying = false;
        auditionAnchorPpq = -1.0e9;
        return true;
    }

    double phase = 0.0;
    if (synced)
    {
        // At host beat 6 a 4-beat loop of 96000 samples starts at beat 2, sample 48000, as if it
        // had run since beat 0. A one-shot keeps phase 0.
        if (alignable && beats > 0.0)
            phase = wrapPositive (ppq, beats) / beats * length;
    }
    else if (alignable && beats > 0.0)
    {
        const auto regionLength = [this] (const Lane& lane) { return geometryOf (lane, true).regionLength; };
        // The result can be ignored: without a suitable lane the phase stays 0 and the loop starts
        // at its top.
        alignToPlayingLane (lanes, regionLength, smartLoop, referenceBpm, beats, length, phase);
    }

    voice.regionPhase = phase;
    voice.readPosition = phase;
    voice.needsReset = true;
    auditionQueued = false;
    auditionQueuedAtPpq = -1.0;
    // Only a synced start that is not queued has a host position to anchor to; -1.0e9 stands for
    // none.
    auditionAnchorPpq = synced ? ppq : -1.0e9;
    voice.isPlaying = true;
    return true;
}

// Unloads as well as stops: with isLoaded down, seekAudition and resumeAudition return at once, so
// it takes a new startAudition to hear the voice again.
void DazoVozovaAudioProcessor::stopAudition()
{
    auto& voice = auditionLane;
    {
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
        voice.isPlaying = false;
        voice.isLoaded = false;
        auditionQueued = false;
        auditionQueuedAtPpq = -1.0;
        voice.regionPhase = 0.0;
        voice.readPosition = 0.0;
        voice.hasWrapped = false;
        voice.smoothedGain = 0.0f;
        voice.smoothedGainReady = false;
        voice.needsReset = true;
        auditionAnchorPpq = -1.0e9;
    }
    // Taken after the spin lock is released, since waiting for a mutex can put this thread to
    // sleep while others spin.
    const std::lock_guard<std::mutex> metadataLock (metadataMutex);
    voice.soundId = juce::String();
}

// Keeps the sound loaded and its phase untouched, which lets resumeAudition go on from there. A
// start that is still queued is withdrawn.
void DazoVozovaAudioProcessor::pauseAudition()
{
    const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
    auditionLane.isPlaying = false;
    auditionQueued = false;
    auditionQueuedAtPpq = -1.0;
    auditionAnchorPpq = -1.0e9;
}

// Maps progress from 0..1 onto the playable length, so 0.25 of 96000 samples is 24000. Values
// outside the range are clamped, and one that is not finite goes to the start. Whether the voice
// plays is not changed.
void DazoVozovaAudioProcessor::seekAudition (double progress)
{
    auto& voice = auditionLane;
    const double length = voice.playableLength.load();
    if (!voice.isLoaded.load() || !(length > 0.0))
        return;
    const double position = juce::jlimit (0.0, 1.0, std::isfinite (progress) ? progress : 0.0) * length;
    voice.regionPhase = position;
    voice.readPosition = position;
    voice.hasWrapped = false;
    voice.needsReset = true;
}

// Restarts the voice in one of three ways: queued from the top when synced and quantizeDivision is
// not alignedDivision, in step with a playing lane, or from the phase where it was held.
void DazoVozovaAudioProcessor::resumeAudition()
{
    auto& voice = auditionLane;
    if (!voice.isLoaded.load())
        return;

    if (syncEnabled.load() && hostIsPlaying.load() && quantizeDivision.load() != alignedDivision)
    {
        voice.regionPhase = 0.0;
        voice.readPosition = 0.0;
        voice.hasWrapped = false;
        voice.needsReset = true;
        auditionQueuedAtPpq = hostPpq.load();
        auditionQueued = true;
        voice.isPlaying = false;
        auditionAnchorPpq = -1.0e9;
        return;
    }

    const bool hostSynced = syncEnabled.load() && hostIsPlaying.load();
    if (!hostSynced && playsAsLoopVoice (voice))
    {
        double beats = 4.0, length = 0.0, loopBpm = 0.0;
        voice.describeLoop (smartLoopEnabled.load(), hostBpm.load(), beats, length, loopBpm);
        double phase = 0.0;
        const auto regionLength = [this] (const Lane& lane) { return geometryOf (lane, true).regionLength; };
        // When no lane fits, the voice keeps the phase it was paused at and the local 0 is
        // dropped.
        if (alignToPlayingLane (lanes, regionLength, smartLoopEnabled.load(), hostBpm.load(), beats, length, phase))
        {
            voice.regionPhase = phase;
            voice.readPosition = phase;
            voice.needsReset = true;
        }
    }

    auditionQueuedAtPpq = -1.0;
    auditionQueued = false;
    voice.isPlaying = true;
}
