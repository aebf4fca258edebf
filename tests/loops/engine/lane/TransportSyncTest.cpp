#include "loops/engine/lane/TransportSync.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace deze::loops;

namespace
{
// 120 BPM at 44.1 kHz, 512-sample blocks.
constexpr double spb = 22050.0;
constexpr int blockSamples = 512;
constexpr double blockBeats = blockSamples / spb;

QuantizeRequest requestAt (double ppq, int division, double queuedAt, bool jumped = false)
{
    QuantizeRequest r;
    r.ppq = ppq;
    r.blockBeats = blockBeats;
    r.lateWindowBeats = blockBeats;
    r.samplesPerBeat = spb;
    r.numSamples = blockSamples;
    r.gridBeats = quantizeGridBeats (4, 4, division);
    r.queuedAtPpq = queuedAt;
    r.jumped = jumped;
    return r;
}

// The first block at or after `from` (blocks of the host's length from `from`) in which a
// start queued at `from` fires.
QuantizeStart firstFiring (double from, int division, double& blockPpq)
{
    for (int b = 0; b < 100000; ++b)
    {
        blockPpq = from + b * blockBeats;
        const auto start = findQuantizedStart (requestAt (blockPpq, division, from));
        if (start.fires)
            return start;
    }
    return {};
}
} // namespace

TEST (TransportSync, GridFollowsTheTimeSignatureAndDivision)
{
    EXPECT_DOUBLE_EQ (quantizeGridBeats (4, 4, 0), 4.0);
    EXPECT_DOUBLE_EQ (quantizeGridBeats (4, 4, 1), 2.0);
    EXPECT_DOUBLE_EQ (quantizeGridBeats (4, 4, 2), 1.0);
    EXPECT_DOUBLE_EQ (quantizeGridBeats (6, 8, 0), 3.0);
    EXPECT_DOUBLE_EQ (quantizeGridBeats (7, 4, 9), 7.0); // unknown divisions count as a bar
}

TEST (TransportSync, QueuedStartsFireAtTheNextBoundaryOnItsSample)
{
    const struct
    {
        int division;
        double boundary;
    } cases[] = {{0, 4.0}, {1, 4.0}, {2, 3.0}};

    for (const auto& c : cases)
    {
        double blockPpq = 0.0;
        const auto start = firstFiring (2.3, c.division, blockPpq);
        ASSERT_TRUE (start.fires) << c.division;
        EXPECT_DOUBLE_EQ (start.boundaryPpq, c.boundary) << c.division;
        EXPECT_EQ (start.offset, (int) std::lround (spb * (c.boundary - blockPpq))) << c.division;
        EXPECT_LT (blockPpq, c.boundary);
        EXPECT_GT (blockPpq + blockBeats, c.boundary);
    }
}

TEST (TransportSync, BoundariesAtTheBlockStartAndJustBehindIt)
{
    // Exactly on the boundary: offset 0, anchored there.
    auto start = findQuantizedStart (requestAt (4.0, 0, 2.3));
    EXPECT_TRUE (start.fires);
    EXPECT_DOUBLE_EQ (start.boundaryPpq, 4.0);
    EXPECT_EQ (start.offset, 0);

    // Less than a block behind a boundary the previous block did not reach: fires at once
    // when queued before it or after a jump, never for a start queued after it.
    start = findQuantizedStart (requestAt (4.01, 0, 2.3));
    EXPECT_TRUE (start.fires);
    EXPECT_DOUBLE_EQ (start.boundaryPpq, 4.0);
    EXPECT_EQ (start.offset, 0);
    EXPECT_TRUE (findQuantizedStart (requestAt (4.01, 0, -1.0, true)).fires);
    EXPECT_FALSE (findQuantizedStart (requestAt (4.01, 0, 4.005)).fires);
    EXPECT_FALSE (findQuantizedStart (requestAt (4.01, 0, -1.0)).fires);

    // More than a block behind: waits for the next bar, unless the block that was skipped
    // before this one covered the boundary.
    EXPECT_FALSE (findQuantizedStart (requestAt (4.03, 0, 2.3)).fires);
    auto late = requestAt (4.03, 0, 2.3);
    late.lateWindowBeats = 2 * blockBeats;
    EXPECT_TRUE (findQuantizedStart (late).fires);
}

TEST (TransportSync, AnchorsMoveByWholeBeatsAndPhasesWrap)
{
    PlaybackGeometry g;
    g.regionLength = 88200.0; // 4 beats at 120 BPM, 44.1 kHz
    g.regionBeats = 4.0;

    // A 16-beat host loop wrapping back: the anchor follows and the phase is unchanged.
    EXPECT_DOUBLE_EQ (movedAnchor (0.0, 0.01, -16.0), -16.0);
    EXPECT_NEAR (anchoredPhase (g, 16.01, 0.0, 1.0, 0.0), anchoredPhase (g, 0.01, -16.0, 1.0, 0.0), 1e-6);

    // A 2.5-beat jump from 10 moves the anchor by 3 beats: the lane, still where the host
    // was, is half a beat off.
    const double anchor = movedAnchor (0.0, 12.5, 2.5);
    EXPECT_DOUBLE_EQ (anchor, 3.0);
    const double expected = anchoredPhase (g, 12.5, anchor, 1.0, 0.0);
    const double continuing = anchoredPhase (g, 10.0, 0.0, 1.0, 0.0);
    EXPECT_NEAR (circularDistance (expected, continuing, g.regionLength), 11025.0, 1e-6);

    EXPECT_DOUBLE_EQ (movedAnchor (-1.0e9, 7.25, 0.3), 7.25); // no anchor yet: the host position
    EXPECT_NEAR (anchoredPhase (g, 1.0, 0.0, 2.0, -0.5), 0.375 * g.regionLength, 1e-6);
    EXPECT_NEAR (circularDistance (100.0, 88000.0, g.regionLength), 300.0, 1e-9);
    EXPECT_NEAR (phaseFromOffset (g, 5.0), 22050.0, 1e-9);
    EXPECT_NEAR (phaseFromOffset (g, -1.0), 66150.0, 1e-9);
}

TEST (TransportSync, LoudnessEstimateOfTheMasterMeter)
{
    EXPECT_EQ (loudnessEstimateFromMeanSquare (0.0), -70.0f);
    EXPECT_EQ (loudnessEstimateFromMeanSquare (1.0e-13), -70.0f);
    EXPECT_EQ (loudnessEstimateFromMeanSquare (100.0), 6.0f);
    // A full-scale sine has a mean square of 0.5: 0 dB minus the 0.691 offset.
    EXPECT_NEAR (loudnessEstimateFromMeanSquare (0.5), -0.691f, 1e-5f);
}
