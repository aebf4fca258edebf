/*
 * Shifts the partials of a stereo signal by a fixed number of hertz, feeds the result back through
 * a short delay and adds a square wave below the input's fundamental. Each stretch of samples
 * takes two passes: startStretch fills the stretch arrays with envelope, activity and feedback,
 * then finishSample consumes them one sample at a time, in order. finishSample also writes the
 * delay lines and moves writeIndex, so a stretch has to stay shorter than the delay for the first
 * pass to read finished samples.
 */
#include "ambience/engine/GravityFx.h"

#include "ambience/engine/AmbienceDspPairs.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <limits>

namespace deze::ambience
{
using namespace fxunit;

namespace
{
// One coefficient per section, in the order the sections run. Each one is below 1, which keeps the
// section's feedback from out2 stable.
constexpr double inPhaseCoefficients[6]{0.082161158078, 0.502350993033, 0.810800490488,
                                        0.937695056084, 0.98070355678,  0.994962535002};
constexpr double quadratureCoefficients[6]{0.280636225172, 0.68447581426,  0.890321163544,
                                           0.965081465048, 0.989649151221, 0.998497229171};

} // namespace

forcedinline void HilbertStereo::process (double left, double right, double& inPhaseLeft, double& quadratureLeft,
                                          double& inPhaseRight, double& quadratureRight) noexcept
{
    // All four chains at once, lane by lane the operations of a one-chain loop: each
    // section's output is c (x + out2) - in2, and one that is not finite or below 1e-25 in
    // magnitude becomes 0 (a NaN fails both comparisons).
    using Bits4 = long long __attribute__ ((vector_size (32)));
    const Double4 tiny{1.0e-25, 1.0e-25, 1.0e-25, 1.0e-25};
    const double most = std::numeric_limits<double>::max();
    const Double4 largest{most, most, most, most};
    const long long magnitudeMask = 0x7fffffffffffffffLL;
    const Bits4 magnitudeBits{magnitudeMask, magnitudeMask, magnitudeMask, magnitudeMask};
    Double4 value{left, left, right, right};
    for (size_t s = 0; s < sections.size(); ++s)
    {
        auto& section = sections[s];
        const Double4 coefficient{inPhaseCoefficients[s], quadratureCoefficients[s], inPhaseCoefficients[s],
                                  quadratureCoefficients[s]};
        // Both the input and the output are taken two samples back, so each section is an all-pass
        // in steps of two samples.
        const Double4 y = coefficient * (value + section.out2) - section.in2;
        const Double4 magnitude = (Double4) ((Bits4) y & magnitudeBits);
        const Bits4 keep = (magnitude >= tiny) & (magnitude <= largest);
        const Double4 kept = (Double4) ((Bits4) y & keep);
        // The older input moves on before in1 is overwritten, and in1 takes this section's input
        // before value becomes its output, which is the next section's input.
        section.in2 = section.in1;
        section.in1 = value;
        section.out2 = section.out1;
        section.out1 = kept;
        value = kept;
    }
    inPhaseLeft = value[0];
    quadratureLeft = previousQuadratureLeft;
    // The new quadrature value is stored after the old one has been handed out. That one-sample
    // delay is part of the 90 degree relation; without it the phase difference would drift with
    // frequency.
    previousQuadratureLeft = value[1];
    inPhaseRight = value[2];
    quadratureRight = previousQuadratureRight;
    previousQuadratureRight = value[3];
}

void HilbertStereo::reset() noexcept
{
    *this = HilbertStereo{};
}

void GravityFx::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    // The line has to hold the 18 ms delay plus the read's neighbours. At 48 kHz 0.03 fs is 1440,
    // so 2048 applies; at 96 kHz it is 2880.
    const auto length = (size_t) std::max (2048.0, std::ceil (0.03 * sampleRate));
    feedbackLineLeft.assign (length, 0.0f);
    feedbackLineRight.assign (length, 0.0f);
    reset();
}

