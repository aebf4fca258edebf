// Lane and master controls: play, stop and seek a lane; its region, speed and direction; its
// DSP values, transposition, gain, mute and solo; its metadata; the global transposition,
// the master values, the loudness mode, host sync and smart loop.
//
// The audio thread copies the host parameters into the engine fields at the start of every
// block, so every value with a host parameter is written to the parameter first and to the
// engine field after it. All controls are single atomic stores without a lock, except
// setLaneMetadata (metadata mutex, also taken briefly by setLanePlaying to compare sound
// ids) and setSmartLoopEnabled (engine spin lock).

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/plugin/LoopsParameters.h"
#include "suite/plugin/RequestValues.h"

#include <cmath>

using deze::loops::Lane;
using deze::loops::PlaybackGeometry;

namespace
{
constexpr int alignedDivision = 3; // the division that starts in step with the host at once

// Needed before clamping: a NaN compares false with both limits, so it would pass through
// juce::jlimit unchanged.
float finiteOr (float value, float fallback)
{
    return std::isfinite (value) ? value : fallback;
}
double finiteOr (double value, double fallback)
{
    return std::isfinite (value) ? value : fallback;
}

// x modulo m in 0..m (m > 0).
double wrapPositive (double x, double m)
{
    // std::fmod keeps the sign of x: for x = -1 and m = 4 it gives -1, and adding m turns that
    // into 3. m must not be zero.
    const double r = std::fmod (x, m);
    return r < 0.0 ? r + m : r;
}

double fractionalPart (double x)
{
    // Rounding down rather than towards zero keeps the result in 0..1 for negative input too:
    // -0.25 gives 0.75.
    return x - std::floor (x);
}

// Absolute read position for a phase within the region, in playback direction.
double readPositionFor (const PlaybackGeometry& g, bool reverse, double phase)
{
    // With a region of 1000..5000, phase 1000 reads at 2000 forwards and at 4000 in reverse.
    const double position = reverse ? g.endSample - phase : g.startSample + phase;
    // The inner clamp keeps the position within the region, the outer one within the source. The
    // outer one wins where a region reaches past the end of the audio.
    return juce::jlimit (0.0, std::max (0.0, g.sourceLength),
                         juce::jlimit ((double) g.startSample, (double) g.endSample, position));
}

// Sets only the position. The callers set the queue and play flags afterwards, so the position is
// in place before the lane is started.
void placeLane (Lane& lane, const PlaybackGeometry& g, double phase)
{
    lane.regionPhase = phase;
    lane.readPosition = readPositionFor (g, lane.reversePlayback.load(), phase);
    lane.hasWrapped = false;
    lane.needsReset = true;
}

// A stop also rewinds and drops a waiting start, so it is not a pause. Mute, solo and the region
// settings stay as they are.
void stopLane (Lane& lane)
{
    lane.isPlaying = false;
    lane.isQueued = false;
    lane.queuedToBar = false;
    lane.fadesInOnStart = false;
    lane.queuedAtPpq = -1.0;
    // Marks "no anchor"; setLaneRegion treats anything at or below -1.0e8 this way.
    lane.anchorPpq = -1.0e9;
    lane.regionPhase = 0.0;
    lane.readPosition = 0.0;
    lane.hasWrapped = false;
    lane.needsReset = true;
}

bool playsAsLoop (const Lane& lane)
{
    return lane.isLoop.load() && !lane.isOneShot;
}

float snapSpeed (float speed)
{
    if (!std::isfinite (speed))
        return 1.0f;
    // 0.69 becomes 0.5, 0.7 to 1.4 become 1, and 1.5 becomes 2.
    return speed < 0.7f ? 0.5f : (speed > 1.4f ? 2.0f : 1.0f);
}
} // namespace

