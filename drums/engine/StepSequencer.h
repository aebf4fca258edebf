#pragma once

#include "drums/engine/KitModel.h"
#include "drums/engine/KitSettings.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace deze::drums
{
/** The step sequencer's clock and step timing. Pure arithmetic over the sequencer state;
    block processing (audio thread) owns the state and calls these once per block (or per
    slice of a block larger than prepared). Nothing here allocates or locks. */

/** The sequencer state that carries from block to block. */
struct SequencerClock
{
    double clockBeat = 0.0;         // internal clock position (beats); kept while stopped
    double lastBlockEndBeat = -1.0; // end of the previous running window; -1 while stopped
    double runAnchorBeat = 0.0;     // where the current run started
    double runElapsedBeats = 0.0;   // beats since the current run started
    bool clockRunning = false;
};

/** A block's window of sequencer time, [start, end) in beats. */
struct BeatWindow
{
    double start = 0.0;
    double end = 0.0;
};

/** Stopped sequencer: not running, no previous window, no elapsed beats (the internal clock
    position is kept). */
void stopSequencerClock (SequencerClock& clock) noexcept;

/** The window of a running block and the clock moved to its end. In host mode `ppq` is the
    host's position at the block start; a position within 0.025 beat of the previous window's
    end continues that window, and a jump back to the first beat from the end of a bar (the
    host looping to the top) starts at 0 or at the previous position within the bar. */
BeatWindow advanceSequencerClock (SequencerClock& clock, bool hostMode, double ppq, double blockBeats) noexcept;

/** The step the page shows: the sequencer position (`position`: the raw ppq in host mode, the
    window start in internal mode) less the display latency, on the swung grid of `totalSteps`.
    Adds `blockBeats` to the run's elapsed beats. */
int visibleSequencerStep (SequencerClock& clock, double position, double blockBeats, double beatsPerSecond,
                          int visualLatencyMs, int totalSteps, float swing) noexcept;

/** Step of the 64 that global step `globalStep` plays on a lane of `stepCount` steps (1..16)
    in a pattern of `bars` bars: a shorter lane loops over the first `stepCount` steps of the
    current bar, counting on across bar lines. */
int laneStepIndex (std::int64_t globalStep, int stepCount, int bars) noexcept;

/** The draw of a step's probability: the next 32-bit value of the generator shifted right by
    8, times 2^-24 (0 .. 1 - 2^-24). */
inline double drawProbability (std::mt19937& random) noexcept
{
    return (double) (random() >> 8) * (1.0 / 16777216.0);
}

/** One hit the sequencer fires in a block. */
struct StepHit
{
    int lane = 0;
    int step = 0;   // 0..63
    int offset = 0; // sample offset in the block
    float velocity = 1.0f;
};

/** Every hit of the audible lanes in `window` (lane order within each global step; global
    steps in order), with ratchets, swing, nudge and probability (each hit below probability
    0.999 draws on its own), handed to `fire (const StepHit&)`. `swing` is the global swing
    already clamped to 0..0.75. */
template <typename Fire>
void forEachStepHit (const std::array<DrumLane, numLanes>& lanes, const std::array<bool, numLanes>& audible,
                     const BeatWindow& window, int bars, float swing, double samplesPerBeat, int sampleCount,
                     std::mt19937& random, Fire&& fire)
{
    const auto first = (std::int64_t) std::floor (4.0 * window.start) - 1;
    const auto last = (std::int64_t) std::ceil (4.0 * window.end) + 1;
    for (std::int64_t i = std::max<std::int64_t> (first, 0); i <= last; ++i)
        for (int laneIndex = 0; laneIndex < numLanes; ++laneIndex)
        {
            if (!audible[(size_t) laneIndex])
                continue;
            const auto& lane = lanes[(size_t) laneIndex];
            const int k = laneStepIndex (i, lane.stepCount.load(), bars);
            const auto& step = lane.steps[(size_t) k];
            if (!step.active.load())
                continue;

            const float laneSwing = lane.laneSwing.load();
            const double ls = laneSwing >= 0.0f ? std::min (laneSwing, (float) laneSwingSetting.maximum) : swing;
            const double nudge = std::clamp ((double) step.nudge.load(), -0.25, 0.25);
            const double t0 = (double) i / 4.0 + ((i % 2) != 0 ? 0.165 * ls : 0.0) + nudge / 4.0;
            const int hits = std::clamp ((int) step.ratchet.load(), 1, 4);
            const float probability = step.probability.load();
            const float velocity = step.velocity.load();

            for (int j = 0; j < hits; ++j)
            {
                const double t = t0 + j * 0.25 / hits;
                if (!(t >= window.start && t < window.end))
                    continue;
                if (probability < 0.999f && drawProbability (random) > (double) probability)
                    continue;

                StepHit hit;
                hit.lane = laneIndex;
                hit.step = k;
                hit.offset = (int) std::clamp (std::round ((t - window.start) * samplesPerBeat), 0.0,
                                               (double) (sampleCount - 1));
                hit.velocity =
                    hits == 1 ? velocity
                              : std::clamp (velocity * (0.78f + 0.22f * (float) (j + 1) / (float) hits), 0.1f, 1.0f);
                fire (hit);
            }
        }
}
} // namespace deze::drums
