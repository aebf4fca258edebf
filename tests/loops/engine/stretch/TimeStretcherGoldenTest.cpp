// Golden snapshot of the time stretcher's output, to guard refactors (vectorised paths,
// reordered loops) of DSP whose exact output matters. Each case renders a fixed two-tone
// signal with a fixed seed and compares a few samples after a warm-up with stored values.
//
// When a change is meant to alter the output, run
//     DEZE_PRINT_GOLDEN=1 ./loops_engine_tests --gtest_filter='TimeStretcherGolden*'
// and paste the printed tables over the ones below.

#include <gtest/gtest.h>

#include "loops/engine/stretch/TimeStretcher.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace deze::loops;

namespace
{
// One rendering setup and the values it must reproduce. The block and hop lengths are in samples,
// and `stretch` is output length over source length, so 1.25 consumes 0.8 source samples per
// output sample.
struct GoldenCase
{
    const char* name;
    int blockLength, hopLength;
    bool spread;
    double stretch;
    float semitones;
    // Left and right values alternate, in the order renderSnapshot pushes them: nine positions, so
    // 18 numbers.
    std::vector<float> expected;
};

// Builds a new stretcher for each call, so no state carries over from one case to the next.
std::vector<float> renderSnapshot (const GoldenCase& c)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    const int sourceLength = 40000;
    std::vector<float> left ((std::size_t) sourceLength), right ((std::size_t) sourceLength);
    // The channels carry different tones, so swapped or mixed channels would change the snapshot.
    for (int i = 0; i < sourceLength; ++i)
    {
        left[(std::size_t) i] =
            (float) (0.4 * std::sin (twoPi * 330.0 * i / 44100.0) + 0.2 * std::sin (twoPi * 2100.0 * i / 44100.0));
        right[(std::size_t) i] = (float) (0.3 * std::sin (twoPi * 550.0 * i / 44100.0 + 1.0));
    }

    TimeStretcher stretcher;
    // The fixed seed keeps any random choices in the stretcher repeatable between runs.
    stretcher.seedRandom (1234);
    stretcher.configure (c.blockLength, c.hopLength, c.spread);
    if (c.semitones != 0.0f)
        stretcher.setPitchSemitones (c.semitones, 8000.0f / 44100.0f);
    stretcher.reset();

    // Must stay a multiple of 512, because each call writes a full 512 samples. Divided by the
    // smallest stretch, 0.8, it needs 25600 source samples, within the 40000 generated.
    const int outputLength = 20480;
    std::vector<float> outLeft ((std::size_t) outputLength), outRight ((std::size_t) outputLength);
    std::size_t consumed = 0;
    for (int done = 0; done < outputLength; done += 512)
    {
        // Rounding the running total, not each call's share, keeps the error from adding up: at a
        // stretch of 1.25 the ends are 410, 819 and 1229, so the calls get 410, 409 and 410
        // samples.
        const auto end = (std::size_t) std::llround ((done + 512) / c.stretch);
        const float* in[] = {left.data() + consumed, right.data() + consumed};
        float* out[] = {outLeft.data() + done, outRight.data() + done};
        stretcher.process (in, (int) (end - consumed), out, 512);
        consumed = end;
    }

    std::vector<float> snapshot;
    // The start lies three of the longest blocks (5292) into the output. A step of 509 shifts each
    // position by three samples against the 512-sample calls.
    for (int i = 16384; i < outputLength; i += 509)
    {
        snapshot.push_back (outLeft[(std::size_t) i]);
        snapshot.push_back (outRight[(std::size_t) i]);
    }
    return snapshot;
}
} // namespace

TEST (TimeStretcherGolden, OutputMatchesTheStoredSnapshot)
{
    const GoldenCase cases[] = {
        {"offline-stretch-1.25",
         1764,
         441,
         false,
         1.25,
         0.0f,
         {-0.491193f, -0.107021f, 0.189034f, -0.166577f, 0.555085f, 0.299884f, 0.118597f, -0.179713f, -0.412458f,
          -0.092233f, -0.312264f, 0.285961f, 0.142395f, -0.238477f, 0.306673f, -0.010011f, 0.105688f, 0.250272f}},
        {"offline-up-7",
         1764,
         441,
         false,
         1.0,
         7.0f,
         {-0.442236f, -0.230397f, 0.501301f, 0.215804f, 0.123064f, -0.201030f, -0.560243f, 0.183892f, 0.222533f,
          -0.167026f, 0.398278f, 0.149345f, -0.449245f, -0.131338f, -0.104376f, 0.112057f, 0.473173f, -0.091619f}},
        {"realtime-stretch-0.8-down-5",
         5292,
         1323,
         true,
         0.8,
         -5.0f,
         {-0.269405f, -0.268352f, 0.213769f, 0.118259f, 0.535430f, 0.275888f, 0.416303f, -0.099486f, -0.055328f,
          -0.283440f, -0.491799f, 0.080079f, -0.525210f, 0.289628f, -0.122414f, -0.059052f, 0.388456f, -0.292606f}},
    };
    // Setting the variable to any value, even an empty one, switches to printing; nothing is then
    // compared.
    const bool print = std::getenv ("DEZE_PRINT_GOLDEN") != nullptr;
    for (const auto& c : cases)
    {
        const auto actual = renderSnapshot (c);
        if (print)
        {
            std::printf ("%s:", c.name);
            for (float v : actual)
                std::printf (" %.6ff,", v);
            std::printf ("\n");
            continue;
        }
        // Stops the test on a size mismatch, since the loop below indexes both vectors by the same
        // count.
        ASSERT_EQ (actual.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], c.expected[i], 1e-4f) << c.name << " value " << i;
    }
}
