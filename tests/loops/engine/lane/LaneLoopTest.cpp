#include "loops/engine/lane/Lane.h"
#include "loops/engine/lane/OfflineLaneRender.h"
#include "loops/engine/lane/WaveformPeaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace deze::loops
{
namespace
{
constexpr double kHalfPi = 1.5707963267948966;

// Left is a distinct positive value per sample, right its negative.
float valueAt (int i)
{
    return 0.1f + 0.0005f * (float) i;
}

void fillRamp (Lane& lane, int samples, int channels = 2)
{
    lane.audio.setSize (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        lane.audio.setSample (0, i, valueAt (i));
        if (channels > 1)
            lane.audio.setSample (1, i, -valueAt (i));
    }
}

float readLeft (const Lane& lane, int start, int end, double phase, bool looping, bool reverse)
{
    float l = 99.0f, r = 99.0f;
    lane.readLoopFrame (start, end, phase, looping, reverse, l, r);
    EXPECT_FLOAT_EQ (r, -l) << "phase " << phase;
    return l;
}
} // namespace

// A ramp never meets at its wrap, so its seams are crossfaded: with the samples around the
// region, or past the buffer's ends with its predicted continuation (a ramp continues as a
// ramp); where a quiet end runs into a loud start, only the end fades.
TEST (LaneReadLoopFrame, SeamCrossfadesWithTheSoundAroundTheRegion)
{
    Lane lane;
    lane.audioSampleRate = 48000.0; // a seam blend of 96 samples
    fillRamp (lane, 1000);
    lane.refreshSeamEdges();
    const auto cosine = [] (double x) { return (float) std::cos (x * kHalfPi); };
    const auto sine = [] (double x) { return (float) std::sin (x * kHalfPi); };
    constexpr float exact = 1e-6f, predicted = 2e-4f;

    const struct
    {
        const char* what;
        int start, end;
        double phase;
        bool looping, reverse;
        float expected, tolerance;
    } cases[] = {
        // Whole forward buffer: its continuation past both ends is predicted.
        {"whole middle", 0, 1000, 500.7, true, false, valueAt (500), exact},
        {"whole before zone", 0, 1000, 903.0, true, false, valueAt (903), exact},
        {"whole zone start", 0, 1000, 904.0, true, false, valueAt (904), exact},
        {"whole last", 0, 1000, 999.0, true, false,
         cosine (95.0 / 192.0) * valueAt (999) + sine (95.0 / 192.0) * valueAt (-1), predicted},
        {"whole first", 0, 1000, 0.0, true, false, sine (0.5) * valueAt (0) + cosine (0.5) * valueAt (1000), predicted},
        // Partial forward region 200..800: equal-power blend 96 samples either side.
        {"partial end", 200, 800, 599.0, true, false,
         cosine (95.0 / 192.0) * valueAt (799) + sine (95.0 / 192.0) * valueAt (199), exact},
        {"partial end zone start", 200, 800, 504.0, true, false, valueAt (704) + 0.0f * valueAt (104), exact},
        {"partial start", 200, 800, 0.0, true, false, sine (0.5) * valueAt (200) + cosine (0.5) * valueAt (800), exact},
        {"partial start zone end", 200, 800, 95.0, true, false,
         sine (95.0 / 192.0 + 0.5) * valueAt (295) + cosine (95.0 / 192.0 + 0.5) * valueAt (895), exact},
        {"partial past zones", 200, 800, 96.0, true, false, valueAt (296), exact},
        // A region starting at the buffer's start: the sound before it is predicted.
        {"head region end", 0, 800, 799.0, true, false,
         cosine (95.0 / 192.0) * valueAt (799) + sine (95.0 / 192.0) * valueAt (-1), predicted},
        // Wrapping phases.
        {"wraps forward", 200, 800, 700.0, true, false, valueAt (300), exact},
        {"wraps backward", 200, 800, -500.0, true, false, valueAt (300), exact},
        // Reverse whole buffer: it ends quietly (the ramp's low start) before its loud start,
        // like a pause before a hit: the end fades out, the start stays as it is.
        {"reverse first", 0, 1000, 0.0, true, true, valueAt (999), exact},
        {"reverse in zone", 0, 1000, 48.0, true, true, valueAt (951), exact},
        {"reverse end fading", 0, 1000, 951.0, true, true, cosine (48.0 / 96.0) * valueAt (48), exact},
        {"reverse last", 0, 1000, 999.0, true, true, 0.0f, exact},
        // Reverse partial region: its partners lie in the buffer.
        {"reverse partial end", 200, 800, 599.0, true, true,
         cosine (95.0 / 192.0) * valueAt (200) + sine (95.0 / 192.0) * valueAt (800), exact},
        {"reverse partial start", 200, 800, 0.0, true, true, sine (0.5) * valueAt (799) + cosine (0.5) * valueAt (199),
         exact},
        // Not looping: no blending, silence outside the region.
        {"once last", 200, 800, 599.0, false, false, valueAt (799), exact},
        {"once past end", 200, 800, 600.0, false, false, 0.0f, exact},
        {"once before start", 200, 800, -0.5, false, false, 0.0f, exact},
        // Regions under 400 samples are read without a crossfade.
        {"short region", 200, 599, 398.0, true, false, valueAt (598), exact},
        // Empty regions are silent.
        {"empty region", 500, 500, 0.0, true, false, 0.0f, exact},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (readLeft (lane, c.start, c.end, c.phase, c.looping, c.reverse), c.expected, c.tolerance) << c.what;
}

// The seam blend lasts 2 ms at the lane sound's rate: 88 samples at 44.1 kHz, 96 at 48 kHz,
// 384 at 192 kHz. A region of a ramp (whose ends never meet) is read as it stands just outside
// that reach and blended from its first sample inside, on both sides of the wrap; a region
// shorter than about four reaches is read as it stands.
TEST (LaneReadLoopFrame, SeamBlendLastsTheSameTimeAtEveryRate)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        const int reach = loopSeamSamplesAt (rate);
        EXPECT_EQ (reach, (int) std::lround (96.0 * rate / 48000.0)) << rate;
        Lane lane;
        lane.audioSampleRate = rate;
        fillRamp (lane, 20 * reach);
        lane.refreshSeamEdges();
        const int start = 5 * reach, end = 15 * reach, len = end - start;
        const double angle = (reach - 1.0) / (2.0 * reach) * kHalfPi;
        const struct
        {
            const char* what;
            double phase;
            float expected;
        } cases[] = {
            {"before the end zone", len - reach - 1.0, valueAt (end - reach - 1)},
            {"end zone start", len - (double) reach, valueAt (end - reach)},
            {"last", len - 1.0,
             (float) (std::cos (angle) * valueAt (end - 1) + std::sin (angle) * valueAt (start - 1))},
            {"start zone end", reach - 1.0,
             (float) (std::sin (angle + kHalfPi / 2) * valueAt (start + reach - 1) +
                      std::cos (angle + kHalfPi / 2) * valueAt (end + reach - 1))},
            {"past the start zone", (double) reach, valueAt (start + reach)},
        };
        for (const auto& c : cases)
            EXPECT_NEAR (readLeft (lane, start, end, c.phase, true, false), c.expected, 1e-6f)
                << rate << " Hz, " << c.what;
        // Two zones and a little more: too short to blend.
        EXPECT_EQ (readLeft (lane, start, start + 3 * reach, 3.0 * reach - 1.0, true, false),
                   valueAt (start + 3 * reach - 1))
            << rate << " Hz";
    }
}

