/*
 * Turns an engine snapshot into the objects sent to the page: a full state with the settings of
 * each lane, and a smaller tick with positions and meters. Both builders read only their arguments
 * and keep nothing between calls. The full state sends its numbers unrounded, while the tick
 * rounds them and sets very low peaks to zero. A reduced copy of the snapshot holds the tempo and
 * the play and queue flags, for comparing one push with the next.
 */
#include "loops/editor/HostStateEvents.h"

#include <cmath>

namespace deze::loops
{
namespace
{
// Single-precision values go out widened, never shortened: 0.85f is sent as 0.8500000238...
juce::var number (float value)
{
    return juce::var (static_cast<double> (value));
}

// Without this overload a double would convert to the float version and lose precision.
juce::var number (double value)
{
    return juce::var (value);
}

juce::var makeLaneObject (int index, const LaneSnapshot& lane)
{
    // The object is reference counted and has no owner until the var at the end takes it, so
    // nothing in between may return early.
    auto* object = new juce::DynamicObject();
    // Zero-based position in the snapshot's tracks, the same order the tick's arrays use.
    object->setProperty ("index", index);
    object->setProperty ("isLoaded", lane.isLoaded);
    object->setProperty ("isPlaying", lane.isPlaying);
    object->setProperty ("isQueued", lane.isQueued);
    object->setProperty ("progress", number (lane.progress));
    object->setProperty ("soundId", lane.soundId);
    object->setProperty ("title", lane.title);
    object->setProperty ("volume", number (lane.volume));
    object->setProperty ("isMuted", lane.isMuted);
    object->setProperty ("isSoloed", lane.isSoloed);
    object->setProperty ("pitch", number (lane.pitch));
    object->setProperty ("bpm", number (lane.bpm));
    object->setProperty ("cleanLoopBeats", number (lane.cleanLoopBeats));
    object->setProperty ("loopStartBeats", number (lane.loopStartBeats));
    object->setProperty ("loopLengthBeats", number (lane.loopLengthBeats));
    object->setProperty ("phaseOffsetBeats", number (lane.phaseOffsetBeats));
    object->setProperty ("speedMultiplier", number (lane.speedMultiplier));
    object->setProperty ("reversePlayback", lane.reversePlayback);
    object->setProperty ("isLocked", lane.isLocked);
    object->setProperty ("outputBusMode", lane.outputBusMode);
    object->setProperty ("hpfHz", number (lane.hpfHz));
    object->setProperty ("lpfHz", number (lane.lpfHz));
    object->setProperty ("lowGainDb", number (lane.lowGainDb));
    object->setProperty ("highGainDb", number (lane.highGainDb));
    object->setProperty ("driveAmt", number (lane.driveAmt));
    object->setProperty ("punchAmt", number (lane.punchAmt));
    object->setProperty ("pan", number (lane.pan));
    object->setProperty ("peakL", number (lane.peakL));
    object->setProperty ("peakR", number (lane.peakR));
    object->setProperty ("productId", lane.productId);
    object->setProperty ("packTitle", lane.packTitle);
    object->setProperty ("labelName", lane.labelName);
    object->setProperty ("keySignature", lane.keySignature);
    object->setProperty ("localWavPath", lane.localWavPath);
    return juce::var (object);
}
} // namespace

// Positions, meters and lane settings are left out, so a change in those alone does not show in a
// comparison of two of these states.
LastPushedState LastPushedState::fromSnapshot (const EngineSnapshot& snapshot)
{
    LastPushedState state;
    state.bpm = snapshot.bpm;
    state.isPlaying = snapshot.isPlaying;
    state.auditionPlaying = snapshot.auditionPlaying;
    state.auditionQueued = snapshot.auditionQueued;
    // Both flag arrays are written with the snapshot's own indices, so they need at least as many
    // entries as it has tracks.
    for (size_t i = 0; i < snapshot.tracks.size(); ++i)
    {
        state.laneIsPlaying[i] = snapshot.tracks[i].isPlaying;
        state.laneIsQueued[i] = snapshot.tracks[i].isQueued;
    }
    return state;
}

// With 0.123456 and 4 decimals the scale is 10000, 1234.56 rounds to 1235 and the result is
// 0.1235. Halves go away from zero, so -14.25 with 1 decimal gives -14.3. With zero decimals the
// scale stays 1 and the result is a whole number.
double roundToDecimals (double value, int decimals)
{
    double scale = 1.0; // exact powers of ten
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    return std::round (value * scale) / scale;
}

double tickPeak (float peak)
{
    // Written as a negated comparison so that NaN also gives 0, since any comparison with NaN is
    // false. A peak of exactly 0.002f gives 0 too, while 0.0024f passes and is sent as 0.002.
    if (!(peak > 0.002f))
        return 0.0;
    return roundToDecimals (static_cast<double> (peak), 3);
}

// The property names are what the page reads, and they differ from the tick's short ones:
// "auditionProgress" here is "audProg" there. A rename has to be made in the page as well.
juce::var makeHostStatePayload (const EngineSnapshot& s, const juce::var& hostParams)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("bpm", number (s.bpm));
    payload->setProperty ("isPlaying", s.isPlaying);
    payload->setProperty ("hostName", s.hostName);
    payload->setProperty ("syncEnabled", s.syncEnabled);
    payload->setProperty ("bpmSyncEnabled", s.bpmSyncEnabled);
    payload->setProperty ("smartLoopEnabled", s.smartLoopEnabled);
    payload->setProperty ("quantizeDivision", s.quantizeDivision);
    payload->setProperty ("auditionPlaying", s.auditionPlaying);
    payload->setProperty ("auditionQueued", s.auditionQueued);
    payload->setProperty ("auditionSoundId", s.auditionSoundId);
    payload->setProperty ("instanceSeed", s.instanceSeed);
    payload->setProperty ("auditionProgress", number (s.auditionProgress));
    payload->setProperty ("auditionCurrentTime", number (s.auditionCurrentTime));
    payload->setProperty ("auditionDuration", number (s.auditionDuration));
    payload->setProperty ("auditionPitch", number (s.auditionPitch));
    payload->setProperty ("luftsMode", s.luftsMode);
    payload->setProperty ("globalPitchSemitones", number (s.globalPitchSemitones));
    payload->setProperty ("masterGlue", number (s.masterGlue));
    payload->setProperty ("masterDjFilter", number (s.masterDjFilter));
    payload->setProperty ("masterWidth", number (s.masterWidth));
    payload->setProperty ("masterGain", number (s.masterGain));
    payload->setProperty ("masterReverbMix", number (s.masterReverbMix));
    payload->setProperty ("masterReverbMode", s.masterReverbMode);
    payload->setProperty ("masterPeakL", number (s.masterPeakL));
    payload->setProperty ("masterPeakR", number (s.masterPeakR));
    payload->setProperty ("masterMomentaryLufs", number (s.masterMomentaryLufs));

