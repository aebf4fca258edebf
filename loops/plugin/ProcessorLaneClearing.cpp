// Emptying lanes: clearing one lane (the lanes behind it move up, with their sounds, settings
// and host parameters) or all lanes.
//
// Lock order as in loading: decodeMutex, then engineSpinLock; metadataMutex only after the
// spin lock has been released. The spin lock is held only while buffers are swapped and
// fields moved; the removed audio is freed outside it.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/plugin/LoopsParameters.h"

using deze::loops::Lane;

namespace
{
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
    to.queuedToBar = from.queuedToBar.load();
    to.fadesInOnStart = from.fadesInOnStart.load();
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

void DazoVozovaAudioProcessor::resetLaneControls (Lane& lane, bool resetGain) noexcept
{
    lane.isPlaying = false;
    lane.isQueued = false;
    lane.isLoaded = false;
    lane.queuedAtPpq = -1.0;
    lane.queuedToBar = false;
    lane.fadesInOnStart = false;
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
        for (int j = laneIndex; j < numLanes; ++j)
            ++lanes[(size_t) j].soundVersion;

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
            ++lanes[j].soundVersion;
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