PlaybackGeometry DazoVozovaAudioProcessor::geometryOf (const Lane& lane, bool withGlobalPitch) const noexcept
{
    // The lanes pass true for withGlobalPitch and the audition passes false, so the preview's
    // geometry leaves out the global transposition.
    return deze::loops::computePlaybackGeometry (lane, smartLoopEnabled.load(), bpmSyncEnabled.load(), hostBpm.load(),
                                                 engineRate(), withGlobalPitch ? globalPitchSemitones.load() : 0.0f);
}

void DazoVozovaAudioProcessor::writeHostParameter (const juce::String& paramId, float value, bool fromPreset)
{
    // Preset values leave the comparison with the current value to the bridge. Other values are
    // compared here, and an unknown parameter id still goes to the bridge.
    if (fromPreset)
    {
        parameterBridge.setParameterValueIfChanged (paramId, value);
        return;
    }
    const auto* raw = parameters.getRawParameterValue (paramId);
    if (raw == nullptr || std::abs (raw->load() - value) > 0.0001f)
        parameterBridge.setParameterValue (paramId, value);
}

// Checks neither index: callers must have checked laneIndex, and fieldIndex must be a LaneSlot
// position, since it selects both the parameter suffix and the engine field.
void DazoVozovaAudioProcessor::writeLaneParameter (int laneIndex, int fieldIndex, float value, bool fromPreset)
{
    writeHostParameter (deze::loops::laneParameterId (laneIndex, deze::loops::laneParameterSuffixes()[fieldIndex]),
                        value, fromPreset);
    lanes[(size_t) laneIndex].dspField (fieldIndex)->store (value);
}

