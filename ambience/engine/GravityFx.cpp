#include "ambience/engine/GravityFx.h"

#include "ambience/engine/AmbienceDspPairs.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <emmintrin.h>
#include <limits>

namespace deze::ambience
{
using namespace fxunit;

namespace
{
constexpr double inPhaseCoefficients[6]{0.082161158078, 0.502350993033, 0.810800490488,
                                        0.937695056084, 0.98070355678,  0.994962535002};
constexpr double quadratureCoefficients[6]{0.280636225172, 0.68447581426,  0.890321163544,
                                           0.965081465048, 0.989649151221, 0.998497229171};

} // namespace

void HilbertPair::process (double x, double& inPhase, double& quadrature) noexcept
{
    // Both chains at once, lane by lane the operations of a one-chain loop: each section's
    // output is c (x + out2) - in2, and one that is not finite or below 1e-25 in magnitude
    // becomes 0 (a NaN fails both comparisons). SSE2 intrinsics: the compiler's generic vectors
    // took the mask apart into scalar moves.
    const __m128d tiny = _mm_set1_pd (1.0e-25);
    const __m128d largest = _mm_set1_pd (std::numeric_limits<double>::max());
    const __m128d magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    __m128d value = _mm_set1_pd (x);
    for (size_t s = 0; s < sections.size(); ++s)
    {
        auto& section = sections[s];
        const __m128d coefficient = _mm_setr_pd (inPhaseCoefficients[s], quadratureCoefficients[s]);
        const __m128d in1 = (__m128d) section.in1, in2 = (__m128d) section.in2, out1 = (__m128d) section.out1;
        __m128d y = _mm_sub_pd (_mm_mul_pd (coefficient, _mm_add_pd (value, (__m128d) section.out2)), in2);
        const __m128d magnitude = _mm_and_pd (y, magnitudeBits);
        y = _mm_and_pd (y, _mm_and_pd (_mm_cmpge_pd (magnitude, tiny), _mm_cmple_pd (magnitude, largest)));
        section.in2 = (Double2) in1;
        section.in1 = (Double2) value;
        section.out2 = (Double2) out1;
        section.out1 = (Double2) y;
        value = y;
    }
    inPhase = _mm_cvtsd_f64 (value);
    quadrature = previousQuadrature;
    previousQuadrature = _mm_cvtsd_f64 (_mm_unpackhi_pd (value, value));
}

void HilbertPair::reset() noexcept
{
    *this = HilbertPair{};
}

void GravityFx::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    const auto length = (size_t) std::max (2048.0, std::ceil (0.03 * sampleRate));
    feedbackLineLeft.assign (length, 0.0f);
    feedbackLineRight.assign (length, 0.0f);
    reset();
}

void GravityFx::reset()
{
    hilbertLeft.reset();
    hilbertRight.reset();
    shiftPhaseLeft = shiftPhaseRight = doublePhaseLeft = doublePhaseRight = 0.0;
    std::fill (feedbackLineLeft.begin(), feedbackLineLeft.end(), 0.0f);
    std::fill (feedbackLineRight.begin(), feedbackLineRight.end(), 0.0f);
    writeIndex = 0;
    feedbackHighPass = subInputLowPass = subOutputLowPass = tone = SvfCoefficients{};
    subEnvelope = 0.0f;
    subHigh = false;
    octaveOne = octaveTwo = 1.0f;
    updateCountdown = 0;
    env = 0.0f;
}