    juce::Array<juce::var> tracks;
    for (size_t i = 0; i < s.tracks.size(); ++i)
        tracks.add (makeLaneObject (static_cast<int> (i), s.tracks[i]));
    // Set only after the loop, because the var takes a copy of the array and lanes added later
    // would be missing from it.
    payload->setProperty ("tracks", tracks);

    // A void value leaves the property out altogether instead of sending an empty one.
    if (!hostParams.isVoid())
        payload->setProperty ("hostParams", hostParams);
    return juce::var (payload);
}

juce::var makeRealtimeTickPayload (const EngineSnapshot& s, const juce::var& hostParams)
{
    auto* payload = new juce::DynamicObject();
    // Two decimals are kept, so a tempo of 127.996 goes out as 128.
    payload->setProperty ("bpm", roundToDecimals (s.bpm, 2));
    payload->setProperty ("isPlaying", s.isPlaying);
    payload->setProperty ("audPlaying", s.auditionPlaying);
    // Progress moves in steps of 0.0001 and the time below in steps of 0.001, so smaller movements
    // between two ticks look the same to the page.
    payload->setProperty ("audProg", roundToDecimals (s.auditionProgress, 4));
    payload->setProperty ("audTime", roundToDecimals (s.auditionCurrentTime, 3));
    payload->setProperty ("mPkL", tickPeak (s.masterPeakL));
    payload->setProperty ("mPkR", tickPeak (s.masterPeakR));
    payload->setProperty ("lufs", roundToDecimals (static_cast<double> (s.masterMomentaryLufs), 1));

    juce::Array<juce::var> progress, peakL, peakR, queued;
    // The four arrays grow together, one entry per lane, so the same index means the same lane in
    // each. Skipping a lane in just one of them would shift its later entries.
    for (const auto& lane : s.tracks)
    {
        progress.add (roundToDecimals (lane.progress, 4));
        peakL.add (tickPeak (lane.peakL));
        peakR.add (tickPeak (lane.peakR));
        queued.add (lane.isQueued);
    }
    payload->setProperty ("p", progress);
    payload->setProperty ("pkL", peakL);
    payload->setProperty ("pkR", peakR);
    payload->setProperty ("q", queued);

    // As in the full state, void means that the tick carries no "hostParams" at all.
    if (!hostParams.isVoid())
        payload->setProperty ("hostParams", hostParams);
    return juce::var (payload);
}
} // namespace deze::loops