// A start takes one of four ways: an explicit seek plays at once, a synced start either waits in
// the queue or begins at the host's position, and a free start follows another running loop. The
// order of the branches matters, because a seek must win over the quantize queue.
void DazoVozovaAudioProcessor::setLanePlaying (int laneIndex, bool play, double seekRatio, bool joinsMidSong)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    auto& lane = lanes[(size_t) laneIndex];
    // An empty lane ignores stop requests as well as starts.
    if (!lane.isLoaded.load())
        return;

    if (!play)
    {
        stopLane (lane);
        return;
    }

    // The same sound is not heard twice: starting it on a lane ends its preview.
    if (auditionLane.isLoaded.load())
    {
        bool sameSound = false;
        {
            // The lock covers only the comparison of the two ids and is released before the flags
            // are written. An empty id never counts as the same sound.
            const std::lock_guard<std::mutex> metadataLock (metadataMutex);
            sameSound = auditionLane.soundId.isNotEmpty() && auditionLane.soundId == lane.soundId;
        }
        if (sameSound)
        {
            // Both flags are cleared, because the preview may be sounding already or still be
            // waiting for its boundary.
            auditionLane.isPlaying = false;
            auditionQueued = false;
            auditionQueuedAtPpq = -1.0;
        }
    }
    // Starting a lane makes it audible again; solo is left alone.
    lane.muted = false;
    // Set before the start is: the audio thread reads them when it starts the lane.
    lane.queuedToBar = false;
    lane.fadesInOnStart = joinsMidSong && seekRatio < 0.0 && hostIsPlaying.load();

    // Computed once, so the length, phase and position below all belong to the same region and
    // speed.
    const auto g = geometryOf (lane, true);
    lane.playableLength = g.sourceLength;
    const double regionLength = g.regionLength;
    const bool reverse = lane.reversePlayback.load();

    if (seekRatio >= 0.0)
    {
        // The last sample inside the region. The max keeps the upper limit from falling below the
        // lower one when the region is shorter than a sample.
        const double last = std::max ((double) g.startSample, (double) g.endSample - 1.0);
        // seekRatio counts over the whole source, not the region: 0.5 of 80000 samples is 40000,
        // and a region starting at 44100 then pulls it up to 44100.
        const double p = juce::jlimit ((double) g.startSample, last, std::min (seekRatio, 1.0) * g.sourceLength);
        lane.readPosition = p;
        // The phase counts in playback direction. In a region of 0..1000, position 999 is phase
        // 999 forwards but phase 0 in reverse.
        lane.regionPhase = juce::jlimit (0.0, std::max (0.0, regionLength - 1.0),
                                         reverse ? (g.endSample - 1.0) - p : p - g.startSample);
        lane.hasWrapped = false;
        lane.needsReset = true;
        lane.isQueued = false;
        lane.queuedAtPpq = -1.0;
        lane.anchorPpq = hostIsPlaying.load() ? hostPpq.load() : -1.0;
        // Raised after position, phase and anchor, so the audio thread does not start the lane
        // from old values.
        lane.isPlaying = true;
        return;
    }

    const double phaseOffset = lane.phaseOffsetBeats.load();
    // An offset longer than the region wraps: 5 beats in a 4-beat region is 1.25 regions, so the
    // phase is a quarter of the region length. The minimum of 0.25 beats prevents a division by
    // zero.
    const double offsetPhase = regionLength * fractionalPart (phaseOffset / std::max (g.regionBeats, 0.25));
    const bool synced = syncEnabled.load() && hostIsPlaying.load();
    const double ppq = hostPpq.load();

    // Joining mid-song waits even with the aligned division, because queuedToBar makes
    // fireQueuedStarts use its bar grid instead of the chosen one.
    if (synced && (joinsMidSong || quantizeDivision.load() != alignedDivision))
    {
        lane.queuedToBar = joinsMidSong;
        placeLane (lane, g, offsetPhase);
        // Stored before isQueued is raised: the audio thread looks for this start's boundary from
        // this position as soon as it sees the flag.
        lane.queuedAtPpq = ppq;
        lane.isQueued = true;
        lane.isPlaying = false;
        lane.anchorPpq = -1.0e9;
        return;
    }

    if (synced)
    {
        double phase = offsetPhase;
        // Places the lane where it would be had it run since host position 0. At ppq 10, speed 1
        // and no offset, a 4-beat region of 96000 samples is at beat 2, which is sample 48000.
        // Without a usable region the plain offset phase stays.
        if (g.regionBeats > 0.0 && regionLength > 0.0)
            phase = wrapPositive (g.speed * ppq + phaseOffset, g.regionBeats) / g.regionBeats * regionLength;
        placeLane (lane, g, phase);
        lane.isQueued = false;
        lane.queuedAtPpq = -1.0;
        lane.anchorPpq = ppq;
        lane.isPlaying = true;
        return;
    }

    // Free run: fall in step with what the first other loop lane that is already playing is
    // heard playing (a stretched lane's source runs ahead of that by its stretcher's delay).
    double phase = offsetPhase;
    // One-shots and lanes without a usable region skip the search and start at their own offset.
    if (playsAsLoop (lane) && g.regionBeats > 0.0 && regionLength > 0.0)
    {
        for (int i = 0; i < numLanes; ++i)
        {
            const auto& other = lanes[(size_t) i];
            if (i == laneIndex || !other.isLoaded.load() || !other.isPlaying.load() || !other.isLoop.load())
                continue;
            const auto og = geometryOf (other, true);
            // A lane without a measurable region cannot give a beat, so the search goes on to the
            // next one.
            if (!(og.regionLength > 0.0 && og.regionBeats > 0.0))
                continue;
            // The other lane's heard place, turned from samples into its own beats.
            const double beat = other.heardPhase (og.regionLength) / og.regionLength * og.regionBeats;
            // Takes out the other lane's offset and speed, then applies this lane's. If the other
            // is at beat 6 at speed 2 with no offsets, that is 3 beats at speed 1, so a 4-beat
            // region here starts three quarters in.
            const double x =
                (beat - other.phaseOffsetBeats.load()) / std::max (og.speed, 0.25f) * g.speed + phaseOffset;
            phase = wrapPositive (x, g.regionBeats) / g.regionBeats * regionLength;
            break;
        }
    }
    placeLane (lane, g, phase);
    lane.isQueued = false;
    lane.queuedAtPpq = -1.0;
    // No anchor in free run; if the region is edited while the host plays, setLaneRegion measures
    // from the current host position instead.
    lane.anchorPpq = -1.0e9;
    lane.isPlaying = true;
}

