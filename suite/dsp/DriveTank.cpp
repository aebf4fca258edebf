/*
 * Runs a two-line feedback loop one stereo frame at a time. The filtered mono input joins the
 * previous frame's feedback (vA, vB), goes through an allpass into each line, and the late reads
 * of both lines are mixed into the next vA and vB. prepare sizes the lines, so it must come before
 * process; it ends in reset, which marks both parameter caches stale so that the first frame
 * derives the delays, feedback and cutoffs.
 */
#include "suite/dsp/DriveTank.h"

#include <algorithm>

namespace deze
{
namespace
{
int minimumLength (double seconds, double rate) noexcept
{
    return std::max (16, (int) std::ceil (seconds * rate) + 16);
}
} // namespace

DriveTank::DriveTank()
{
    baseDelay = (float) (sampleRate * 0.131);
    shortDelay = baseDelay * 0.307f;
}

float DriveTank::saturate (float v) noexcept
{
    // The squared term makes the curve lopsided: 1 gives about 0.789, -1 about -0.765. Near zero
    // the slope is 1.1 * 0.88 = 0.968, so quiet feedback gains nothing here.
    return sanitizeSample (1.1f * std::tanh (0.88f * v) + 0.012f * v * v);
}

void DriveTank::prepare (double newSampleRate)
{
    sampleRate = std::clamp (newSampleRate, 16000.0, 192000.0);
    const double rate = sampleRate;
    // The longest reads must fit: at size 1 line A is read 0.19 s back plus 0.00055 s of
    // modulation, and line B about 0.058 s back. Raise these lengths along with the delay formula
    // in process.
    lineA.setMinimumLength (minimumLength (0.24, rate));
    lineB.setMinimumLength (minimumLength (0.1, rate));
    allpassC.setMinimumLength (minimumLength (0.025, rate));
    allpassD.setMinimumLength (minimumLength (0.032, rate));

    kIn = std::clamp (848.23004f / (float) rate, 0.001f, 0.14f);
    kFb = std::clamp (596.90265f / (float) rate, 0.001f, 0.1f);
    depthA = (float) (rate * 0.00055);
    depthB = (float) (rate * 0.00038);
    apC = std::max (2, (int) (rate * 0.0113));
    apD = std::max (2, (int) (rate * 0.0179));
    phasors[0].setFrequency (0.47, rate);
    phasors[1].setFrequency (1.58, rate);
    reset();
}

void DriveTank::reset() noexcept
{
    lineA.clear();
    lineB.clear();
    allpassC.clear();
    allpassD.clear();
    inputHighpass = feedbackHighpass = feedbackLowpass = 0.0f;
    inputTone.reset();
    outputLeft.reset();
    outputRight.reset();
    vA = vB = 0.0f;
    phasors[0].setAngle (0.0);
    phasors[1].setAngle (1.2);
    sampleCounter = 0;
    sizeCache = dampingCache = -1.0f;
    toneHz = 4500.0f;
    feedbackK = 0.5f;
    feedback = 0.65f;
    baseDelay = (float) (sampleRate * 0.131);
    shortDelay = baseDelay * 0.307f;
}

void DriveTank::process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept
{
    size = std::clamp (size, 0.0f, 1.0f);
    damping = std::clamp (damping, 0.0f, 1.0f);

    if (dampingCache < 0.0f || std::fabs (damping - dampingCache) > 1.0e-4f)
    {
        dampingCache = damping;
        // Damping 0 gives 7600 Hz, 1 gives 2200 Hz. At 48 kHz feedbackK then runs from about 0.915
        // down to 0.265; at 44.1 kHz the upper end is held at 0.92.
        toneHz = std::pow (0.28947368f, damping) * 7600.0f;
        inputTone.setCutoff (sampleRate, toneHz);
        outputLeft.setCutoff (sampleRate, toneHz * 1.15);
        outputRight.setCutoff (sampleRate, toneHz * 1.15);
        feedbackK = std::clamp ((float) (toneHz * 0.92 * kTwoPi / sampleRate), 0.04f, 0.92f);
    }
    if (std::fabs (size - sizeCache) > 1.0e-4f)
    {
        sizeCache = size;
        // Runs from 0.36 at size 0 to 0.9 at size 1, below 1 so that quiet tails die away.
        feedback = std::pow (size, 0.75f) * 0.54f + 0.36f;
        baseDelay = (float) ((size * 0.118f + 0.072f) * sampleRate);
        shortDelay = baseDelay * 0.307f;
    }

    const float y = inputTone.process (onePoleHighpass (inputHighpass, 0.5f * (left + right), kIn));

    phasors[0].advance();
    phasors[1].advance();
    if (++sampleCounter % kPhasorRenormaliseInterval == 0)
    {
        phasors[0].renormalise();
        phasors[1].renormalise();
    }
    const float mod = 0.65f * (float) phasors[0].s + 0.35f * (float) phasors[1].s;

    const float inA = y + feedback * saturate (vA);
    // The stereo difference enters only here, past the input filters; it reaches line A later,
    // through b2.
    const float inB = 0.85f * 0.35f * (left - right) + 0.65f * y + feedback * saturate (vB);
    lineA.write (sanitizeSample (allpassC.processAllpass (inA, apC, 0.58f)));
    lineB.write (sanitizeSample (allpassD.processAllpass (inB, apD, 0.56f)));

    const float d = baseDelay + depthA * mod;
    const float accLeft = lineA.readCubic (0.11899f * d) + 0.833f * lineA.readCubic (0.35877f * d) +
                          0.667f * lineA.readCubic (0.83834f * d);
    const float accRight = -(0.909f * lineA.readCubic (0.19892f * d) + 0.769f * lineA.readCubic (0.51863f * d) +
                             0.625f * lineA.readCubic (d));

    const float b1 = lineB.readCubic (0.61f * shortDelay - depthB * mod);
    const float b2 = lineB.readCubic (shortDelay - depthB * mod);

    const float f =
        onePoleLowpass (feedbackLowpass, onePoleHighpass (feedbackHighpass, lineA.readCubic (d), kFb), feedbackK);
    // With the factor 0.7071 this is a rotation: vA and vB together carry the energy of f and b2,
    // so the cross-coupling adds none.
    vB = sanitizeSample ((f - b2) * 0.7071f);
    vA = sanitizeSample ((f + b2) * 0.7071f);

    const float wL = 0.64f * (accLeft + 0.65f * b1);
    const float wR = 0.64f * (accRight + 0.65f * b2);
    outLeft = sanitizeSample (outputLeft.process (0.74f * wL + 0.48f * wR));
    outRight = sanitizeSample (outputRight.process (0.74f * wR - 0.48f * wL));
}
} // namespace deze