void GravityFx::reset()
{
    hilbert.reset();
    shiftPhaseLeft = shiftPhaseRight = doublePhaseLeft = doublePhaseRight = 0.0;
    std::fill (feedbackLineLeft.begin(), feedbackLineLeft.end(), 0.0f);
    std::fill (feedbackLineRight.begin(), feedbackLineRight.end(), 0.0f);
    writeIndex = 0;
    feedbackHighPass = subInputLowPass = subOutputLowPass = tone = SvfCoefficients{};
    subEnvelope = 0.0f;
    subHigh = false;
    octaveOne = octaveTwo = 1.0f;
    // A zero countdown makes the next active sample recompute the filter coefficients that were
    // cleared above.
    updateCountdown = 0;
    env = 0.0f;
}

forcedinline void GravityFx::startStretch (int count, const GravityParams& params)
{
    const double fs = sampleRate;
    const float envelopeCoefficient = smoothing.at (fs, {0.004, 0.01, 0.08})[0];
    const float feedback = std::clamp ((float) params.feedback, 0.0f, 0.75f);
    const int length = (int) feedbackLineLeft.size();
    // This pass walks a local copy of the write index, since finishSample moves the member later,
    // once per active sample.
    std::int32_t index = writeIndex;
    // The high-pass's coefficients are refreshed on the same samples as the others' in
    // finishSample: its countdown starts where theirs stands and counts the same active
    // samples.
    std::int32_t countdown = updateCountdown;
    for (int j = 0; j < count; ++j)
    {
        stretchActive[(size_t) j] = advanceEnvelope (env, params.enabled, envelopeCoefficient);
        stretchEnv[(size_t) j] = env;
        // An inactive sample moves neither the index nor the countdown. finishSample returns early
        // for the same samples, so the two passes stay aligned.
        if (!stretchActive[(size_t) j])
            continue;

        if (countdown < 1)
        {
            countdown = 16;
            feedbackHighPass.update (SvfCoefficients::highpass, fs, 150.0, 0.7071, 0.0);
        }
        --countdown;

        float fbLeft = 0.0f, fbRight = 0.0f;
        if (feedback > 0.001f && length > 0)
        {
            float readLeft = readCatmullRomCircular (feedbackLineLeft, index, 0.018 * fs);
            float readRight = readCatmullRomCircular (feedbackLineRight, index, 0.018 * fs);
            feedbackHighPass.processStereo (readLeft, readRight);
            // The tanh bounds the delayed signal to about 1, so with feedback at most 0.75 the
            // loop cannot add more than about 0.75 to the input.
            float bentLeft = 1.15f * readLeft, bentRight = 1.15f * readRight;
            floatTanhPair (bentLeft, bentRight);
            fbLeft = bentLeft * feedback;
            fbRight = bentRight * feedback;
        }
        stretchFeedbackLeft[(size_t) j] = fbLeft;
        stretchFeedbackRight[(size_t) j] = fbRight;
        if (length > 0)
            index = index + 1 < length ? index + 1 : 0;
    }
}

