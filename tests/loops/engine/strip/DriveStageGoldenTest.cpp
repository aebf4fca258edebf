// Golden snapshot of the drive stage's output, to guard rewrites of its shaper (vectorised or
// single-precision paths) that must not change the sound beyond float rounding. Each case
// drives a fixed two-tone stereo signal with a fixed amount and compares samples after a
// warm-up with stored values.
//
// When a change is meant to alter the output, run
//     DEZE_PRINT_GOLDEN=1 ./loops_engine_tests --gtest_filter='DriveStageGolden*'
// and paste the printed tables over the ones below.

#include <gtest/gtest.h>

#include "loops/engine/strip/DriveStage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace deze::loops;

namespace
{
std::vector<float> renderSnapshot (float amount)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    DriveStage drive;
    std::vector<float> snapshot;
    for (int i = 0; i < 6000; ++i)
    {
        // A loud low tone with a quiet high one (near-equal successive shaper inputs and
        // fast swings alike), and a near-silent right channel.
        float left =
            (float) (0.9 * std::sin (twoPi * 110.0 * i / 48000.0) + 0.2 * std::sin (twoPi * 9300.0 * i / 48000.0));
        float right = (float) (1e-4 * std::sin (twoPi * 440.0 * i / 48000.0));
        drive.process (left, right, amount);
        if (i >= 4000 && i % 97 == 0)
        {
            snapshot.push_back (left);
            snapshot.push_back (right);
        }
    }
    return snapshot;
}
} // namespace

TEST (DriveStageGolden, OutputMatchesTheStoredSnapshot)
{
    struct GoldenCase
    {
        float amount;
        std::vector<float> expected;
    };
    const GoldenCase cases[] = {
        {0.3f, {0.814095914f,  0.000245551695f,  -0.820414484f, 0.000270207122f,  -0.861207724f, 0.00016903576f,
                0.446697205f,  -1.08510485e-05f, 0.835243642f,  -0.000185686193f, 0.427358717f,  -0.000274053367f,
                -0.866418421f, -0.000234801657f, -0.810286164f, -8.62098896e-05f, 0.824102402f,  0.000102526072f,
                0.831439495f,  0.000243517672f,  -0.752722144f, 0.000271110621f,  -0.866732717f, 0.000172456086f,
                0.159353986f,  -6.50663333e-06f, 0.835396945f,  -0.000182440737f, 0.675918281f,  -0.000273418205f,
                -0.861372948f, -0.000237072585f, -0.859247923f, -9.03293694e-05f, 0.808483481f,  9.84763756e-05f,
                0.835197508f,  0.00024142355f,   -0.643025637f, 0.00027194724f}},
        {1.0f, {0.594960272f,  0.000475609209f,  -0.681253493f, 0.000523362192f,  -0.670839906f, 0.000327409536f,
                0.62601912f,   -2.10182843e-05f, 0.594983816f,  -0.000359680969f, 0.52256161f,   -0.000530859048f,
                -0.670849562f, -0.000454823021f, -0.670460701f, -0.000166989019f, 0.594832659f,  0.000198587455f,
                0.594986737f,  0.000471669628f,  -0.643059492f, 0.000525112089f,  -0.67084223f,  0.000334034266f,
                0.201525047f,  -1.26032219e-05f, 0.594982266f,  -0.000353394222f, 0.593341112f,  -0.000529628596f,
                -0.670831382f, -0.000459222094f, -0.671103776f, -0.000174968591f, 0.594830275f,  0.000190743536f,
                0.594985843f,  0.000467613689f,  -0.664729595f, 0.000526732416f}},
    };
    const bool print = std::getenv ("DEZE_PRINT_GOLDEN") != nullptr;
    for (const auto& c : cases)
    {
        const auto actual = renderSnapshot (c.amount);
        if (print)
        {
            std::printf ("%.1f:", c.amount);
            for (float v : actual)
                std::printf (" %.9gf,", v);
            std::printf ("\n");
            continue;
        }
        ASSERT_EQ (actual.size(), c.expected.size()) << c.amount;
        for (std::size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], c.expected[i], 1e-6f * (1.0f + std::fabs (c.expected[i])))
                << "amount " << c.amount << " value " << i;
    }
}
