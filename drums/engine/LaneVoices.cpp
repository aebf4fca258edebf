/*
 * Plays a lane's hits: it picks and sets up voices, mixes them into the output and send buffers,
 * and divides a block at each queued hit. renderLaneWithHits sorts the queue, then alternates
 * between rendering up to a hit and triggering it. A trigger freezes the step's locked values in
 * the voice, while rendering reads unlocked values from the lane and pad on each call; the voice's
 * lock mask chooses between them. The lane's turn index and trigger count carry voice choice and
 * age from hit to hit.
 */
#include "drums/engine/LaneVoices.h"

#include <algorithm>
#include <cmath>

namespace deze::drums
{
namespace
{
// Scales pan to an angle: (pan + 1) times this runs from 0 at hard left to a quarter turn at hard
// right. Centre gives a cosine and sine of about 0.707 each, so the summed power stays the same
// across the range.
constexpr double quarterPi = 0.78539816339744830962;

inline bool hasLock (std::uint32_t mask, PLockParam param) noexcept
{
    // The lock's index is its bit number, so it must stay below 32; a wider shift of a 32-bit
    // value is undefined.
    return (mask & (1u << (unsigned) param)) != 0;
}

/** `value` held to [low, high]; not a number reads as `low`. */
inline float clampOrLow (float value, float low, float high) noexcept
{
    return value >= low ? (value <= high ? value : high) : low;
}

/** The release of a choke: 2.5 ms (at least 16 samples) from the current level. */
inline void chokeNow (DrumVoice& voice, double sampleRate) noexcept
{
    voice.envelope.release (sampleRate);
    voice.chokeAt = -1;
}

inline void stopVoice (DrumVoice& voice) noexcept
{
    // The reset does not touch the active flag, so it is cleared separately here.
    resetDrumVoice (voice);
    voice.active = false;
}

/** The voice a new hit takes: an idle one (the next in turn first), else the one that
    started longest ago; -1 when every voice still waits for its start. */
int chooseVoice (const DrumLane& lane) noexcept
{
    // The second modulo brings a negative stored index into range: -1 becomes the last voice.
    const int next = ((lane.nextVoice.load() % voicesPerLane) + voicesPerLane) % voicesPerLane;
    for (int k = 0; k < voicesPerLane; ++k)
    {
        const int v = (next + k) % voicesPerLane;
        if (!lane.voices[(size_t) v].active)
            return v;
    }

    const auto now = (std::uint32_t) lane.triggerCount.load();
    int oldest = -1;
    std::uint32_t oldestAge = 0;
    for (int v = 0; v < voicesPerLane; ++v)
    {
        const auto& voice = lane.voices[(size_t) v];
        if (voice.startDelay > 0)
            continue; // a hit still waiting for its sample is never overwritten
        // Unsigned subtraction stays right when the count wraps: a count of 2 and a serial of
        // 4294967295 give an age of 3.
        const std::uint32_t age = now - voice.serial;
        if (oldest < 0 || age > oldestAge)
        {
            oldest = v;
            oldestAge = age;
        }
    }
    return oldest;
}
} // namespace

// Loads the fields one after another, so a set read while they are being changed can mix old and
// new values. A caller that passes one result to both trigger and render gives them the same pad
// values.
LanePadValues lanePadFieldValues (const DrumLane& lane) noexcept
{
    LanePadValues values{};
    for (int p = 0; p < numPadParams; ++p)
        values[(size_t) p] = padField (lane, (PadParam) p).load();
    return values;
}

// Clears the playing state but leaves rate, velocity, direction, serial and the active flag alone.
// A trigger must therefore set those itself after the reset, and stopping a voice needs one more
// step.
void resetDrumVoice (DrumVoice& voice) noexcept
{
    voice.endFraction = 1.0;
    voice.envelope.stage = AhdEnvelope::stageIdle;
    voice.envelope.level = 0.0;
    voice.position = 0.0;
    voice.startDelay = 0;
    voice.chokeAt = -1;
    voice.lockMask = 0;
    voice.pan = 0.0f;
    voice.driveMode = 0;
    voice.drive = 0.0f;
    voice.reverbSend = 0.0f;
    voice.delaySend = 0.0f;
    voice.driveMix = 1.0f;
    voice.filter.reset();
    voice.driveState.reset();
    voice.modulation.resetForTrigger();
}

// Both false returns come before the first store, so a hit that cannot play leaves the lane
// unchanged. Otherwise the other voices are choked first and the chosen one is then rebuilt from
// pad, lane and step values. A null step means no locks, since the mask is then 0 and no lock
// value is read.
bool triggerDrumVoice (DrumLane& lane, const LanePadValues& pad, float velocity, int semitoneOffset, int startOffset,
                       double sampleRate, const DrumStep* step) noexcept
{
    const auto& sound = *lane.sample;
    const int frames = sound.getNumSamples();
    if (!lane.isLoaded.load() || frames < 3 || sound.getNumChannels() < 1)
        return false;

    const int v = chooseVoice (lane);
    if (v < 0)
        return false;
    // The turn moves past the voice just taken, so the next search reaches it last and earlier
    // voices get time to finish their release.
    lane.nextVoice.store ((v + 1) % voicesPerLane);

    // Every other sounding voice of the lane is choked: at the new voice's offset (the
    // earliest choke wins) or at once.
    for (int i = 0; i < voicesPerLane; ++i)
    {
        auto& other = lane.voices[(size_t) i];
        if (i == v || !other.active)
            continue;
        if (startOffset > 0)
        {
            // A pending choke at 40 stays when the new hit is at 100, but moves to 20 when the new
            // hit is at 20.
            if (!(other.chokeAt >= 0 && other.chokeAt < startOffset))
                other.chokeAt = startOffset;
        }
        else
        {
            chokeNow (other, sampleRate);
        }
    }

    auto& voice = lane.voices[(size_t) v];
    resetDrumVoice (voice);

    const std::uint32_t mask = step != nullptr ? (std::uint32_t) step->lockMask.load() : 0u;
    const auto locked = [step] (PLockParam p) { return step->pLocks[(size_t) p].load(); };
    const float lockedPitch = hasLock (mask, pLockPitch) ? std::clamp (locked (pLockPitch), -24.0f, 24.0f) : 0.0f;
    const float lockedFine = hasLock (mask, pLockFine) ? std::clamp (locked (pLockFine), -100.0f, 100.0f) : 0.0f;

    // Pitch and fine locks add to the pad's tuning, whereas locks such as pan or drive replace the
    // pad value. Pad pitch 2, step offset 3 and a fine lock of 50 cents give 5.5 semitones.
    const float semitones =
        std::clamp (pad[padFine] * 0.01f + pad[padPitch] + (float) semitoneOffset + lockedPitch + lockedFine * 0.01f,
                    -48.0f, 48.0f);
    // Every sound plays at its own rate, whatever it is: the voice steps through it at
    // source rate / engine rate (an engine rate of 8000 Hz or less runs as 44100).
    const double engineRate = sampleRate > 8000.0 ? sampleRate : 44100.0;
    const double laneRate = lane.sampleRate.load();
    const double ratio = laneRate > 0.0 ? laneRate / engineRate : 1.0;
    // Twelve semitones up on a 22050 Hz sound at an engine rate of 44100 give 2 * 0.5 = 1 source
    // frame per output sample.
    voice.rate = std::exp2 ((double) semitones / 12.0) * ratio;

    voice.startDelay = std::max (startOffset, 0);
    voice.velocity = clampOrLow (velocity, 0.05f, 1.25f);
    voice.chokeAt = -1;
    voice.reverse = lane.reverse.load();
    voice.lockMask = mask;

    const auto lockedOr = [&] (PLockParam p, float live) { return hasLock (mask, p) ? locked (p) : live; };
    voice.pan = clampOrLow (lockedOr (pLockPan, pad[padPan]), -1.0f, 1.0f);
    voice.drive = clampOrLow (lockedOr (pLockDrive, pad[padDrive]), 0.0f, 1.0f);
    voice.driveMix = clampOrLow (lockedOr (pLockDriveMix, pad[padDriveMix]), 0.0f, 1.0f);
    const int laneDriveMode = lane.driveMode.load();
    // A drive lock would be silent on a lane whose drive is off, so a locked amount above 0.01
    // selects mode 1 for this hit. A lane mode that is already on is kept.
    voice.driveMode = (hasLock (mask, pLockDrive) && voice.drive > 0.01f && laneDriveMode == 0) ? 1 : laneDriveMode;
    voice.reverbSend = clampOrLow (lockedOr (pLockReverbSend, pad[padReverbSend]), 0.0f, 1.0f);
    voice.delaySend = clampOrLow (lockedOr (pLockDelaySend, pad[padDelaySend]), 0.0f, 1.0f);

    const bool startLocked = hasLock (mask, pLockStart);
    const bool endLocked = hasLock (mask, pLockEnd);
    double start =
        startLocked ? clampOrLow (locked (pLockStart), 0.0f, 0.95f) : clampOrLow (lane.sampleStart.load(), 0.0f, 0.96f);
    double end =
        endLocked ? clampOrLow (locked (pLockEnd), 0.05f, 1.0f) : clampOrLow (lane.sampleEnd.load(), 0.02f, 1.0f);
    // Keeps at least 0.02 of the sound to play. If only the end is locked, the start gives way:
    // start 0.6 with a locked end of 0.3 becomes 0.28. In the other cases the end moves: start
    // 0.96 with end 0.5 becomes 0.95 to 0.97.
    if (end < start + 0.02)
    {
        if (endLocked && !startLocked)
        {
            start = std::min (start, std::max (end - 0.02, 0.0));
        }
        else
        {
            start = std::min (start, 0.95);
            end = std::min (1.0, start + 0.02);
        }
    }
    voice.endFraction = end;
    const double last = (double) (frames - 1);
    // Reverse mirrors the fractions: with start 0.1 and a last frame of 1000, the voice begins at
    // frame 900 and moves down.
    voice.position = voice.reverse ? last * (1.0 - start) : last * start;

    float attack = hasLock (mask, pLockAttack) ? std::clamp (locked (pLockAttack), 0.0f, 500.0f) : pad[padAttack];
    // Ensures a short rise when playback begins inside the sound, where the first sample may be
    // far from zero.
    if (start > 0.001 && !(attack >= 1.2f))
        attack = 1.2f;
    const float hold = hasLock (mask, pLockHold) ? std::clamp (locked (pLockHold), 0.0f, 1000.0f) : pad[padHold];
    const float decay = hasLock (mask, pLockDecay) ? std::clamp (locked (pLockDecay), 15.0f, 4500.0f) : pad[padDecay];
    voice.envelope.trigger (sampleRate, attack, hold, decay);

    voice.active = true;
    lane.lastVelocity.store (voice.velocity);
    // The count wraps (unsigned arithmetic, so the wrap is defined); it also orders the
    // voices by age.
    const auto serial = (std::uint32_t) lane.triggerCount.load();
    // The voice takes the count from before the increment, so the newest voice has age 1 when the
    // next hit looks for the oldest.
    voice.serial = serial;
    lane.triggerCount.store ((std::int32_t) (serial + 1u));
    return true;
}

// Adds to the target buffers instead of overwriting them, so they must already hold zeros or the
// mix so far. Sample indexes count from the start of the buffers, not of the slice, and voice
// state carries over, so adjoining slices join into one continuous render.
void renderLaneVoices (DrumLane& lane, const LanePadValues& pad, double sampleRate, int firstSample, int sampleCount,
                       const LaneRenderTargets& targets) noexcept
{
    const auto& sound = *lane.sample;
    const int frames = sound.getNumSamples();
    if (!lane.isLoaded.load() || frames <= 2 || sound.getNumChannels() < 1 || sampleCount <= 0)
        return;
    if (std::none_of (lane.voices.begin(), lane.voices.end(), [] (const DrumVoice& v) { return v.active; }))
        return;

    const float* sourceLeft = sound.getReadPointer (0);
    const float* sourceRight = sound.getReadPointer (sound.getNumChannels() > 1 ? 1 : 0);

    // Live lane values, once per block.
    const float gain = pad[padGain] * lane.loudnessGain.load();
    const float lanePan = clampOrLow (pad[padPan], -1.0f, 1.0f);
    const bool filterEnabled = lane.filterEnabled.load();
    const int filterMode = lane.filterMode.load();
    const float cutoff = pad[padFilterCutoff];
    const float resonance = pad[padFilterReso];
    const int laneDriveMode = lane.driveMode.load();
    const float laneDrive = pad[padDrive];
    const float laneDriveMix = pad[padDriveMix];
    const int modTarget = lane.modTarget.load();
    const int modShape = lane.modShape.load();
    const float modRate = lane.modRateHz.load();
    const float modDepth = lane.modDepth.load();
    const float laneReverbSend = pad[padReverbSend];
    const float laneDelaySend = pad[padDelaySend];

    const double laneStart = clampOrLow (lane.sampleStart.load(), 0.0f, 0.96f);
    const double laneEndField = lane.sampleEnd.load();
    // Holds the live end at least 0.015 past the start: start 0.5 with end 0.3 plays to 0.515.
    const double laneEnd = laneStart + 0.015 > laneEndField ? laneStart + 0.015 : std::min (laneEndField, 1.0);

    float* outLeft = targets.busLeft != nullptr ? targets.busLeft : targets.mainLeft;
    float* outRight = targets.busLeft != nullptr ? targets.busRight : targets.mainRight;
    if (outLeft == nullptr)
        return;
    // Without a right buffer, both channels are summed into the left one.
    if (outRight == nullptr)
        outRight = outLeft;
    // The sends are fed only from the main output; a lane routed to its own bus adds nothing to
    // reverb or delay.
    const bool onMain = targets.busLeft == nullptr;

    const double endRamp = std::max (0.002 * sampleRate, 24.0);
    const double last = (double) (frames - 1);
    const bool modulating = modTarget != 0 && std::abs (modDepth) > 0.001f;

    for (auto& voice : lane.voices)
    {
        if (!voice.active)
            continue;

        const std::uint32_t mask = voice.lockMask;
        // A lock on either point makes the voice keep the pair settled at its trigger. Otherwise
        // the lane's end is followed live, so an edit moves the end of a sounding hit.
        const double endFraction =
            (hasLock (mask, pLockStart) || hasLock (mask, pLockEnd)) ? voice.endFraction : laneEnd;
        const bool driveLocked = hasLock (mask, pLockDrive);
        // A locked amount brings its mode along, because the trigger may have switched on a mode
        // the lane itself has off.
        const int driveMode = driveLocked ? voice.driveMode : laneDriveMode;
        const float drive = driveLocked ? voice.drive : laneDrive;
        const float driveMix = hasLock (mask, pLockDriveMix) ? voice.driveMix : laneDriveMix;
        const float pan = hasLock (mask, pLockPan) ? voice.pan : lanePan;
        const float reverbSend = hasLock (mask, pLockReverbSend) ? voice.reverbSend : laneReverbSend;
        const float delaySend = hasLock (mask, pLockDelaySend) ? voice.delaySend : laneDelaySend;
        const bool reverse = voice.reverse;
        const double endPosition = reverse ? (1.0 - endFraction) * last : endFraction * last;
        const bool rampToEnd = endFraction < 0.999;
        const bool sendReverb = onMain && targets.reverbLeft != nullptr && reverbSend > 0.001f;
        const bool sendDelay = onMain && targets.delayLeft != nullptr && delaySend > 0.001f;
        // Used only to measure the fade below; the floor keeps a very slow voice from stretching
        // the remaining time without bound.
        const double stepMagnitude = std::max (voice.rate, 0.05);
        // Equal-power pan, computed per sample only when the modulation moves it.
        const double fixedTheta = ((double) pan + 1.0) * quarterPi;
        const auto fixedPanLeft = (float) std::cos (fixedTheta);
        const auto fixedPanRight = (float) std::sin (fixedTheta);

        for (int j = firstSample; j < firstSample + sampleCount; ++j)
        {
            // A positive value counts down, 0 chokes on this sample, and -1 means no choke is set.
            // chokeNow puts back -1, so the release starts once and is not restarted on the
            // following samples.
            if (voice.chokeAt > 0)
                --voice.chokeAt;
            if (voice.chokeAt == 0)
                chokeNow (voice, sampleRate);

            // A waiting voice adds nothing and its envelope and position stand still: a delay of 3
            // is silent for three samples and sounds on the fourth.
            if (voice.startDelay > 0)
            {
                --voice.startDelay;
                continue;
            }

            const double position = voice.position;
            // Tested before the read, so no sample beyond the region is played. Forward playback
            // also stops at the last frame, which has no successor to interpolate towards.
            if (reverse ? (position <= endPosition || position < 0.0) : (position >= endPosition || position >= last))
            {
                stopVoice (voice);
                break;
            }

            float env = voice.envelope.next();
            if (!voice.envelope.isActive())
            {
                stopVoice (voice);
                break;
            }

            if (rampToEnd)
            {
                // Distance over step gives the output samples left at the unmodulated rate. At
                // 48000 Hz the ramp is 96 samples, so 24 remaining samples scale the envelope by
                // 0.25, and the cut at the end point does not click.
                const double remaining = std::abs (endPosition - position) / stepMagnitude;
                if (remaining < endRamp)
                    env *= (float) std::clamp (remaining / endRamp, 0.0, 1.0);
            }

            // The index stops at the second-last frame so that i + 1 stays inside the sound.
            const int i = std::clamp ((int) position, 0, frames - 2);
            const auto f = (float) (position - (double) i);
            float sampleLeft = sourceLeft[i] + (sourceLeft[i + 1] - sourceLeft[i]) * f;
            float sampleRight = sourceRight[i] + (sourceRight[i + 1] - sourceRight[i]) * f;

            float m = 0.0f;
            // The modulator is given the mean level of the raw sample, before filter and drive, so
            // neither feeds back into it.
            if (modulating)
                m = voice.modulation.next (sampleRate, modShape, modRate,
                                           (std::abs (sampleLeft) + std::abs (sampleRight)) * 0.5f) *
                    modDepth;

            // Modulation bends a copy of the rate, so it never builds up from sample to sample. An
            // m of 1 doubles the step and -1 halves it.
            double step = voice.rate;
            if (modTarget == 2 && std::abs (m) > 1.0e-4f)
                step *= std::exp2 ((double) m);
            voice.position = reverse ? position - step : position + step;

            if (filterEnabled)
            {
                // An m of -0.5 is two octaves down, so 2000 Hz becomes 500 Hz.
                const float c = modTarget == 1 ? std::clamp (cutoff * std::exp2 (4.0f * m), 20.0f, 20000.0f) : cutoff;
                voice.filter.process (sampleLeft, sampleRight, sampleRate, filterMode, c, resonance);
            }
            if (driveMode != 0)
                voice.driveState.process (sampleLeft, sampleRight, driveMode, drive, driveMix);

            float panLeft = fixedPanLeft, panRight = fixedPanRight;
            if (modTarget == 3)
            {
                // Pan 0.5 with m 0.8 is held at 1, where the left gain falls to 0; without the
                // clamp the angle would pass the quarter turn and flip the left channel's sign.
                const double theta = ((double) std::clamp (pan + m, -1.0f, 1.0f) + 1.0) * quarterPi;
                panLeft = (float) std::cos (theta);
                panRight = (float) std::sin (theta);
            }
            const float g = gain * voice.velocity * env;
            const float left = sampleLeft * g * panLeft;
            const float right = sampleRight * g * panRight;

            outLeft[j] += left;
            outRight[j] += right;
            if (sendReverb)
            {
                targets.reverbLeft[j] += left * reverbSend;
                targets.reverbRight[j] += right * reverbSend;
            }
            if (sendDelay)
            {
                targets.delayLeft[j] += left * delaySend;
                targets.delayRight[j] += right * delaySend;
            }
        }
    }
}

// Cuts every active voice at once with no release, unlike a choke, and also drops hits still
// waiting for their start.
void stopLaneVoices (DrumLane& lane) noexcept
{
    for (auto& voice : lane.voices)
        if (voice.active)
            stopVoice (voice);
}

void LaneHitQueue::add (const LaneHit& hit) noexcept
{
    if (count == capacity)
    {
        // Only hits at the same sample as a later one go: that one chokes them as they start.
        // A slice has at most maxSliceSamples samples, so at least 64 places come free.
        sortByOffset();
        // Compacts in place, keeping the last of each run of equal offsets: 5, 5, 9 leaves the
        // second 5 and the 9. This needs the sort above, which puts equal offsets side by side.
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (i + 1 == count || hits[(size_t) (i + 1)].offset != hits[(size_t) i].offset)
                hits[(size_t) kept++] = hits[(size_t) i];
        count = kept;
        if (count == capacity)
            return; // offsets outside the slice: cannot happen for a caller that keeps to it
    }
    hits[(size_t) count++] = hit;
}

void LaneHitQueue::sortByOffset() noexcept
{
    // Insertion sort: stable, in place, and quick on hits that arrive nearly in order (MIDI
    // in time order, then the steps in time order but for swing and nudge).
    for (int i = 1; i < count; ++i)
    {
        const LaneHit hit = hits[(size_t) i];
        int j = i;
        // The strict comparison leaves hits with equal offsets in the order they were added. Both
        // the thinning in add and the rule that the later hit chokes the earlier one depend on
        // that.
        for (; j > 0 && hits[(size_t) (j - 1)].offset > hit.offset; --j)
            hits[(size_t) j] = hits[(size_t) (j - 1)];
        hits[(size_t) j] = hit;
    }
}

// For 128 samples with hits at 0 and 40, it triggers the first, renders 0 to 39, triggers the
// second, then renders 40 to 127. Each trigger gets a start offset of 0 because the slice that
// follows begins exactly at the hit.
void renderLaneWithHits (DrumLane& lane, const LanePadValues& pad, double sampleRate, int sampleCount,
                         LaneHitQueue& hits, const LaneRenderTargets& targets) noexcept
{
    hits.sortByOffset();
    int rendered = 0;
    for (int h = 0; h < hits.size(); ++h)
    {
        const auto& hit = hits[h];
        // An offset beyond the block plays on its last sample. The inner maximum keeps the upper
        // bound from falling below 0 in an empty block, as std::clamp requires ordered bounds.
        const int at = std::clamp ((int) hit.offset, 0, std::max (sampleCount - 1, 0));
        if (at > rendered)
        {
            renderLaneVoices (lane, pad, sampleRate, rendered, at - rendered, targets);
            rendered = at;
        }
        // A step index outside the pattern, such as a negative one, plays the hit without locks.
        const DrumStep* step = hit.step >= 0 && hit.step < numSteps ? &lane.steps[(size_t) hit.step] : nullptr;
        triggerDrumVoice (lane, pad, hit.velocity, hit.semitoneOffset, 0, sampleRate, step);
    }
    if (rendered < sampleCount)
        renderLaneVoices (lane, pad, sampleRate, rendered, sampleCount - rendered, targets);
    // Emptied even when the lane made no sound, so old hits cannot play again in the next block.
    hits.clear();
}
} // namespace deze::drums
