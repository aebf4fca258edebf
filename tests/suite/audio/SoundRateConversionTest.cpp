#include "suite/audio/SoundRateConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace deze
{
namespace
{
constexpr double pi = 3.141592653589793;

juce::AudioBuffer<float> tones (double rate, int length, std::initializer_list<double> frequencies)
{
    juce::AudioBuffer<float> b (1, length);
    b.clear();
    for (const double f : frequencies)
        for (int i = 0; i < length; ++i)
            b.addSample (0, i, (float) (0.45 * std::sin (2.0 * pi * f * i / rate)));
    return b;
}

// The level of `frequency` in `x` (a 4-term Blackman-Harris window over its middle, whose
// side lobes lie 92 dB down), in dB re a full-scale sine.
double levelDb (const juce::AudioBuffer<float>& x, double rate, double frequency)
{
    const int n = x.getNumSamples();
    const int from = n / 8, length = n - 2 * from;
    double re = 0.0, im = 0.0, weight = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = 2.0 * pi * i / (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        const double v = x.getSample (0, from + i) * w;
        re += v * std::cos (2.0 * pi * frequency * i / rate);
        im -= v * std::sin (2.0 * pi * frequency * i / rate);
        weight += w;
    }
    return 20.0 * std::log10 (2.0 * std::hypot (re, im) / weight + 1.0e-30);
}

double energy (const juce::AudioBuffer<float>& x)
{
    double sum = 0.0;
    for (int i = 0; i < x.getNumSamples(); ++i)
        sum += (double) x.getSample (0, i) * x.getSample (0, i);
    return sum;
}
} // namespace

// Going down, a tone above the new Nyquist (just above it, or far: 30 kHz from 96 kHz folds to
// 18 kHz at 48 kHz) is at least 60 dB below a 1 kHz tone heard beside it, and tones up to 0.9 of
// the lower Nyquist keep their level within 0.1 dB, going down and up.
TEST (SoundRateConversion, RemovesWhatWouldFoldAndKeepsThePassbandFlat)
{
    struct Case
    {
        double from, to;
    };
    for (const auto c : {Case{96000, 48000}, Case{192000, 48000}, Case{48000, 44100}, Case{88200, 48000},
                         Case{44100, 48000}, Case{48000, 192000}, Case{22050, 96000}})
    {
        SCOPED_TRACE (juce::String (c.from) + " Hz to " + juce::String (c.to) + " Hz");
        const double nyquist = std::min (c.from, c.to) / 2.0;
        const int length = (int) (c.from / 4);
        juce::AudioBuffer<float> out;
        if (c.to < c.from)
            for (const double above : {1.01 * c.to / 2.0, 1.25 * c.to / 2.0, 0.3125 * c.from})
            {
                if (above <= c.to / 2.0 || above >= c.from / 2.0)
                    continue;
                ASSERT_TRUE (convertSoundRate (tones (c.from, length, {1000.0, above}), c.from, c.to, out));
                const double alias = std::abs (c.to * std::round (above / c.to) - above); // where it would fold
                EXPECT_LT (levelDb (out, c.to, alias) - levelDb (out, c.to, 1000.0), -60.0) << above << " Hz";
            }
        for (const double kept : {1000.0, 0.5 * nyquist, 0.9 * nyquist})
        {
            ASSERT_TRUE (convertSoundRate (tones (c.from, length, {kept}), c.from, c.to, out));
            ASSERT_EQ (out.getNumSamples(), (int) std::ceil (length * c.to / c.from));
            EXPECT_NEAR (levelDb (out, c.to, kept), 20.0 * std::log10 (0.45), 0.1) << kept << " Hz";
        }
    }
}

// At exact 2:1 and 4:1 a one-sample click lands between converted samples on every phase but
// one: its energy stays the same whatever the phase, and it stays where it was (no delay).
TEST (SoundRateConversion, AClickKeepsItsEnergyAndPlaceAtEveryPhaseOfAnExactRatio)
{
    for (const int ratio : {2, 4})
    {
        std::vector<double> energies;
        for (int phase = 0; phase < ratio; ++phase)
        {
            juce::AudioBuffer<float> click (1, 4800 * ratio);
            click.clear();
            const int at = 2400 * ratio + phase;
            click.setSample (0, at, 1.0f);
            juce::AudioBuffer<float> out;
            ASSERT_TRUE (convertSoundRate (click, 48000.0 * ratio, 48000.0, out));
            energies.push_back (energy (out));
            int peak = 0;
            for (int i = 0; i < out.getNumSamples(); ++i)
                if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peak)))
                    peak = i;
            EXPECT_EQ (peak, (int) std::lround ((double) at / ratio - 0.01)) << ratio << ":1 phase " << phase;
        }
        const auto [low, high] = std::minmax_element (energies.begin(), energies.end());
        EXPECT_LT (10.0 * std::log10 (*high / *low), 0.5) << ratio << ":1";
        // It keeps the energy of the part of its band below the new Nyquist (a half or a quarter,
        // heard over samples twice or four times as long).
        EXPECT_NEAR (10.0 * std::log10 (*high * ratio * ratio), 0.0, 0.5) << ratio << ":1";
    }
}

// A conversion reads past the ends through the caller's extension (a loop's wrap) and can start
// before the first sample (what the start rings into); it reports progress as it goes and stops
// when cancelled.
TEST (SoundRateConversion, ReadsTheExtensionReportsProgressAndStopsWhenCancelled)
{
    // Ten whole periods read with their wrap: the converted loop is the same sine throughout.
    juce::AudioBuffer<float> loop (1, 1000), out;
    for (int i = 0; i < 1000; ++i)
        loop.setSample (0, i, (float) std::sin (2.0 * pi * 10.0 * i / 1000.0));
    SoundRateOptions wrap;
    wrap.step = 1000.0 / 911.0;
    wrap.length = 911;
    wrap.outside = [&] (int ch, juce::int64 index)
    { return loop.getSample (ch, (int) (((index % 1000) + 1000) % 1000)); };
    ASSERT_TRUE (convertSoundRate (loop, 48000.0, 44100.0, out, wrap));
    ASSERT_EQ (out.getNumSamples(), 911);
    for (const int k : {0, 1, 455, 909, 910})
        EXPECT_NEAR (out.getSample (0, k), std::sin (2.0 * pi * 10.0 * k / 911.0), 1.0e-3) << k;
    wrap.first = -3; // before the start: the end, as the wrap reads it
    wrap.length = 3;
    ASSERT_TRUE (convertSoundRate (loop, 48000.0, 44100.0, out, wrap));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR (out.getSample (0, k), std::sin (2.0 * pi * 10.0 * (k - 3) / 911.0), 1.0e-3) << k;

    const auto sound = tones (96000.0, 960000, {1000.0});
    std::vector<double> reported;
    SoundRateOptions watched;
    watched.progress = [&] (double done) { reported.push_back (done); };
    ASSERT_TRUE (convertSoundRate (sound, 96000.0, 48000.0, out, watched));
    ASSERT_GT (reported.size(), 10u);
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));
    EXPECT_EQ (reported.back(), 1.0);

    int asked = 0;
    watched.cancelled = [&] { return ++asked > 3; };
    reported.clear();
    EXPECT_FALSE (convertSoundRate (sound, 96000.0, 48000.0, out, watched));
    EXPECT_EQ (asked, 4);
    EXPECT_EQ (reported.size(), 3u);
}
} // namespace deze
