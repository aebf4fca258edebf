// The stretcher at the ends of the playback-rate range (0.25 .. 4 source samples per output
// sample): clicks in digital silence and over a faint noise floor, driven as the lane
// renderers drive it (reset, prime, flush the latency, then blocks of any size), must each be
// heard where source time / rate puts them.

#include <gtest/gtest.h>

#include "loops/engine/stretch/TimeStretcher.h"
#include "tests/loops/engine/stretch/StretchTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace deze::loops;
using namespace deze::test::stretch;

namespace
{
constexpr double sampleRate = 48000.0;

/** Clicks on a grid of `spacing` samples from `first` on, every third one left out (so the
    silence before it is long enough for the stretcher's bypass even at four times speed): a
    2 ms burst of 3 kHz under a raised cosine, 0.5 peak. `floorLevel` > 0 adds white noise of
    that RMS everywhere. */
Stereo clickTrain (std::size_t length, std::size_t first, std::size_t spacing, float floorLevel)
{
    Stereo s{std::vector<float> (length, 0.0f), std::vector<float> (length, 0.0f)};
    if (floorLevel > 0.0f)
    {
        std::mt19937 generator (3);
        const float half = floorLevel * std::sqrt (3.0f); // uniform noise of that RMS
        std::uniform_real_distribution<float> noise (-half, half);
        for (std::size_t i = 0; i < length; ++i)
        {
            s.left[i] = noise (generator);
            s.right[i] = noise (generator);
        }
    }
    const auto burst = (std::size_t) std::lround (0.002 * sampleRate);
    for (std::size_t c = first, k = 0; c + burst < length; c += spacing, ++k)
        if (k % 3 != 2)
            for (std::size_t i = 0; i < burst; ++i)
            {
                const double envelope = std::sin (3.141592653589793 * ((double) i + 0.5) / (double) burst);
                const auto v =
                    (float) (0.5 * envelope * envelope * std::sin (twoPi * 3000.0 * (double) i / sampleRate));
                s.left[c + i] += v;
                s.right[c + i] += v;
            }
    return s;
}

double burstCentre()
{
    return ((double) std::lround (0.002 * sampleRate) - 1.0) / 2.0;
}

/** Renders `outputLength` samples from source position `start` at `rate`, as the lane
    renderers do: reset, prime with the history before `start`, flush the stretcher's delay
    (discarded), then calls of `blockSize` output samples, each fed the whole source samples
    that its stretch of the phase covers. Output sample j then plays source start + j x rate. */
Stereo renderAtRate (TimeStretcher& stretcher, const Stereo& source, std::size_t start, double rate, int blockSize,
                     int outputLength)
{
    stretcher.reset();
    const auto history = (std::size_t) (stretcher.blockLength() + stretcher.hopLength());
    const float* primer[] = {source.left.data() + start - history, source.right.data() + start - history};
    stretcher.prime (primer, (int) history, rate);

    const int latencyOut = stretcher.outputLatency() + (int) std::lround (stretcher.inputLatency() / rate);
    const int latencyIn = (int) std::lround (latencyOut * rate);
    std::vector<float> discardLeft ((std::size_t) latencyOut), discardRight ((std::size_t) latencyOut);
    const float* flush[] = {source.left.data() + start, source.right.data() + start};
    float* discard[] = {discardLeft.data(), discardRight.data()};
    stretcher.process (flush, latencyIn, discard, latencyOut);

    Stereo out{std::vector<float> ((std::size_t) outputLength), std::vector<float> ((std::size_t) outputLength)};
    double phase = (double) (start + (std::size_t) latencyIn);
    for (int done = 0; done < outputLength;)
    {
        const int n = std::min (blockSize, outputLength - done);
        const double next = phase + n * rate;
        const int needed = (int) (std::floor (next) - std::floor (phase));
        const auto from = (std::size_t) std::floor (phase);
        const float* in[] = {source.left.data() + from, source.right.data() + from};
        float* o[] = {out.left.data() + done, out.right.data() + done};
        stretcher.process (in, needed, o, n);
        phase = next;
        done += n;
    }
    return out;
}

struct ClickTiming
{
    int expected = 0, heard = 0;
    double worstMs = 0.0;
    std::string worstAt;
};

/** Times every click of the train (clickTrain) that falls inside the output: the energy
    centre of the output within 0.45 of the output spacing of where it belongs. A click whose
    window peaks below `heardLevel` is lost. */
ClickTiming timeClicks (const std::vector<float>& out, std::size_t start, std::size_t first, std::size_t spacing,
                        double rate, float heardLevel)
{
    ClickTiming timing;
    const double halfWindow = 0.45 * (double) spacing / rate;
    for (std::size_t c = first, k = 0; c > start; c += spacing, ++k)
    {
        if (k % 3 == 2)
            continue;
        const double at = ((double) (c - start) + burstCentre()) / rate;
        if (at + halfWindow >= (double) out.size())
            break;
        if (at - halfWindow < 0.0)
            continue;
        ++timing.expected;
        double energy = 0.0, moment = 0.0;
        float peak = 0.0f;
        for (auto i = (std::size_t) std::ceil (at - halfWindow); i <= (std::size_t) std::floor (at + halfWindow); ++i)
        {
            const double x = out[i];
            energy += x * x;
            moment += x * x * (double) i;
            peak = std::max (peak, std::abs (out[i]));
        }
        if (peak < heardLevel)
        {
            timing.worstAt += " lost " + std::to_string (at / sampleRate);
            continue;
        }
        ++timing.heard;
        const double errorMs = (moment / energy - at) / sampleRate * 1000.0;
        if (std::abs (errorMs) > std::abs (timing.worstMs))
            timing.worstMs = errorMs;
    }
    return timing;
}

struct StretchSizes
{
    const char* name;
    int blockLength, hopLength;
    bool spread;
};

// The real-time (0.12 s / 0.03 s, spread) and pure-stretch offline (0.04 s / 0.01 s) sizes.
const StretchSizes sizes[] = {{"real-time", 5760, 1440, true}, {"offline", 1920, 480, false}};
} // namespace