namespace
{
// A steady 441 Hz sine at 44.1 kHz (100 samples a period) starting at `phaseDegrees`, or
// noise: white, or smoothed by two one-pole low-passes (so its wrap is a step).
juce::AudioBuffer<float> seamMaterial (const char* kind, int samples, double phaseDegrees = 0.0)
{
    juce::AudioBuffer<float> audio (2, samples);
    juce::Random random (5);
    double a = 0.0, b = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        float x = 0.0f;
        if (std::string (kind) == "sine")
            x = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * (i / 100.0 + phaseDegrees / 360.0));
        else if (std::string (kind) == "noise")
            x = 0.4f * (2.0f * random.nextFloat() - 1.0f);
        else
        {
            a += 0.05 * (2.0 * random.nextFloat() - 1.0 - a);
            b += 0.05 * (a - b);
            x = (float) (0.3 + 4.0 * b); // over an offset, so both ends sound
        }
        audio.setSample (0, i, x);
        audio.setSample (1, i, -x);
    }
    return audio;
}

// Frames of `passes` passes through a region from its start, as playback reads them.
std::vector<float> playRegion (const Lane& lane, int start, int end, bool reverse, int passes)
{
    const int count = passes * (end - start);
    std::vector<float> left ((size_t) count), right ((size_t) count);
    readLoopFramesFrom (lane.audio, start, end, 0.0, count, true, reverse, left.data(), right.data(),
                        lane.seamEdgesForAudio());
    return left;
}
} // namespace

