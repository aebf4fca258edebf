#include "loops/engine/strip/SvfSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace deze::loops
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

using Process = std::function<void (SvfSection&, float&, float&)>;

/** Measured gain in dB of a section at a frequency: a sine is run until the filter has
    settled, then correlated over a whole number of periods. */
double measuredGainDb (const Process& process, double frequency)
{
    SvfSection section;
    const int settle = (int) kRate;
    const int periods = std::max (20, (int) (frequency / 2.0));
    const int length = (int) std::lround (periods * kRate / frequency);
    std::complex<double> sum (0.0, 0.0);
    for (int n = 0; n < settle + length; ++n)
    {
        const double phase = 2.0 * kPi * frequency * n / kRate;
        float l = (float) std::sin (phase), r = l;
        process (section, l, r);
        EXPECT_EQ (l, r);
        if (n >= settle)
            sum += (double) l * std::complex<double> (std::sin (phase), std::cos (phase));
    }
    const double amplitude = 2.0 * std::abs (sum) / length;
    return 20.0 * std::log10 (amplitude);
}

/** Analog prototypes evaluated at the prewarped frequency (the bilinear mapping). */
std::complex<double> prototypeS (double frequency, double corner)
{
    return {0.0, std::tan (kPi * frequency / kRate) / std::tan (kPi * corner / kRate)};
}