// Covers the lanes only; the audition and its queued start go on.
void DazoVozovaAudioProcessor::stopAllLanes()
{
    for (auto& lane : lanes)
        stopLane (lane);
}

void DazoVozovaAudioProcessor::setLaneRegion (int laneIndex, double loopStartBeats, double loopLengthBeats,
                                              double phaseOffsetBeats, float speedMultiplier, bool reversePlayback)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    auto& lane = lanes[(size_t) laneIndex];

    // The latest start, 1023.75, plus the shortest length, 0.25, ends at 1024 beats.
    const double start = juce::jlimit (0.0, 1023.75, finiteOr (loopStartBeats, 0.0));
    const double lengthIn = finiteOr (loopLengthBeats, 0.0);
    // Lengths up to 0.001, and invalid ones, are stored as 0 rather than raised to the 0.25
    // minimum.
    const double length = lengthIn <= 0.001 ? 0.0 : juce::jlimit (0.25, 1024.0, lengthIn);
    const double offset = juce::jlimit (-1024.0, 1024.0, finiteOr (phaseOffsetBeats, 0.0));
    const float speed = snapSpeed (speedMultiplier);

    // Must be compared before the new values are stored below, or no change would ever be seen.
    const bool offsetChanged = std::abs (offset - lane.phaseOffsetBeats.load()) > 0.0001;
    // Speed is not part of the test: a change of speed alone is stored without moving the play
    // position.
    const bool regionChanged = std::abs (start - lane.loopStartBeats.load()) > 0.0001 ||
                               std::abs (length - lane.loopLengthBeats.load()) > 0.0001 || offsetChanged ||
                               reversePlayback != lane.reversePlayback.load();

    lane.loopStartBeats = start;
    lane.loopLengthBeats = length;
    lane.phaseOffsetBeats = offset;
    lane.speedMultiplier = speed;
    lane.reversePlayback = reversePlayback;

    // An empty lane keeps the stored settings, but there is no audio to place them in.
    if (!regionChanged || !lane.isLoaded.load())
        return;

    const auto g = geometryOf (lane, true);
    // The phase is divided by this length below, so regions of a sample or less are left unplaced.
    if (g.regionLength <= 1.0)
        return;
    lane.playableLength = g.sourceLength;

    double phase = 0.0;
    const double ppq = hostPpq.load();
    if (syncEnabled.load() && hostIsPlaying.load())
    {
        const double storedAnchor = lane.anchorPpq.load();
        // Without an anchor the current position stands in, so no time has elapsed and the lane
        // lands on its offset.
        const double anchor = storedAnchor <= -1.0e8 ? ppq : storedAnchor;
        // With the anchor at 8, the host at 11, speed 2 and no offset, 6 beats have passed; in a
        // 4-beat region that is beat 2, half the region length.
        phase = wrapPositive ((ppq - anchor) * g.speed + offset, g.regionBeats) / g.regionBeats * g.regionLength;
    }
    else
    {
        phase = lane.heardPhase (g.regionLength); // re-primed where it is heard, not where its source is
        // A stopped lane moves to the new offset at once, while one that is playing keeps its
        // heard place.
        if (offsetChanged && !lane.isPlaying.load())
            phase = g.regionLength * fractionalPart (offset / std::max (g.regionBeats, 0.25));
    }
    // Folds a phase beyond a shortened region back into it: 90000 in a region of 48000 becomes
    // 42000. A region of zero beats makes the wrap above return NaN, which becomes 0 here.
    phase = std::fmod (finiteOr (phase, 0.0), g.regionLength);
    if (phase < 0.0)
        phase = 0.0;

    lane.regionPhase = phase;
    lane.readPosition = readPositionFor (g, reversePlayback, phase);
    // The position may have jumped. The play and queue flags are untouched, so a running lane goes
    // on from the new place.
    lane.needsReset = true;
}

