// A lane at the ends of its rate range: speed x2 under a host faster than the loop (rates
// above 2) and speed x0.5 under a slower one (rates below 0.5), where the stretcher bypasses
// the silence between clicks and spreads its phases at random. Every click must be heard on
// its host beat at any block size, and the same state must play the same samples every time.

#include "tests/loops/plugin/RenderTestSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

using deze::test::RenderRig;

namespace
{
struct StretchEdgeRates : deze::test::LaneProcessorTest
{
};

struct EdgeReport
{
    int expected = 0, heard = 0;
    double worstMs = 0.0;
    juce::String lost;
};

// The host tempo over the loop's, folded by octaves into half an octave of 1, as tempo sync
// plays it.
double foldedRatio (double hostBpm, double loopBpm)
{
    double ratio = hostBpm / loopBpm;
    while (ratio > 1.41421356)
        ratio *= 0.5;
    while (ratio < 0.70710678)
        ratio *= 2.0;
    return ratio;
}

// An 8-beat click loop at 120 BPM on lane 0 at 44.1 kHz, played at `speed` under a host at
// `hostBpm` in blocks of `block` samples for `seconds`, timed on the lane's bus from the
// second loop beat on: where each click belongs follows from the host alone (the loop's beat
// advances by the host's beats x the speed x the tempo ratio's fold).
EdgeReport timeLaneClicks (float speed, double hostBpm, int block, double seconds)
{
    constexpr double rate = 44100.0, loopBpm = 120.0;
    RenderRig rig (rate, block);
    auto& p = rig.processor;
    deze::test::placeClickLoop (p.lanes[0], rate, loopBpm, 8.0);
    p.setLaneRegion (0, 0.0, 0.0, 0.0, speed, false);
    rig.head.setBpm (hostBpm);

    const double playback = speed * foldedRatio (hostBpm, loopBpm);
    const double loopBeatsPerSample = loopBpm / 60.0 / rate * playback;
    const int total = (int) (seconds * rate) / block * block;
    juce::AudioBuffer<float> heard (1, total);
    rig.head.playing = true;
    for (int done = 0; done < total; done += block)
    {
        p.processBlock (rig.buffer, rig.midi);
        heard.copyFrom (0, done, rig.buffer, 2, 0, block);
        rig.head.advance (block);
    }

    EdgeReport report;
    const double spacing = 1.0 / loopBeatsPerSample;
    const double halfWindow = 0.45 * spacing;
    for (int k = 1;; ++k)
    {
        const double at = k * spacing + deze::test::clickCentre (rate) / playback;
        if (at + halfWindow >= total)
            break;
        ++report.expected;
        float peak = 0.0f;
        for (int i = (int) std::ceil (at - halfWindow); i <= (int) std::floor (at + halfWindow); ++i)
            peak = std::max (peak, std::abs (heard.getSample (0, i)));
        const double time = deze::test::clickTime (heard, 0, at, halfWindow);
        if (peak < 0.02f || std::isnan (time))
        {
            report.lost << " " << juce::String (at / rate, 3) << " s";
            continue;
        }
        ++report.heard;
        const double errorMs = (time - at) / rate * 1000.0;
        if (std::abs (errorMs) > std::abs (report.worstMs))
            report.worstMs = errorMs;
    }
    return report;
}
} // namespace

TEST_F (StretchEdgeRates, ClicksStayOnTheHostBeatAboveTwiceAndBelowHalfSpeed)
{
    // Speed 2 under hosts at 140 and 169 BPM (rates 2.33 and 2.82), speed 0.5 under hosts at
    // 100 and 90 BPM (rates 0.417 and 0.375), in blocks of 32 to 2048 samples.
    const struct
    {
        float speed;
        double hostBpm;
    } cases[] = {{2.0f, 140.0}, {2.0f, 169.0}, {0.5f, 100.0}, {0.5f, 90.0}};
    for (const auto& c : cases)
    {
        for (const int block : {32, 64, 512, 2048})
        {
            const double seconds = c.speed > 1.0f ? 8.0 : 14.0;
            const auto report = timeLaneClicks (c.speed, c.hostBpm, block, seconds);
            const auto label = "speed " + juce::String (c.speed) + ", host " + juce::String (c.hostBpm) +
                               " BPM, block " + juce::String (block);
            EXPECT_GE (report.expected, 8) << label;
            EXPECT_EQ (report.heard, report.expected) << label << ", lost at" << report.lost;
            EXPECT_LT (std::abs (report.worstMs), 1.0) << label;
        }
    }
}

TEST_F (StretchEdgeRates, ASlowStretchPlaysTheSameSamplesEveryTime)
{
    // A loop of hits over a noise bed, slowed to 0.417 (speed 0.5 under a 100 BPM host):
    // the stretcher spreads the phases of blocks without a transient at random. Two
    // processors bounced offline from the same state, and the same lane rendered twice for
    // the drag-out, give the same samples.
    constexpr double rate = 44100.0;
    auto makeState = [] (DazoVozovaAudioProcessor& p)
    {
        deze::test::placeClickLoop (p.lanes[0], rate, 120.0, 4.0);
        juce::Random random (5);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < p.lanes[0].audio.getNumSamples(); ++i)
                p.lanes[0].audio.addSample (ch, i, 0.05f * (random.nextFloat() - 0.5f));
        p.setLaneRegion (0, 0.0, 0.0, 0.0, 0.5f, false);
    };
    auto bounce = [&]
    {
        RenderRig rig (rate, 512);
        makeState (rig.processor);
        rig.processor.setNonRealtime (true);
        rig.head.setBpm (100.0);
        rig.head.playing = true;
        return rig.capture (200, 2, 2);
    };
    const auto first = bounce(), second = bounce();
    double energy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
        {
            ASSERT_EQ (first.getSample (ch, i), second.getSample (ch, i)) << "channel " << ch << ", sample " << i;
            energy += first.getSample (ch, i) * first.getSample (ch, i);
        }
    EXPECT_GT (energy, 1.0);

    auto dragOut = [&] (const char* name)
    {
        RenderRig rig (rate, 512);
        makeState (rig.processor);
        rig.processor.hostBpm = 100.0;
        const auto file = scratch().getChildFile (name);
        EXPECT_TRUE (rig.processor.renderLaneToWav (0, file, nullptr));
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes));
        return bytes;
    };
    EXPECT_EQ (dragOut ("slow-a.wav"), dragOut ("slow-b.wav"));
}
