/*
 * Runs the per-sample signal functions together for 4096 samples and requires that the loop
 * allocates nothing. Buffers, path and filter states are built before the counter starts, so their
 * own allocations stay out of the count. The results flow through left and right into one sum,
 * which must end finite.
 */
#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/MorphOrbit.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace deze::ambience
{
namespace
{
TEST (AmbienceDspAllocation, PerSamplePrimitivesNeverAllocate)
{
    // Everything is set up before counting, as a unit's prepare would.
    juce::AudioBuffer<float> sound (2, 4096);
    XorShift32 noise (7u);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < sound.getNumSamples(); ++i)
            sound.setSample (ch, i, noise.bipolar());
    std::vector<float> line (2048, 0.25f);
    const std::vector<OrbitPoint> path{{0.1f, 0.2f}, {0.9f, 0.4f}, {0.5f, 0.9f}};
    SvfCoefficients svf;
    AllpassPair branchA{halfBandCoefficientsA[0], halfBandCoefficientsA[1]};
    AllpassPair branchB{halfBandCoefficientsB[0], halfBandCoefficientsB[1]};
    TanhAdaaState saturatorState;
    float weights[4]{};
    double sink = 0.0;

    // Has to come after the buffer and the vectors, whose construction allocates.
    const test::AllocationCounter counter;
    for (int i = 0; i < 4096; ++i)
    {
        // The steps of 16 still reach modes 0, 1 and 2 in turn, with gains of -12, 4 and -4.
        if (i % 16 == 0)
            svf.set (i % 3, 48000.0, 200.0 + i, 0.5 + (i % 40), (double) (i % 24) - 12.0);

        float left = 0.0f, right = 0.0f;
        readCatmullRomStereo (sound, i * 0.731, left, right);
        // From i = 2990 on this position lies past the last sample, so the read beyond the end is
        // covered too.
        left += readCatmullRom (sound.getReadPointer (0), sound.getNumSamples(), i * 1.37);
        right += readCatmullRomCircular (line, i % 2048, 3.5 + (i % 900));
        left += readLinearCircular (line, i % 2048, 1.25 + (i % 700));
        svf.processStereo (left, right);
        left = tanhAdaa (saturatorState, branchA.process (left) + branchB.process (right));
        right = softClip (right * 3.0f, effectClipCeiling);

        float x = 0.0f, y = 0.0f;
        orbitPosition (1 + i % 6, i / 4096.0, 0.5f, 0.5f, path, x, y);
        sink += left + right + morphWeights (x, y, weights) + syncDivisionBeats (i % 12) + noise.uniform();
    }
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (std::isfinite (sink));
}
} // namespace
} // namespace deze::ambience