// Stores the speed on empty lanes as well, and moves no play position.
void DazoVozovaAudioProcessor::setAllLaneSpeeds (float speedMultiplier)
{
    const float speed = snapSpeed (speedMultiplier);
    for (auto& lane : lanes)
        lane.speedMultiplier = speed;
}

void DazoVozovaAudioProcessor::setLanePitch (int laneIndex, float semitones)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    // Fractions of a semitone are kept here, unlike in setGlobalPitch.
    writeLaneParameter (laneIndex, deze::loops::LaneSlot::pitch,
                        juce::jlimit (-12.0f, 12.0f, finiteOr (semitones, 0.0f)), false);
}

void DazoVozovaAudioProcessor::setLaneMix (int laneIndex, float volume, bool mute, bool solo, bool fromPreset)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    // An invalid volume becomes 0. Only the gain goes through a host parameter; mute and solo
    // below are plain engine flags.
    writeLaneParameter (laneIndex, deze::loops::LaneSlot::gain, juce::jlimit (0.0f, 1.5f, finiteOr (volume, 0.0f)),
                        fromPreset);
    auto& lane = lanes[(size_t) laneIndex];
    lane.muted = mute;
    lane.solo = solo;
}

namespace
{
// Page keys of the nine lane DSP values, in host-parameter order, with their ranges.
struct LaneDspKey
{
    const char* key;
    float minimum, maximum;
};
// One index selects the entry here, the parameter suffix and the engine field, so the order must
// match LaneSlot and laneParameterSuffixes.
constexpr LaneDspKey laneDspKeys[9] = {
    {"hpfHz", 20.0f, 2000.0f},     {"lpfHz", 200.0f, 20000.0f}, {"lowGainDb", -12.0f, 12.0f},
    {"highGainDb", -12.0f, 12.0f}, {"driveAmt", 0.0f, 1.0f},    {"punchAmt", -1.0f, 1.0f},
    {"pitch", -12.0f, 12.0f},      {"pan", -1.0f, 1.0f},        {"volume", 0.0f, 1.5f}};

float clampLaneDsp (int index, float value)
{
    const auto& k = laneDspKeys[index];
    // A value that is not finite becomes the lower end of its range, for example 20 for hpfHz.
    return juce::jlimit (k.minimum, k.maximum, finiteOr (value, k.minimum));
}
} // namespace

void DazoVozovaAudioProcessor::setLaneDsp (int laneIndex, const juce::var& values, bool fromPreset)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    // Accepts a partial set: keys missing from the object leave their values alone, and anything
    // but an object is ignored.
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return;

    for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
    {
        const juce::Identifier key (laneDspKeys[i].key);
        if (object->hasProperty (key))
            writeLaneParameter (laneIndex, i, clampLaneDsp (i, (float) (double) object->getProperty (key)), fromPreset);
    }
}

void DazoVozovaAudioProcessor::applyLaneDsp (int laneIndex, float hpfHz, float lpfHz, float lowGainDb, float highGainDb,
                                             float driveAmt, float punchAmt, float pan, float gain, float pitch,
                                             bool mirrorToHost)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;

    // The arguments end with pan, gain, pitch, but the host order is pitch, pan, gain. They are
    // rearranged here so that the index loops below hit the right fields.
    const std::array<float, 9> inHostOrder{hpfHz, lpfHz, lowGainDb, highGainDb, driveAmt, punchAmt, pitch, pan, gain};
    std::array<float, 9> values{};
    for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
        values[(size_t) i] = clampLaneDsp (i, inHostOrder[(size_t) i]);

    const auto& suffixes = deze::loops::laneParameterSuffixes();
    if (mirrorToHost)
        for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
            parameterBridge.setParameterValueIfChanged (deze::loops::laneParameterId (laneIndex, suffixes[i]),
                                                        values[(size_t) i]);

    // The fields follow once the whole set of parameters has been written; without mirrorToHost
    // only the fields change.
    auto& lane = lanes[(size_t) laneIndex];
    for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
        lane.dspField (i)->store (values[(size_t) i]);
}

