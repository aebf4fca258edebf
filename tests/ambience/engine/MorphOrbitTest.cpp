#include "ambience/engine/MorphOrbit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace deze::ambience
{
namespace
{
TEST (MorphOrbit, WeightsAreEqualPower)
{
    float w[4]{};
    EXPECT_FLOAT_EQ (morphWeights (0.5f, 0.5f, w), 0.5f);
    for (float weight : w)
        EXPECT_FLOAT_EQ (weight, 0.5f);

    struct Corner
    {
        float x, y;
        int layer;
    };
    for (const Corner c : {Corner{0, 0, 0}, Corner{1, 0, 1}, Corner{0, 1, 2}, Corner{1, 1, 3}, Corner{3, -2, 1}})
    {
        morphWeights (c.x, c.y, w);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (w[i], i == c.layer ? 1.0f : 0.0f) << c.x << ", " << c.y << " layer " << i;
    }

    for (int ix = 0; ix <= 20; ++ix)
        for (int iy = 0; iy <= 20; ++iy)
        {
            morphWeights ((float) ix / 20.0f, (float) iy / 20.0f, w);
            EXPECT_NEAR (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3], 1.0, 1.0e-6) << ix << ", " << iy;
        }
}

TEST (MorphOrbit, FixedShapes)
{
    const std::vector<OrbitPoint> noPath;
    float x = 0.0f, y = 0.0f;

    orbitPosition (0, 0.3, 1.4f, -0.2f, noPath, x, y);
    EXPECT_FLOAT_EQ (x, 1.0f);
    EXPECT_FLOAT_EQ (y, 0.0f);

    // Shape 1 circles the centre with radius 0.34, starting to the right and turning towards
    // larger y; whole cycles add nothing.
    for (int step = 0; step < 16; ++step)
    {
        const double phase = step / 16.0;
        orbitPosition (1, phase + 3.0, 0.5f, 0.5f, noPath, x, y);
        EXPECT_NEAR (std::hypot (x - 0.5, y - 0.5), 0.34, 1.0e-5) << phase;
        EXPECT_NEAR (std::atan2 (y - 0.5, x - 0.5), std::remainder (phase * 2.0 * M_PI, 2.0 * M_PI), 1.0e-4);
    }

    // Near a corner the point is held at the pad's edge.
    orbitPosition (1, 0.0, 0.9f, 0.9f, noPath, x, y);
    EXPECT_FLOAT_EQ (x, 1.0f);
    EXPECT_FLOAT_EQ (y, 0.9f);
    orbitPosition (1, 0.5, 0.1f, 0.1f, noPath, x, y);
    EXPECT_FLOAT_EQ (x, 0.0f);

    // Every shape stays on the pad from any start, and every figure moves.
    for (int shape = 1; shape <= 7; ++shape)
    {
        float minX = 1.0f, maxX = 0.0f;
        for (int step = 0; step < 64; ++step)
        {
            orbitPosition (shape, step / 64.0, 0.5f, 0.5f, noPath, x, y);
            ASSERT_TRUE (x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f) << shape;
            minX = std::min (minX, x);
            maxX = std::max (maxX, x);
        }
        EXPECT_GT (maxX - minX, 0.3f) << shape;
    }
}

TEST (MorphOrbit, CustomPath)
{
    float x5 = 0.0f, y5 = 0.0f, x6 = 0.0f, y6 = 0.0f;

    // One point: shape 6 moves like shape 5, and the point does not replace the pad position.
    const std::vector<OrbitPoint> single{{0.9f, 0.1f}};
    for (double phase : {0.0, 0.2, 0.77})
    {
        orbitPosition (5, phase, 0.4f, 0.6f, {}, x5, y5);
        orbitPosition (6, phase, 0.4f, 0.6f, single, x6, y6);
        EXPECT_EQ (x6, x5);
        EXPECT_EQ (y6, y5);
    }

    // Two points: out along the line in the first half of the cycle, back in the second.
    const std::vector<OrbitPoint> line{{0.2f, 0.3f}, {0.8f, 0.9f}};
    struct Expected
    {
        double phase;
        float x, y;
    };
    for (const Expected e :
         {Expected{0.0, 0.2f, 0.3f}, Expected{0.25, 0.5f, 0.6f}, Expected{0.5, 0.8f, 0.9f}, Expected{0.75, 0.5f, 0.6f},
          Expected{0.875, 0.35f, 0.45f}, Expected{1.25, 0.5f, 0.6f}, Expected{-0.25, 0.5f, 0.6f}})
    {
        orbitPosition (6, e.phase, 0.0f, 0.0f, line, x6, y6);
        EXPECT_NEAR (x6, e.x, 1.0e-6) << e.phase;
        EXPECT_NEAR (y6, e.y, 1.0e-6) << e.phase;
    }

    // Points outside the pad are held at its edge; a phase that is not finite starts the path.
    const std::vector<OrbitPoint> outside{{-0.5f, 0.5f}, {1.5f, 0.5f}};
    orbitPosition (6, 0.1, 0.0f, 0.0f, outside, x6, y6);
    EXPECT_FLOAT_EQ (x6, 0.0f);
    orbitPosition (6, std::nan (""), 0.0f, 0.0f, line, x6, y6);
    EXPECT_FLOAT_EQ (x6, 0.2f);
}

TEST (MorphOrbit, SyncDivisions)
{
    const double expected[]{32.0, 16.0, 8.0, 4.0, 2.0, 1.0, 2.0 / 3.0, 0.5, 0.75, 0.25};
    for (int i = 0; i < 10; ++i)
        EXPECT_DOUBLE_EQ (syncDivisionBeats (i), expected[i]) << i;
    EXPECT_DOUBLE_EQ (syncDivisionBeats (12), 0.25);
    EXPECT_DOUBLE_EQ (syncDivisionBeats (-1), 32.0);
}
} // namespace
} // namespace deze::ambience
