/*
 * Works out which stretch of beats a block covers, which step to show on screen and which slot a
 * lane plays. The window step records where a run began and clears its elapsed beats; the display
 * step reads both and adds the block's length, so it belongs after the window step, once per
 * block.
 */
#include "drums/engine/StepSequencer.h"

#include <algorithm>

namespace deze::drums
{
void stopSequencerClock (SequencerClock& clock) noexcept
{
    // clockBeat is left alone, so an internal clock resumes from where it stopped.
    clock.clockRunning = false;
    clock.lastBlockEndBeat = -1.0;
    clock.runElapsedBeats = 0.0;
}

BeatWindow advanceSequencerClock (SequencerClock& clock, bool hostMode, double ppq, double blockBeats) noexcept
{
    BeatWindow window;
    if (!hostMode)
    {
        window.start = clock.clockBeat;
        window.end = window.start + blockBeats;
    }
    else
    {
        window.start = ppq;
        window.end = ppq + blockBeats;
        if (clock.clockRunning && clock.lastBlockEndBeat >= 0.0)
        {
            const double previousEnd = clock.lastBlockEndBeat;
            const double d = ppq - previousEnd;
            if (std::abs (d) < 0.025)
            {
                // Continues the previous window, so no step falls between two blocks.
                window.start = previousEnd;
                // If the host slipped back slightly, the end must not fall before the start.
                window.end = std::max (previousEnd, window.end);
            }
            else if (d < -0.25 && ppq >= 0.0 && ppq < 0.25)
            {
                // The host went back to the top: steps from the previous bar position on fire.
                const double m = std::fmod (previousEnd, 4.0);
                // A previous end of 3.99 opens the window at 0, so the downbeat still fires when
                // ppq is already 0.02. An end of 8.01 has played that downbeat, so with ppq 0.03
                // the window opens at 0.01.
                if (m > 3.75)
                    window.start = 0.0;
                else if (m <= ppq + 0.025)
                    window.start = m;
            }
        }
    }

    if (!clock.clockRunning)
    {
        clock.runAnchorBeat = std::max (window.start, 0.0);
        clock.runElapsedBeats = 0.0;
    }
    clock.clockBeat = window.end;
    clock.clockRunning = true;
    return window;
}

int visibleSequencerStep (SequencerClock& clock, double position, double blockBeats, double beatsPerSecond,
                          int visualLatencyMs, int totalSteps, float swing) noexcept
{
    const double patternBeats = totalSteps / 4.0;
    const double latency = std::clamp (visualLatencyMs / 1000.0, 0.0, 0.3) * beatsPerSecond;
    double p = position - latency;
    // Until the run outlasts the latency, the display holds at the run's first beat instead of
    // showing steps that never played.
    if (latency >= clock.runElapsedBeats)
        p = std::max (p, clock.runAnchorBeat);
    else if (p < 0.0)
        p = std::fmod (p, patternBeats) + patternBeats;
    clock.runElapsedBeats += blockBeats;

    double q = std::fmod (p, patternBeats);
    if (q < 0.0)
        q += patternBeats;
    // Steps are found in pairs of half a beat, as swing delays only the second. At q = 1.3, e is 2
    // and r is 0.3: step 5 without swing, still step 4 at swing 0.5, whose threshold is 0.3325.
    const int e = std::clamp ((int) std::floor (2.0 * q), 0, totalSteps / 2 - 1);
    const double r = q - e / 2.0;
    return (2 * e + (r >= 0.25 + 0.165 * swing ? 1 : 0)) % totalSteps;
}

int laneStepIndex (std::int64_t globalStep, int stepCount, int bars) noexcept
{
    const int n = std::clamp (stepCount, 1, 16);
    const int b = std::clamp (bars, 1, 4);
    if (n == 16)
        return (int) (globalStep % (16 * b));
    // Each bar has its own 16 slots, while the short cycle counts from global step 0. With 12
    // steps and 2 bars, step 17 gives 16 + 5 = 21.
    return (int) (16 * ((globalStep / 16) % b) + globalStep % n);
}
} // namespace deze::drums
