/*
 * Copies the processor's live state into a plain value and answers two questions about a lane: how
 * many beats its loop spans, and whether its settings would change how it sounds. The beat rule
 * sits in one helper, so the snapshot and the single-lane query agree for the same smart-loop
 * setting. Numbers are loaded one at a time from the fields the audio thread also uses, while text
 * and lane tempo are read under metadataMutex. The engine spin lock is not taken, so calling this
 * does not make processBlock skip a block.
 */
#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include <cmath>

namespace
{
// The loop length in beats that the page shows and the renders use for a lane.
double loopBeatsOf (const deze::loops::Lane& lane, bool smartLoop)
{
    if (lane.isOneShot || !lane.isLoop.load())
        return 4.0;
    // A loop count below one beat is taken as unusable and becomes 4, so 0.5 gives 4 while 8 stays
    // 8.
    if (smartLoop)
    {
        const double beats = lane.loopBeats.load();
        return beats >= 1.0 ? beats : 4.0;
    }
    // The floor here is 1, not 4: tagged beats of 0 give 1, and 16 stays 16.
    return std::max (lane.taggedBeats.load(), 1.0);
}
} // namespace

double DazoVozovaAudioProcessor::getLaneLoopBeats (int laneIndex) const
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return 4.0;
    return loopBeatsOf (lanes[(size_t) laneIndex], smartLoopEnabled.load());
}

deze::loops::EngineSnapshot DazoVozovaAudioProcessor::getEngineSnapshot()
{
    // Comes before the loads below, as in processBlock, so that both start from the same parameter
    // read.
    readParameterSnapshot();

    deze::loops::EngineSnapshot s;
    s.bpm = hostBpm.load();
    s.isPlaying = hostIsPlaying.load();
    s.hostName = hostName;
    s.syncEnabled = syncEnabled.load();
    s.bpmSyncEnabled = bpmSyncEnabled.load();
    s.smartLoopEnabled = smartLoopEnabled.load();
    s.quantizeDivision = quantizeDivision.load();
    s.luftsMode = deze::loops::loudnessModeText (loudnessMode.load());

    s.globalPitchSemitones = globalPitchSemitones.load();
    s.masterGlue = masterGlue.load();
    s.masterDjFilter = masterDjFilter.load();
    s.masterWidth = masterWidth.load();
    s.masterGain = masterOutput.load();
    s.masterReverbMix = masterReverb.load();
    s.masterReverbMode = masterReverbMode.load();
    s.masterPeakL = masterMeterLeft.load();
    s.masterPeakR = masterMeterRight.load();
    s.masterMomentaryLufs = loudnessEstimateLufs.load();

    s.auditionPlaying = auditionLane.isPlaying.load();
    s.auditionQueued = auditionQueued.load();
    s.auditionPitch = auditionLane.pitchSemitones.load();
    s.instanceSeed = instanceSeed.load();

    const double length = auditionLane.playableLength.load();
    const double position = auditionLane.readPosition.load();
    const double rate = auditionLane.audioSampleRate;
    // Both are divisors below, so with no length or rate the three fields keep their initial
    // values. At 44100 Hz, position 22050 in a length of 88200 gives progress 0.25, 0.5 s elapsed
    // and 2 s in total.
    if (length > 0.0 && rate > 0.0)
    {
        s.auditionProgress = juce::jlimit (0.0, 1.0, position / length);
        s.auditionCurrentTime = position / rate;
        s.auditionDuration = length / rate;
    }

    {
        // Held only while the descriptive fields are copied; the playback values follow after it
        // is released.
        const std::lock_guard<std::mutex> lock (metadataMutex);
        s.auditionSoundId = auditionLane.soundId;
        for (size_t i = 0; i < lanes.size(); ++i)
        {
            const auto& lane = lanes[i];
            auto& t = s.tracks[i];
            t.soundId = lane.soundId;
            t.title = lane.title;
            t.productId = lane.productId;
            t.packTitle = lane.packTitle;
            t.labelName = lane.labelName;
            t.keySignature = lane.key;
            t.localWavPath = lane.localWavPath;
            t.bpm = lane.bpm;
        }
    }

    // Taken from the snapshot rather than loaded again, so every lane's beats match the mode this
    // snapshot reports, even if it is switched meanwhile.
    const bool smartLoop = s.smartLoopEnabled;
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        const auto& lane = lanes[i];
        auto& t = s.tracks[i];
        t.isLoaded = lane.isLoaded.load();
        t.isPlaying = lane.isPlaying.load();
        t.isQueued = lane.isQueued.load();
        const double playable = lane.playableLength.load();
        if (playable > 0.0)
            t.progress = juce::jlimit (0.0, 1.0, lane.readPosition.load() / playable);
        t.volume = lane.gain.load();
        t.isMuted = lane.muted.load();
        t.isSoloed = lane.solo.load();
        t.pitch = lane.pitchSemitones.load();
        t.cleanLoopBeats = loopBeatsOf (lane, smartLoop);
        t.loopStartBeats = lane.loopStartBeats.load();
        t.loopLengthBeats = lane.loopLengthBeats.load();
        t.phaseOffsetBeats = lane.phaseOffsetBeats.load();
        t.speedMultiplier = lane.speedMultiplier.load();
        t.reversePlayback = lane.reversePlayback.load();
        t.isLocked = lane.locked.load();
        t.outputBusMode = lane.outputBusMode.load();
        t.hpfHz = lane.hpfHz.load();
        t.lpfHz = lane.lpfHz.load();
        t.lowGainDb = lane.lowGainDb.load();
        t.highGainDb = lane.highGainDb.load();
        t.driveAmt = lane.driveAmt.load();
        t.punchAmt = lane.punchAmt.load();
        t.pan = lane.pan.load();
        t.peakL = lane.meterLeft.load();
        t.peakR = lane.meterRight.load();
    }
    return s;
}