// A region whose end already runs into its start plays through its wrap untouched: a sine
// cut at whole periods and white noise, whole buffers and regions inside one, either way.
TEST (LaneReadLoopFrame, RegionThatMeetsAtItsWrapIsReadAsItStands)
{
    for (const char* kind : {"sine", "noise"})
        for (const auto& [start, end] : {std::pair<int, int>{0, 4000}, {1000, 3000}})
            for (const bool reverse : {false, true})
            {
                Lane lane;
                lane.audio = seamMaterial (kind, 4000);
                lane.refreshSeamEdges();
                const auto heard = playRegion (lane, start, end, reverse, 2);
                const int len = end - start;
                for (int i = 0; i < (int) heard.size(); ++i)
                {
                    const int c = i % len;
                    const float source = lane.audio.getSample (0, reverse ? end - 1 - c : start + c);
                    ASSERT_EQ (heard[(size_t) i], source)
                        << kind << " " << start << ".." << end << (reverse ? " reverse" : "") << " frame " << i;
                }
            }
}

// A region whose ends do not meet (a sine a quarter period past whole periods, noise
// smoothed so its wrap is a step) crossfades through its wrap: no click and, for the sine,
// no gap (the level holds). The second difference around the wrap stays within 2.5 times
// its largest value elsewhere (the blend's gains start and end turning at 0.8 % a sample,
// which adds about half again to a sine's); a jump at the wrap makes it hundreds of times
// larger.
TEST (LaneReadLoopFrame, SeamThatDoesNotMeetPlaysThroughWithoutClickOrGap)
{
    for (const char* kind : {"sine", "smooth noise"})
        for (const auto& [start, end] : {std::pair<int, int>{0, 4025}, {1000, 3025}, {0, 3025}})
            for (const bool reverse : {false, true})
            {
                SCOPED_TRACE (testing::Message() << kind << " " << start << ".." << end << (reverse ? " reverse" : ""));
                Lane lane;
                lane.audio = seamMaterial (kind, 4025);
                lane.refreshSeamEdges();
                ASSERT_EQ (loopSeamKind (lane.audio, start, end, reverse), LoopSeam::blend);
                const int len = end - start;
                const auto heard = playRegion (lane, start, end, reverse, 3);

                double seamStep = 0.0, awayStep = 0.0, seamLevel = 1.0e9, awayLevel = 0.0;
                for (int i = 1; i + 1 < (int) heard.size(); ++i)
                {
                    const double d2 =
                        std::abs (heard[(size_t) i - 1] - 2.0 * heard[(size_t) i] + heard[(size_t) i + 1]);
                    const int fromWrap = std::min (i % len, len - i % len);
                    (fromWrap < 150 ? seamStep : awayStep) = std::max (fromWrap < 150 ? seamStep : awayStep, d2);
                }
                for (int i = len - 150; i + 50 < 2 * len + 150; i += 25)
                {
                    double sum = 0.0;
                    for (int k = i; k < i + 50; ++k)
                        sum += (double) heard[(size_t) k] * heard[(size_t) k];
                    const double level = std::sqrt (sum / 50);
                    const int fromWrap = std::min ((i + 25) % len, len - (i + 25) % len);
                    if (fromWrap < 100)
                        seamLevel = std::min (seamLevel, level);
                    else
                        awayLevel = std::max (awayLevel, level);
                }
                EXPECT_LE (seamStep, 2.5 * awayStep);
                if (std::string (kind) == "sine")
                {
                    EXPECT_GT (seamLevel, 0.8 * awayLevel);
                }
            }
}