void DazoVozovaAudioProcessor::setLaneMetadata (int laneIndex, const juce::String& productId,
                                                const juce::String& packTitle, const juce::String& labelName,
                                                const juce::String& key, const juce::String& artwork,
                                                const juce::String& audioUrl, const juce::String& localWavPath,
                                                const juce::Array<float>* peaks)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;
    auto& lane = lanes[(size_t) laneIndex];

    // One lock over the whole update, so a reader holding the mutex sees a complete record. Sound
    // id, title and bpm are not changed here.
    const std::lock_guard<std::mutex> metadataLock (metadataMutex);
    lane.productId = productId;
    lane.packTitle = packTitle;
    lane.labelName = labelName;
    lane.key = key;
    lane.artwork = artwork;
    lane.audioUrl = audioUrl;
    // An empty path, like missing or empty peaks below, keeps what the lane already has.
    if (localWavPath.isNotEmpty())
        lane.localWavPath = localWavPath;
    if (peaks != nullptr && !peaks->isEmpty())
        lane.peaks = *peaks;
}

void DazoVozovaAudioProcessor::setGlobalPitch (float semitones, bool fromPreset)
{
    // Whole semitones only: 2.4 becomes 2, and 2.5 becomes 3 because std::round takes halves away
    // from zero.
    const float value = juce::jlimit (-12.0f, 12.0f, std::round (finiteOr (semitones, 0.0f)));
    writeHostParameter ("globalPitch", value, fromPreset);
    globalPitchSemitones = value;
}

namespace
{
struct MasterKey
{
    const char* key;
    const char* paramId;
    float minimum, maximum;
};
// The position in this table is also the index into the field array in setMasterDsp and the value
// array in applyMasterValues, so the three must keep the same order.
constexpr MasterKey masterKeys[5] = {{"glue", "masterGlue", 0.0f, 1.0f},
                                     {"djFilter", "masterDjFilter", -1.0f, 1.0f},
                                     {"width", "masterWidth", 0.0f, 2.0f},
                                     {"gain", "masterOutput", 0.0f, 1.5f},
                                     {"reverbMix", "masterReverb", 0.0f, 1.0f}};

float clampMaster (int index, float value)
{
    const auto& k = masterKeys[index];
    return juce::jlimit (k.minimum, k.maximum, finiteOr (value, k.minimum));
}
} // namespace

void DazoVozovaAudioProcessor::setMasterDsp (const juce::var& values, bool fromPreset)
{
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return;

    std::atomic<float>* fields[5] = {&masterGlue, &masterDjFilter, &masterWidth, &masterOutput, &masterReverb};
    for (int i = 0; i < 5; ++i)
    {
        const juce::Identifier key (masterKeys[i].key);
        // Absent keys keep their parameter and field.
        if (!object->hasProperty (key))
            continue;
        const float value = clampMaster (i, (float) (double) object->getProperty (key));
        writeHostParameter (masterKeys[i].paramId, value, fromPreset);
        fields[i]->store (value);
    }

    // The reverb mode is not in masterKeys: it is stored in the engine field only, limited to
    // 0..5.
    if (object->hasProperty ("reverbMode"))
        masterReverbMode = juce::jlimit (0, 5, deze::varToInt (object->getProperty ("reverbMode")));
}