forcedinline float GravityFx::processSample (float& left, float& right, const GravityParams& params)
{
    const double fs = sampleRate;
    const auto& coefficients = smoothing.at (fs, {0.004, 0.01, 0.08});
    if (!advanceEnvelope (env, params.enabled, coefficients[0]))
        return bypassedOutput;

    const int subOct = params.subOct;
    if (updateCountdown < 1)
    {
        updateCountdown = 16;
        tone.update (SvfCoefficients::lowpass, fs,
                     600.0 * std::pow (30.0, (double) std::clamp ((float) params.tone, 0.0f, 1.0f)), 0.72, 0.0);
        subInputLowPass.update (SvfCoefficients::lowpass, fs, 230.0, 0.7071, 0.0);
        subOutputLowPass.update (SvfCoefficients::lowpass, fs, subOct == 1 ? 110.0 : 145.0, 0.7071, 0.0);
        feedbackHighPass.update (SvfCoefficients::highpass, fs, 150.0, 0.7071, 0.0);
    }
    --updateCountdown;

    const float feedback = std::clamp ((float) params.feedback, 0.0f, 0.75f);
    const int length = (int) feedbackLineLeft.size();
    float fbLeft = 0.0f, fbRight = 0.0f;
    if (feedback > 0.001f && length > 0)
    {
        float readLeft = readCatmullRomCircular (feedbackLineLeft, writeIndex, 0.018 * fs);
        float readRight = readCatmullRomCircular (feedbackLineRight, writeIndex, 0.018 * fs);
        feedbackHighPass.processStereo (readLeft, readRight);
        float bentLeft = 1.15f * readLeft, bentRight = 1.15f * readRight;
        floatTanhPair (bentLeft, bentRight);
        fbLeft = bentLeft * feedback;
        fbRight = bentRight * feedback;
    }

    double iL = 0.0, qL = 0.0, iR = 0.0, qR = 0.0;
    hilbertLeft.process ((double) (left + fbLeft), iL, qL);
    hilbertRight.process ((double) (right + fbRight), iR, qR);

    const double shift = std::clamp ((double) (float) params.shiftHz, -250.0, 250.0);
    const double width = 25.0 * std::clamp ((double) (float) params.spread, 0.0, 1.0);
    const int mode = params.mode;
    const double shiftLeft = mode == 1 ? shift + width : shift - width;
    const double shiftRight = mode == 1 ? -(shift + width) : shift + width;

    shiftPhaseLeft = wrap (shiftPhaseLeft + shiftLeft / fs);
    shiftPhaseRight = wrap (shiftPhaseRight + shiftRight / fs);
    if (mode == 2)
    {
        doublePhaseLeft = wrap (doublePhaseLeft + 2.0 * shiftLeft / fs);
        doublePhaseRight = wrap (doublePhaseRight + 2.0 * shiftRight / fs);
    }
    // The sine and cosine of all four phases in one go (the second sideband's pair goes
    // unused outside mode 2).
    const double phases[4]{shiftPhaseLeft, shiftPhaseRight, doublePhaseLeft, doublePhaseRight};
    double sines[4], cosines[4];
    sinCosTwoPiFour (phases, sines, cosines);
    const auto sideband = [&sines, &cosines] (int k, double i, double q) { return cosines[k] * i - sines[k] * q; };
    double yL = sideband (0, iL, qL);
    double yR = sideband (1, iR, qR);
    if (mode == 2)
    {
        yL = 0.72 * yL + 0.34 * sideband (2, iL, qL);
        yR = 0.72 * yR + 0.34 * sideband (3, iR, qR);
    }

    auto wetLeft = (float) yL, wetRight = (float) yR;
    tone.processStereo (wetLeft, wetRight);
    if (length > 0)
    {
        float writeLeft = wetLeft, writeRight = wetRight;
        floatTanhPair (writeLeft, writeRight);
        feedbackLineLeft[(size_t) writeIndex] = flushState (writeLeft);
        feedbackLineRight[(size_t) writeIndex] = flushState (writeRight);
        writeIndex = (writeIndex + 1) % length;
    }

    const float sub = std::clamp ((float) params.sub, 0.0f, 1.0f);
    if (sub > 0.001f)
    {
        float lowLeft = left, lowRight = right;
        subInputLowPass.processStereo (lowLeft, lowRight);
        const float m = 0.5f * (lowLeft + lowRight);
        const float magnitude = std::abs (m);
        subEnvelope += (magnitude - subEnvelope) * (magnitude > subEnvelope ? coefficients[1] : coefficients[2]);
        if (subEnvelope < 1.0e-12f)
            subEnvelope = 0.0f;

        // Schmitt trigger on the low band: each rising crossing flips the one-octave square;
        // every second flip (to positive) flips the two-octave square.
        if (!subHigh && m > 0.002f)
        {
            subHigh = true;
            octaveOne = -octaveOne;
            if (octaveOne > 0.0f)
                octaveTwo = -octaveTwo;
        }
        else if (subHigh && m < -0.002f)
        {
            subHigh = false;
        }

        float squareLeft = subEnvelope * (subOct == 1 ? octaveTwo : octaveOne) * 1.65f;
        float squareRight = squareLeft;
        subOutputLowPass.processStereo (squareLeft, squareRight);
        const float added = 0.85f * sub * floatTanh (1.1f * squareLeft);
        wetLeft += added;
        wetRight += added;
    }

    left = mixWet (left, wetLeft, params.mix, env);
    right = mixWet (right, wetRight, params.mix, env);
    return right;
}
float GravityFx::process (float& left, float& right, const GravityParams& params)
{
    return processSample (left, right, params);
}

void GravityFx::processBlock (float* left, float* right, int count, const GravityParams& params) noexcept
{
    runBlock (
        count, [&](int j) __attribute__ ((always_inline)) { processSample (left[j], right[j], params); });
}
} // namespace deze::ambience