TEST (LaneReadLoopFrame, SeamIsContinuousAndMonoFeedsBothSides)
{
    // The blend on both sides of the wrap uses the same pair of gains, so a steady level
    // reads the same just before and just after the seam.
    Lane lane;
    lane.audio.setSize (1, 2000);
    for (int i = 0; i < 2000; ++i)
        lane.audio.setSample (0, i, 0.5f);
    float l = 0.0f, r = 0.0f;
    lane.readLoopFrame (500, 1500, 999.0, true, false, l, r);
    const float endOfLoop = l;
    lane.readLoopFrame (500, 1500, 1000.0, true, false, l, r);
    EXPECT_NEAR (endOfLoop, l, 0.006f); // the wrap lands where the end left off
    EXPECT_EQ (l, r);

    Lane empty;
    empty.readLoopFrame (0, 100, 5.0, true, false, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}

TEST (WaveformPeaks, PointCountClampsAndNormalises)
{
    juce::AudioBuffer<float> sound (2, 10000);
    sound.clear();
    sound.setSample (1, 2500, -0.5f); // the loudest sample, in the right channel
    sound.setSample (0, 7500, 0.25f);

    EXPECT_EQ (computePeakPoints (sound, 5).size(), 10);
    EXPECT_EQ (computePeakPoints (sound, 5000).size(), 1000);

    const auto points = computePeakPoints (sound, 4);
    ASSERT_EQ (points.size(), 10);
    EXPECT_EQ (points[2], 1.0f); // samples 2000..2999
    EXPECT_EQ (points[7], 0.5f);
    EXPECT_EQ (points[0], 0.0f);

    // Silence is not blown up by normalising.
    juce::AudioBuffer<float> quiet (1, 500);
    quiet.clear();
    quiet.setSample (0, 3, 0.00005f);
    const auto quietPoints = computePeakPoints (quiet, 100);
    ASSERT_EQ (quietPoints.size(), 100);
    EXPECT_FLOAT_EQ (quietPoints[0], 0.00005f);

    // Fewer samples than points: every point still covers one sample.
    juce::AudioBuffer<float> few (1, 3);
    few.clear();
    few.setSample (0, 2, 1.0f);
    const auto fewPoints = computePeakPoints (few, 10);
    ASSERT_EQ (fewPoints.size(), 10);
    EXPECT_EQ (fewPoints[9], 1.0f);
    EXPECT_TRUE (computePeakPoints (juce::AudioBuffer<float>(), 10).isEmpty());
}
} // namespace deze::loops

namespace deze::loops
{
TEST (LaneDescribeLoop, LoopFactsForTheAudition)
{
    Lane lane;
    double beats = 0.0, length = 0.0, bpm = -1.0;
    lane.describeLoop (true, 120.0, beats, length, bpm); // empty
    EXPECT_EQ (beats, 4.0);
    EXPECT_EQ (length, 0.0);
    EXPECT_EQ (bpm, 0.0);

    lane.audio.setSize (2, 100000);
    lane.loopBeats = 8.0;
    lane.loopLengthSamples = 88200.0;
    lane.inferredBpm = 0.0;
    lane.taggedBeats = 0.5;
    lane.taggedBpm = 97.0;

    const struct
    {
        bool smart;
        double reference, loopLength, loopBeats;
        bool oneShot;
        double expectedBeats, expectedLength, expectedBpm;
    } cases[] = {
        {true, 128.0, 88200.0, 8.0, false, 8.0, 88200.0, 128.0},   // no tempo: the reference
        {true, 10.0, 88200.0, 8.0, false, 8.0, 88200.0, 120.0},    // nor a reference: 120
        {true, 128.0, 200000.0, 0.5, false, 4.0, 100000.0, 128.0}, // implausible analysis
        {true, 128.0, 900.0, 8.0, false, 8.0, 100000.0, 128.0},
        {false, 128.0, 88200.0, 8.0, false, 1.0, 100000.0, 97.0}, // tagged facts, at least 1 beat
        {true, 128.0, 88200.0, 8.0, true, 4.0, 100000.0, 0.0},    // one-shot
    };
    for (const auto& c : cases)
    {
        lane.loopLengthSamples = c.loopLength;
        lane.loopBeats = c.loopBeats;
        lane.isOneShot = c.oneShot;
        lane.describeLoop (c.smart, c.reference, beats, length, bpm);
        EXPECT_EQ (beats, c.expectedBeats);
        EXPECT_EQ (length, c.expectedLength);
        EXPECT_EQ (bpm, c.expectedBpm);
    }
    lane.isOneShot = false;
    lane.inferredBpm = 131.0;
    lane.loopLengthSamples = 88200.0;
    lane.describeLoop (true, 128.0, beats, length, bpm);
    EXPECT_EQ (bpm, 131.0);
}

// Runs of frames are read in one go where nothing blends or wraps; every frame must still be
// exactly what the frame reader gives, across seams, wraps, clamped and silent positions.
TEST (LaneLoop, BlockReadsGiveExactlyWhatFrameReadsGive)
{
    struct Case
    {
        int channels, samples, start, end;
        bool looping, reverse;
        double first;
        int count;
    };
    const Case cases[] = {
        {2, 4000, 0, 4000, true, false, -300.0, 9000},     // whole buffer, both seams, wraps
        {2, 4000, 500, 3500, true, false, 2800.0, 2000},   // partial region across its seam
        {2, 4000, 500, 3500, true, true, 10.0, 4000},      // reverse
        {2, 4000, 500, 3500, false, false, -50.0, 3200},   // one-shot: silence outside
        {2, 4000, 3900, 4200, true, false, 0.0, 1000},     // short region reaching past the buffer
        {1, 3000, 0, 3000, true, false, 100.0, 500},       // mono
        {2, 4000, 0, 4000, true, false, 1234.5, 700},      // fractional phases: frame by frame
        {2, 4000, 0, 4000, true, false, std::nan (""), 5}, // no position
    };
    for (const auto& c : cases)
    {
        Lane lane;
        fillRamp (lane, c.samples, c.channels);
        std::vector<float> blockLeft ((size_t) c.count, 9.0f), blockRight ((size_t) c.count, 9.0f);
        readLoopFramesFrom (lane.audio, c.start, c.end, c.first, c.count, c.looping, c.reverse, blockLeft.data(),
                            blockRight.data());
        for (int i = 0; i < c.count; ++i)
        {
            float l = 0.0f, r = 0.0f;
            readLoopFrameFrom (lane.audio, c.start, c.end, c.first + i, c.looping, c.reverse, l, r);
            ASSERT_EQ (l, blockLeft[(size_t) i]) << "region " << c.start << ".." << c.end << " frame " << i;
            ASSERT_EQ (r, blockRight[(size_t) i]) << "region " << c.start << ".." << c.end << " frame " << i;
        }
    }
}
} // namespace deze::loops