forcedinline float GravityFx::finishSample (int j, float& left, float& right, const GravityParams& params)
{
    if (!stretchActive[(size_t) j])
        return bypassedOutput;
    const double fs = sampleRate;
    const auto& coefficients = smoothing.at (fs, {0.004, 0.01, 0.08});

    const int subOct = params.subOct;
    if (updateCountdown < 1)
    {
        updateCountdown = 16;
        // The cutoff rises exponentially with the tone setting: 600 Hz at 0, about 3286 Hz at 0.5
        // and 18000 Hz at 1.
        tone.update (SvfCoefficients::lowpass, fs,
                     600.0 * std::pow (30.0, (double) std::clamp ((float) params.tone, 0.0f, 1.0f)), 0.72, 0.0);
        subInputLowPass.update (SvfCoefficients::lowpass, fs, 230.0, 0.7071, 0.0);
        subOutputLowPass.update (SvfCoefficients::lowpass, fs, subOct == 1 ? 110.0 : 145.0, 0.7071, 0.0);
    }
    --updateCountdown;

    const int length = (int) feedbackLineLeft.size();
    double iL = 0.0, qL = 0.0, iR = 0.0, qR = 0.0;
    hilbert.process ((double) (left + stretchFeedbackLeft[(size_t) j]),
                     (double) (right + stretchFeedbackRight[(size_t) j]), iL, qL, iR, qR);

    const double shift = std::clamp ((double) (float) params.shiftHz, -250.0, 250.0);
    const double width = 25.0 * std::clamp ((double) (float) params.spread, 0.0, 1.0);
    const int mode = params.mode;
    // Mode 1 mirrors the channels, the other modes spread them around the shift. With a shift of
    // 100 Hz and a width of 10 Hz, mode 1 gives 110 and -110, the others 90 and 110.
    const double shiftLeft = mode == 1 ? shift + width : shift - width;
    const double shiftRight = mode == 1 ? -(shift + width) : shift + width;

    // Phases count turns, not radians: 100 Hz at 48 kHz adds about 0.0021 per sample.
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
    // The real part of the analytic pair times a rotating phasor. It moves each partial by the
    // same number of hertz, so harmonic ratios are not kept.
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
        // The line takes the wet signal before the sub is added, which keeps the sub out of the
        // loop. It is written even with the feedback at zero, so turning the feedback up finds
        // recent sound there.
        float writeLeft = wetLeft, writeRight = wetRight;
        floatTanhPair (writeLeft, writeRight);
        feedbackLineLeft[(size_t) writeIndex] = flushState (writeLeft);
        feedbackLineRight[(size_t) writeIndex] = flushState (writeRight);
        writeIndex = writeIndex + 1 < length ? writeIndex + 1 : 0;
    }

    const float sub = std::clamp ((float) params.sub, 0.0f, 1.0f);
    if (sub > 0.001f)
    {
        // The tracker listens to the dry input, which left and right still hold here, not to the
        // shifted signal.
        float lowLeft = left, lowRight = right;
        subInputLowPass.processStereo (lowLeft, lowRight);
        const float m = 0.5f * (lowLeft + lowRight);
        const float magnitude = std::abs (m);
        subEnvelope += (magnitude - subEnvelope) * (magnitude > subEnvelope ? coefficients[1] : coefficients[2]);
        if (!(subEnvelope >= 1.0e-12f)) // also a NaN, which would stay and mute the wet signal for good
            subEnvelope = 0.0f;

        // Schmitt trigger on the low band: each rising crossing flips the one-octave square;
        // every second flip (to positive) flips the two-octave square.
        if (!subHigh && m > 0.002f)
        {
            // With a 110 Hz input octaveOne runs at 55 Hz and octaveTwo at 27.5 Hz. Between the
            // two thresholds the state holds, so small ripples around zero do not flip the
            // squares.
            subHigh = true;
            octaveOne = -octaveOne;
            if (octaveOne > 0.0f)
                octaveTwo = -octaveTwo;
        }
        else if (subHigh && m < -0.002f)
        {
            subHigh = false;
        }

        // The follower scales the square, so the sub rises and fades with the input's low band.
        float squareLeft = subEnvelope * (subOct == 1 ? octaveTwo : octaveOne) * 1.65f;
        float squareRight = squareLeft;
        subOutputLowPass.processStereo (squareLeft, squareRight);
        const float added = 0.85f * sub * floatTanh (1.1f * squareLeft);
        wetLeft += added;
        wetRight += added;
    }

    left = mixWet (left, wetLeft, params.mix, stretchEnv[(size_t) j]);
    right = mixWet (right, wetRight, params.mix, stretchEnv[(size_t) j]);
    return right;
}

float GravityFx::process (float& left, float& right, const GravityParams& params)
{
    return runOne ([&]() __attribute__ ((always_inline)) {
        startStretch (1, params);
        return finishSample (0, left, right, params);
    });
}

void GravityFx::processBlock (float* left, float* right, int count, const GravityParams& params) noexcept
{
    // Stretches shorter than the feedback delay read only samples written before them, so
    // each stretch's feedback is read, filtered and bent in a pass of its own first, and the
    // shifter's path from input to output does not wait for it.
    runStretches (
        count, std::clamp ((int) (0.018 * sampleRate) - 3, 1, maxStretch),
        [&](int start, int n) __attribute__ ((always_inline)) {
            // The whole stretch's feedback must be read before finishSample writes to the lines.
            // At 48 kHz the delay is 864 samples, so maxStretch sets the length; at 8000 Hz the
            // delay is 144 and a stretch is at most 141, which leaves room for the newer
            // neighbours of the interpolated read.
            startStretch (n, params);
            for (int j = 0; j < n; ++j)
                finishSample (j, left[start + j], right[start + j], params);
        });
}
} // namespace deze::ambience