// Returns true at the first setting that departs from neutral by more than its tolerance. Mute,
// solo and output bus are not considered, and an unloaded lane or a bad index gives false.
bool DazoVozovaAudioProcessor::laneNeedsProcessing (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return false;
    auto& lane = lanes[(size_t) laneIndex];
    if (!lane.isLoaded.load())
        return false;

    // The host parameter's current value where it is cached, else the lane's plain field.
    namespace Slot = deze::loops::LaneSlot;
    const auto& sources = laneSources[(size_t) laneIndex];
    auto value = [&] (int index)
    {
        if (auto* source = sources[(size_t) index])
            return source->load();
        return lane.dspField (index)->load();
    };
    const float hpf = value (Slot::hpf), lpf = value (Slot::lpf), low = value (Slot::lowShelf),
                high = value (Slot::highShelf), drive = value (Slot::drive), punch = value (Slot::punch),
                pitch = value (Slot::pitch), pan = value (Slot::pan), gain = value (Slot::gain);
    const float globalPitch = masterSources[0] != nullptr ? masterSources[0]->load() : globalPitchSemitones.load();

    if (lane.loopStartBeats.load() > 0.001 || lane.loopLengthBeats.load() > 0.001 ||
        std::abs (lane.phaseOffsetBeats.load()) > 0.001)
        return true;
    if (std::abs (lane.speedMultiplier.load() - 1.0f) > 0.01f || lane.reversePlayback.load())
        return true;
    // The sum is tested, not each part: a lane at +2 with a global pitch of -2 counts as
    // unshifted.
    if (std::abs (pitch + globalPitch) > 0.05f)
        return true;
    if (hpf > 23.0f || lpf < 19700.0f)
        return true;
    if (std::abs (low) > 0.05f || std::abs (high) > 0.05f)
        return true;
    if (drive > 0.005f || std::abs (punch) > 0.005f || std::abs (pan) > 0.005f)
        return true;
    // Neutral gain is 0.85, not 1: 0.86 passes as unchanged, 0.80 does not.
    if (std::abs (gain - 0.85f) > 0.02f)
        return true;

    double laneBpm = 0.0;
    {
        const std::lock_guard<std::mutex> lock (metadataMutex);
        laneBpm = lane.bpm;
    }
    const double host = hostBpm.load();
    // Tempos of 20 or less count as unknown and never ask for stretching. With sync on, a 120 BPM
    // lane matches a host at 120.4 but not at 121.
    return bpmSyncEnabled.load() && laneBpm > 20.0 && host > 20.0 && std::abs (laneBpm - host) > 0.5;
}