namespace deze::loops
{
// An offline render of a lane a hair off its own tempo reads between the samples too: a
// 1 kHz sine loop at rates 0.99917 .. 1.0005 comes out as a clean sine at the new speed.
TEST (LaneLoop, OfflineRenderAHairOffTheLoopTempoReadsBetweenSamples)
{
    constexpr double rate = 44100.0, pi = 3.141592653589793;
    LaneRenderCopy copy;
    copy.audio.setSize (2, 88200); // 2000 whole periods
    for (int i = 0; i < 88200; ++i)
        for (int ch = 0; ch < 2; ++ch)
            copy.audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * pi * 1000.0 * i / rate));
    computeLoopSeamEdges (copy.audio, copy.seamEdges);

    for (const double playbackRate : {120.03 / 120.0, 120.06 / 120.0, 119.9 / 120.0})
    {
        PlaybackGeometry g;
        g.startSample = 0;
        g.endSample = g.sourceLength = g.regionLength = 88200;
        g.rate = playbackRate;
        juce::AudioBuffer<float> out (2, 110000);
        out.clear();
        renderLaneCopy (copy, g, rate, out, out.getNumSamples());

        // Least-squares sine at the new frequency over 2.4 s across the wrap.
        const double hz = 1000.0 * playbackRate;
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
        for (int i = 4000; i < 110000; ++i)
        {
            const double s = std::sin (2.0 * pi * hz * i / rate), c = std::cos (2.0 * pi * hz * i / rate);
            ss += s * s, sc += s * c, cc += c * c, xs += out.getSample (0, i) * s, xc += out.getSample (0, i) * c;
        }
        const double det = ss * cc - sc * sc;
        const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        double residual = 0.0;
        for (int i = 4000; i < 110000; ++i)
        {
            const double e = out.getSample (0, i) - a * std::sin (2.0 * pi * hz * i / rate) -
                             b * std::cos (2.0 * pi * hz * i / rate);
            residual += e * e;
        }
        const double level = std::sqrt ((a * a + b * b) / 2.0);
        EXPECT_GT (level, 0.2) << playbackRate;
        EXPECT_LT (20.0 * std::log10 (std::sqrt (residual / 106000.0) / level), -80.0) << playbackRate;
    }
}
} // namespace deze::loops