TEST (TimeStretcherRates, ClicksStayOnTheirTimelineFromQuarterToOverThreeTimesSpeed)
{
    // Clicks half a second or more apart in the source, in digital silence (the stretcher
    // bypasses long silence) and over a -70 dB noise floor (it never does), played at rates
    // from 0.25 to 3.3 in blocks of 32 to 4096 samples: every click is heard, within 1 ms of
    // its time. Below 0.5 the stretch is above 2, where blocks without a transient spread
    // their phases at random; above 2 the analyses lie more than two hops apart.
    const double rates[] = {0.25, 0.375, 0.417, 0.496, 0.6, 1.6, 2.33, 2.82, 3.3};
    const int blockSizes[] = {32, 64, 256, 1000, 2048, 4096};
    const std::size_t spacing = 24000, first = 30011, start = 24000;
    for (const float floorLevel : {0.0f, 3.16e-4f})
    {
        for (const auto& s : sizes)
        {
            for (const double rate : rates)
            {
                const int length = (int) ((double) (first - start + 6 * spacing + spacing / 2) / rate);
                const auto sourceLength = start + (std::size_t) (rate * length) + 60000;
                const auto source = clickTrain (sourceLength, first, spacing, floorLevel);
                for (const int blockSize : blockSizes)
                {
                    TimeStretcher stretcher;
                    stretcher.seedRandom (17);
                    stretcher.configure (s.blockLength, s.hopLength, s.spread);
                    const auto out = renderAtRate (stretcher, source, start, rate, blockSize, length);
                    const auto timing = timeClicks (out.left, start, first, spacing, rate, 0.02f);
                    const auto label = std::string (s.name) + " floor " + std::to_string (floorLevel) + " rate " +
                                       std::to_string (rate) + " block " + std::to_string (blockSize);
                    EXPECT_GE (timing.expected, 4) << label;
                    EXPECT_EQ (timing.heard, timing.expected) << label << timing.worstAt;
                    EXPECT_LT (std::abs (timing.worstMs), 1.0) << label;
                }
            }
        }
    }
}

TEST (TimeStretcherRates, EqualHitsComeOutEqualWhenSpedUpTwoToThreeTimes)
{
    // The same 30 ms burst of decaying noise every 21173 source samples (a spacing that walks
    // each hit across the gaps between the analyses) at rates 2 to 2.83, where the analyses
    // lie two to three output hops apart, through the real-time sizes (a lane's live
    // playback): the hits stay within 0.75 dB of each other wherever they fall between two
    // analyses (measured up to 0.55 dB). Before, 1.4 to 2.2 dB apart: the analysis that saw a
    // hit first, with its tail still beyond the window, placed it a little apart from the
    // next, the two noisy copies partly cancelled, and a block holding only the tail was left
    // to the phase chains; the gain took the window weights at the hit's centre alone, where
    // over its 30 ms they change steeply. Played from the first hit's first sample, that hit
    // too (all within 0.36 dB): before, placed by its energy centre, the start of its attack
    // landed a few ms early, before the output began, and it came out 2 to 2.2 dB quieter.
    const std::size_t spacing = 21173, first = 30011, burst = 1440;
    std::vector<float> hit (burst);
    std::mt19937 generator (11);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (std::size_t i = 0; i < burst; ++i)
        hit[i] = noise (generator) * std::exp (-(float) i / 384.0f);
    const int hits = 12;
    const auto sourceLength = first + (std::size_t) hits * spacing + 80000;
    Stereo source{std::vector<float> (sourceLength, 0.0f), std::vector<float> (sourceLength, 0.0f)};
    for (int k = 0; k < hits; ++k)
        for (std::size_t i = 0; i < burst; ++i)
        {
            source.left[first + (std::size_t) k * spacing + i] = hit[i];
            source.right[first + (std::size_t) k * spacing + i] = 0.8f * hit[i];
        }
    const auto& s = sizes[0];
    for (const std::size_t start : {(std::size_t) 24000, first})
    {
        for (const double rate : {2.0, 2.2, 2.41, 2.6, 2.83})
        {
            TimeStretcher stretcher;
            stretcher.seedRandom (17);
            stretcher.configure (s.blockLength, s.hopLength, s.spread);
            const int length = (int) ((double) (first - start + (std::size_t) hits * spacing) / rate);
            const auto out = renderAtRate (stretcher, source, start, rate, 512, length);
            double quietest = 1.0e9, loudest = -1.0e9;
            for (int k = 0; k < hits; ++k)
            {
                const double at = (double) (first + (std::size_t) k * spacing - start) / rate;
                const auto from = (std::size_t) std::max (0.0, at - 0.4 * (double) spacing / rate);
                const auto to = std::min (out.size(), (std::size_t) (at + 0.4 * (double) spacing / rate));
                double energy = 0.0;
                for (auto i = from; i < to; ++i)
                    energy += (double) out.left[i] * out.left[i];
                const double level = 10.0 * std::log10 (energy + 1.0e-20);
                quietest = std::min (quietest, level);
                loudest = std::max (loudest, level);
            }
            EXPECT_LT (loudest - quietest, 0.75) << s.name << " from " << start << " rate " << rate << ": hits from "
                                                 << quietest << " to " << loudest << " dB";
        }
    }
}