double db (std::complex<double> h)
{
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (SvfSection, PassFiltersMatchTheirAnalogPrototypes)
{
    const double q = 0.70710678;
    for (double corner : {100.0, 1000.0, 8000.0})
    {
        for (double ratio : {0.25, 0.5, 1.0, 2.0, 4.0})
        {
            const double f = corner * ratio;
            const auto s = prototypeS (f, corner);
            const auto denominator = s * s + s / q + 1.0;

            const double lp = measuredGainDb (
                [&] (SvfSection& sv, float& l, float& r) { sv.processLowpass (l, r, corner, q, kRate); }, f);
            EXPECT_NEAR (db (1.0 / denominator), lp, 0.01) << "low-pass " << corner << " at " << f;

            const double hp = measuredGainDb (
                [&] (SvfSection& sv, float& l, float& r) { sv.processHighpass (l, r, corner, q, kRate); }, f);
            EXPECT_NEAR (db (s * s / denominator), hp, 0.01) << "high-pass " << corner << " at " << f;
        }
    }
    // At the corner a Butterworth section is 3 dB down.
    EXPECT_NEAR (-3.0103,
                 measuredGainDb ([] (SvfSection& sv, float& l, float& r)
                                 { sv.processLowpass (l, r, 1000.0, 0.70710678, kRate); },
                                 1000.0),
                 0.01);
}

TEST (SvfSection, ShelvesMatchTheirAnalogPrototypes)
{
    // Shelving prototypes with A = 10^(gain/40) and Q = 1/sqrt 2:
    //   low:  A (s^2 + sqrt(A)/Q s + A) / (A s^2 + sqrt(A)/Q s + 1)
    //   high: A (A s^2 + sqrt(A)/Q s + 1) / (s^2 + sqrt(A)/Q s + A)
    const double invQ = std::sqrt (2.0);
    for (float gainDb : {-12.0f, -3.0f, 6.0f, 12.0f})
    {
        const double a = std::pow (10.0, gainDb / 40.0);
        const double rootA = std::sqrt (a);
        for (double corner : {110.0, 6500.0})
        {
            for (double ratio : {0.125, 0.5, 1.0, 2.0, 3.0})
            {
                const double f = corner * ratio;
                const auto s = prototypeS (f, corner);
                const auto low = a * (s * s + rootA * invQ * s + a) / (a * s * s + rootA * invQ * s + 1.0);
                const auto high = a * (a * s * s + rootA * invQ * s + 1.0) / (s * s + rootA * invQ * s + a);

                const double lowMeasured = measuredGainDb (
                    [&] (SvfSection& sv, float& l, float& r) { sv.processLowShelf (l, r, corner, gainDb, kRate); }, f);
                EXPECT_NEAR (db (low), lowMeasured, 0.01) << "low shelf " << gainDb << " dB at " << f;
                const double highMeasured = measuredGainDb (
                    [&] (SvfSection& sv, float& l, float& r) { sv.processHighShelf (l, r, corner, gainDb, kRate); }, f);
                EXPECT_NEAR (db (high), highMeasured, 0.01) << "high shelf " << gainDb << " dB at " << f;
            }
        }
    }
}

TEST (SvfSection, CoefficientsFollowTheirLimitsAndCache)
{
    SvfSection section;
    float l = 0.0f, r = 0.0f;

    section.processLowpass (l, r, 30000.0, 0.01, 44100.0);
    EXPECT_DOUBLE_EQ (0.45 * 44100.0, section.cachedFrequency);
    EXPECT_DOUBLE_EQ (0.1, section.cachedQ);
    section.processHighpass (l, r, 5.0, 1.0, 44100.0);
    EXPECT_DOUBLE_EQ (15.0, section.cachedFrequency);
    EXPECT_EQ (SvfSection::highpass, section.mode);

    // A move within the tolerance keeps the cached coefficients.
    const double g = section.g;
    section.processHighpass (l, r, 15.00005, 1.0, 44100.0);
    EXPECT_EQ (g, section.g);
    section.processHighpass (l, r, 15.001, 1.0, 44100.0);
    EXPECT_NE (g, section.g);

    section.processLowShelf (l, r, 5.0, 30.0f, 4000.0); // a rate of 8000 or less is 44100
    EXPECT_DOUBLE_EQ (20.0, section.cachedFrequency);
    EXPECT_DOUBLE_EQ (18.0, section.cachedGainDb);
    EXPECT_DOUBLE_EQ (44100.0, section.cachedRate);
    section.processHighShelf (l, r, 40000.0, -30.0f, 48000.0);
    EXPECT_DOUBLE_EQ (0.42 * 48000.0, section.cachedFrequency);
    EXPECT_DOUBLE_EQ (-18.0, section.cachedGainDb);
}

TEST (SvfSection, BadSamplesNeverReachTheMemories)
{
    SvfSection section;
    const float bad[] = {std::nanf (""), INFINITY, -INFINITY, 1.0e-21f};
    for (float x : bad)
    {
        float l = x, r = 0.5f;
        section.processLowpass (l, r, 1000.0, 0.7, 48000.0);
        EXPECT_EQ (0.0f, l);
        EXPECT_TRUE (std::isfinite (r));
        EXPECT_TRUE (std::isfinite (section.ic1Left) && std::isfinite (section.ic2Left));
    }
    // Decaying memories are flushed rather than left as denormals.
    for (int i = 0; i < 200000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        section.processLowpass (l, r, 1000.0, 0.7, 48000.0);
    }
    EXPECT_EQ (0.0, section.ic1Right);
    EXPECT_EQ (0.0, section.ic2Right);
}

// The filters of a lane strip run side by side frame by frame; each frame must get exactly
// the bits that running every section's block form over the block in turn gives, for any
// set of engaged sections, through settling, loud, tiny and bad samples and a control change.
TEST (SvfSection, SeriesGivesExactlyWhatEachBlockFormInTurnGives)
{
    constexpr int frames = 3000;
    std::vector<float> left (frames), right (frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = (float) (0.8 * std::sin (2.0 * kPi * 97.0 * i / kRate) + 0.3 * std::sin (i * 1.37));
        right[(size_t) i] = (float) (0.5 * std::sin (2.0 * kPi * 5003.0 * i / kRate + 1.0));
    }
    left[100] = std::numeric_limits<float>::quiet_NaN();
    right[101] = std::numeric_limits<float>::infinity();
    left[102] = 1.0e-25f;
    right[200] = -30.0f;
    for (int i = 2000; i < 2400; ++i)
        left[(size_t) i] = right[(size_t) i] = 0.0f; // the memories decay towards the flush

    // Bits 0..3: high-pass, low-pass, low shelf, high shelf.
    for (int engaged = 0; engaged < 16; ++engaged)
    {
        SvfSection reference[4], series[4];
        auto l1 = left, r1 = right, l2 = left, r2 = right;
        for (int start = 0, block = 0; start < frames; start += 512, ++block)
        {
            const int n = std::min (512, frames - start);
            const double cutoff = block < 3 ? 180.0 : 260.0; // a control change on the way
            const float shelfDb = block < 3 ? 4.5f : -7.0f;
            if (engaged & 1)
                reference[0].processHighpassBlock (&l1[(size_t) start], &r1[(size_t) start], n, cutoff, 0.7071, kRate);
            if (engaged & 2)
                reference[1].processLowpassBlock (&l1[(size_t) start], &r1[(size_t) start], n, cutoff * 20.0, 0.7071,
                                                  kRate);
            if (engaged & 4)
                reference[2].processLowShelfBlock (&l1[(size_t) start], &r1[(size_t) start], n, 110.0, shelfDb, kRate);
            if (engaged & 8)
                reference[3].processHighShelfBlock (&l1[(size_t) start], &r1[(size_t) start], n, 6500.0, -shelfDb,
                                                    kRate);

            SvfSection* sections[4];
            int count = 0;
            if (engaged & 1)
            {
                series[0].prepareHighpass (cutoff, 0.7071, kRate);
                sections[count++] = &series[0];
            }
            if (engaged & 2)
            {
                series[1].prepareLowpass (cutoff * 20.0, 0.7071, kRate);
                sections[count++] = &series[1];
            }
            if (engaged & 4)
            {
                series[2].prepareLowShelf (110.0, shelfDb, kRate);
                sections[count++] = &series[2];
            }
            if (engaged & 8)
            {
                series[3].prepareHighShelf (6500.0, -shelfDb, kRate);
                sections[count++] = &series[3];
            }
            SvfSection::processSeries (sections, count, &l2[(size_t) start], &r2[(size_t) start], n);
        }
        for (int i = 0; i < frames; ++i)
        {
            // Bit patterns, so that a NaN or a zero of the other sign would count as a difference.
            ASSERT_EQ (bitsOf (l1[(size_t) i]), bitsOf (l2[(size_t) i])) << "sections " << engaged << " frame " << i;
            ASSERT_EQ (bitsOf (r1[(size_t) i]), bitsOf (r2[(size_t) i])) << "sections " << engaged << " frame " << i;
        }
        for (int s = 0; s < 4; ++s)
        {
            EXPECT_EQ (reference[s].ic1Left, series[s].ic1Left);
            EXPECT_EQ (reference[s].ic2Right, series[s].ic2Right);
        }
    }
}
} // namespace deze::loops