void DazoVozovaAudioProcessor::applyMasterValues (float glue, float djFilter, float width, float output, float reverb,
                                                  int reverbMode)
{
    const float values[5] = {clampMaster (0, glue), clampMaster (1, djFilter), clampMaster (2, width),
                             clampMaster (3, output), clampMaster (4, reverb)};
    // Unlike setMasterDsp this replaces the full set, writing the five parameters before any of
    // the fields.
    for (int i = 0; i < 5; ++i)
        parameterBridge.setParameterValueIfChanged (masterKeys[i].paramId, values[i]);

    masterGlue = values[0];
    masterDjFilter = values[1];
    masterWidth = values[2];
    masterOutput = values[3];
    masterReverb = values[4];
    masterReverbMode = juce::jlimit (0, 5, reverbMode);
}

void DazoVozovaAudioProcessor::setLoudnessMode (const juce::String& mode)
{
    // Any text not matched below, an empty one included, selects mode 0.
    int selected = 0;
    if (mode == "-18" || mode == "-18dB" || mode == "-18 LUFS")
        selected = 2;
    else if (mode == "-14" || mode == "-14dB" || mode == "-14 LUFS")
        selected = 1;
    loudnessMode = selected;

    // The gains are stored per lane, so a change of mode has to renew them for the audition and
    // the lanes, empty ones included.
    auditionLane.loudnessGain = loudnessNormalisationGain (auditionLane);
    for (auto& lane : lanes)
        lane.loudnessGain = loudnessNormalisationGain (lane);
}

void DazoVozovaAudioProcessor::setSyncEnabled (bool enabled)
{
    // Cleared before the queue is released, so a start requested from now on no longer joins the
    // queue.
    syncEnabled = enabled;
    if (!enabled)
        releaseQueuedStarts(); // without sync nothing waits for a boundary
}

void DazoVozovaAudioProcessor::setQuantizeDivision (int division)
{
    quantizeDivision = division;
    // The aligned division starts lanes at once, so starts still waiting on the previous grid are
    // let go now, even one queued to the bar.
    if (division == alignedDivision)
        releaseQueuedStarts();
}

void DazoVozovaAudioProcessor::releaseQueuedStarts()
{
    // Each flag is taken with an exchange, so a start the audio thread fires at the same
    // moment happens once.
    if (auditionQueued.exchange (false))
    {
        auditionQueuedAtPpq = -1.0;
        if (auditionLane.isLoaded.load())
            auditionLane.isPlaying = true;
    }
    for (auto& lane : lanes)
    {
        if (!lane.isQueued.exchange (false))
            continue;
        lane.queuedAtPpq = -1.0;
        // A lane emptied since it was queued loses its flag but does not start. A loaded one plays
        // from the position placeLane gave it.
        if (lane.isLoaded.load())
            lane.isPlaying = true;
    }
}

void DazoVozovaAudioProcessor::setSmartLoopEnabled (bool enabled)
{
    // The exchange returns the old value, so setting the same state again neither takes the lock
    // nor moves a lane.
    if (smartLoopEnabled.exchange (enabled) == enabled)
        return;

    auto refit = [] (Lane& lane, const PlaybackGeometry& g)
    {
        lane.playableLength = g.sourceLength;
        const double length = g.regionLength;
        // The new region may be shorter than the current phase: at 50000 in a region of 48000 a
        // loop continues at 2000, while other sounds go back to 0.
        if (length > 0.0 && lane.regionPhase.load() >= length)
        {
            lane.regionPhase = playsAsLoop (lane) ? std::fmod (lane.regionPhase.load(), length) : 0.0;
            lane.needsReset = true;
        }
        // A stopped lane resting at the very start stays there; one that is playing or parked
        // further in is moved to match its phase.
        if (lane.isPlaying.load() || lane.readPosition.load() > 0.5)
            lane.readPosition = readPositionFor (g, lane.reversePlayback.load(), lane.regionPhase.load());
    };

    // All positions change between two blocks.
    const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
    if (auditionLane.isLoaded.load())
        refit (auditionLane, geometryOf (auditionLane, false));
    for (auto& lane : lanes)
        if (lane.isLoaded.load())
            refit (lane, geometryOf (lane, true));
}
