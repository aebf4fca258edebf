/*
 * Processes the drum bus one stereo sample at a time through independent units: a tempo delay, a
 * transient shaper, an equaliser with mono lows, a crusher, a saturator and a compressor. A unit's
 * prepare takes the sample rate, derives what depends on it and clears the state, so it has to run
 * before process. Controls arrive with every sample and are limited inside process. A unit whose
 * controls are close to zero returns early and leaves its state frozen, so it later resumes from
 * there. The units do not call one another, so their order is up to the caller, and the saturator
 * keeps no state at all.
 */
#include "drums/engine/DrumBusUnits.h"

namespace deze::drums
{
namespace
{
/** `value` held to [low, high]; a value that is not a number reads as `low`. */
inline float clampOrLow (float value, float low, float high) noexcept
{
    // Not a number fails the first comparison and so yields the low limit, whereas std::clamp
    // would hand it on.
    return value >= low ? (value <= high ? value : high) : low;
}

inline double flushBiquadState (double state) noexcept
{
    // Zeroing tiny values keeps a fading filter out of slow denormal arithmetic. Zeroing
    // non-finite ones stops a single bad sample from circulating in the feedback path for good.
    return (std::isfinite (state) && std::abs (state) >= 1.0e-24) ? state : 0.0;
}

inline float onePoleCoefficient (double seconds, double rate) noexcept
{
    // After the given time, about 37% (1/e) of the distance to the target remains. For 0.002 s at
    // 48000 Hz that is 96 samples and a coefficient of about 0.9896.
    return (float) std::exp (-1.0 / (seconds * rate));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// TempoDelay

void TempoDelay::prepare (double rate)
{
    sampleRate = std::max (rate, 8000.0);
    // Three seconds is twice the longest delay, one beat at 40 BPM, which lasts 1.5 s. The
    // assignments below can allocate, unlike reset, which only overwrites the buffers.
    size = std::max (4096, (std::int32_t) std::ceil (3.0 * sampleRate));
    leftBuffer.assign ((size_t) size, 0.0f);
    rightBuffer.assign ((size_t) size, 0.0f);
    writeIndex = 0;
    fastLeft = fastRight = slowLeft = slowRight = 0.0f;
}

void TempoDelay::reset() noexcept
{
    std::fill (leftBuffer.begin(), leftBuffer.end(), 0.0f);
    std::fill (rightBuffer.begin(), rightBuffer.end(), 0.0f);
    writeIndex = 0;
    fastLeft = fastRight = slowLeft = slowRight = 0.0f;
}

// Returns the echo alone, without the sends. The tap is read, narrowed to a band, and then written
// back crosswise together with the new input.
StereoSample TempoDelay::process (float sendLeft, float sendRight, int division, float feedback, float returnLevel,
                                  double tempoBpm) noexcept
{
    // The negated comparison also catches a level that is not a number. Nothing is written or
    // advanced on this path, so an old tail stays in the buffers until the unit runs again or is
    // reset.
    if (leftBuffer.empty() || rightBuffer.empty() || !(returnLevel > 5.0e-4f))
        return {};

    // Any division other than 0, 1 and 3 gives three quarters of a beat.
    const double beats = division == 0 ? 0.25 : division == 1 ? 0.5 : division == 3 ? 1.0 : 0.75;
    const double tempo = tempoBpm >= 40.0 ? std::min (tempoBpm, 260.0) : 40.0;
    // An eighth (division 1) at 120 BPM and 48000 Hz is 0.5 * 60 / 120 * 48000 = 12000 samples.
    // The upper limit keeps the delay shorter than the buffer, which the single wrap below relies
    // on. A tempo change moves the tap at once, without a fade.
    const auto delay =
        (std::int32_t) std::clamp (std::round (beats * 60.0 / tempo * sampleRate), 64.0, (double) (size - 4));

    std::int32_t readIndex = writeIndex - delay;
    if (readIndex < 0)
        readIndex += size;
    const float tapLeft = leftBuffer[(size_t) readIndex];
    const float tapRight = rightBuffer[(size_t) readIndex];

    // The difference between a fast and a slow low-pass leaves a band, so each repeat loses some
    // lows and highs. The factors are per sample, so the band shifts with the sample rate.
    fastLeft += (tapLeft - fastLeft) * 0.32f;
    fastRight += (tapRight - fastRight) * 0.32f;
    slowLeft += (fastLeft - slowLeft) * 0.03f;
    slowRight += (fastRight - slowRight) * 0.03f;
    const float bandLeft = fastLeft - slowLeft;
    const float bandRight = fastRight - slowRight;

    const float f = clampOrLow (feedback, 0.0f, 0.85f);
    // The input enters only the left line, as mono, and each line feeds the other, so echoes
    // alternate from left to right. With feedback 0.5 the second echo is on the right at half
    // level, before filter losses. The 0.85 limit makes the loop die away.
    leftBuffer[(size_t) writeIndex] = (sendLeft + sendRight) * 0.5f + f * bandRight;
    rightBuffer[(size_t) writeIndex] = f * bandLeft;
    if (++writeIndex >= size)
        writeIndex = 0;

    return {bandLeft * returnLevel, bandRight * returnLevel};
}

// ---------------------------------------------------------------------------------------------
// PunchShaper

void PunchShaper::prepare (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    // The fast pair tracks a hit closely and the slow pair lags behind; process works from the gap
    // between them, so the fast times must stay the shorter ones.
    fastAttack = onePoleCoefficient (0.002, sampleRate);
    fastRelease = onePoleCoefficient (0.025, sampleRate);
    slowAttack = onePoleCoefficient (0.035, sampleRate);
    slowRelease = onePoleCoefficient (0.18, sampleRate);
    gainSmoothing = onePoleCoefficient (0.0015, sampleRate);
    reset();
}

void PunchShaper::reset() noexcept
{
    fastEnvelope = slowEnvelope = 0.0f;
    gain = 1.0f;
}

// Compares two envelopes of the same peak. The fast one leads during an onset, where attack sets
// the gain, and falls below the slow one during the decay, where sustain sets it.
void PunchShaper::process (float& left, float& right, float attack, float sustain, float mix) noexcept
{
    const float at = clampOrLow (attack, -1.0f, 1.0f);
    const float su = clampOrLow (sustain, -1.0f, 1.0f);
    if ((std::abs (at) <= 0.001f && std::abs (su) <= 0.001f) || !(mix > 0.001f))
        return;
    const float m = std::min (mix, 1.0f);

    // One peak for both channels gives them the same gain, which keeps the stereo balance.
    const float p = std::max (std::abs (left), std::abs (right));
    const auto follow = [p] (float& envelope, float attackCoefficient, float releaseCoefficient)
    {
        const float c = p > envelope ? attackCoefficient : releaseCoefficient;
        envelope = (1.0f - c) * p + c * envelope;
        // The negated test clears an envelope that is not a number as well as one that has decayed
        // to almost nothing.
        if (!(envelope >= 1.0e-12f))
            envelope = 0.0f;
    };
    follow (fastEnvelope, fastAttack, fastRelease);
    follow (slowEnvelope, slowAttack, slowRelease);

    // Both levels are floored at -80 dB, so silence gives a difference of 0 instead of the
    // logarithm of zero.
    const float diff =
        20.0f * std::log10 (std::max (fastEnvelope, 1.0e-4f)) - 20.0f * std::log10 (std::max (slowEnvelope, 1.0e-4f));

    // A gap of 16 dB gives the full effect: 8 dB with attack 1 adds 6 dB. In the decay, 8 dB gives
    // +5 dB at sustain 1 and -7 dB at sustain -1. The sustain part fades in for slow envelopes
    // between 0.0005 and 0.0045, so near-silence is not lifted.
    float gainDb = 0.0f;
    if (diff > 0.0f)
        gainDb = std::clamp (diff / 16.0f, 0.0f, 1.0f) * at * 12.0f;
    else if (slowEnvelope > 5.0e-4f)
        gainDb = std::clamp (-diff / 16.0f, 0.0f, 1.0f) * su *
                 std::clamp ((slowEnvelope - 5.0e-4f) / 0.004f, 0.0f, 1.0f) * (su >= 0.0f ? 10.0f : 14.0f);
    // The branches above already stay within -14 to +12 dB, so this limit takes effect only if
    // their scales are raised.
    gainDb = std::clamp (gainDb, -18.0f, 14.0f);

    // Smoothing the linear gain over 1.5 ms avoids clicks when the gain in decibels jumps.
    gain = std::pow (10.0f, gainDb / 20.0f) * (1.0f - gainSmoothing) + gainSmoothing * gain;

    const auto shape = [this, m] (float input)
    {
        float y = gain * input;
        if (std::abs (y) > 0.95f)
            y = std::tanh (0.85f * y) * 1.15f;
        return (1.0f - m) * input + m * y;
    };
    left = shape (left);
    right = shape (right);
}

// ---------------------------------------------------------------------------------------------
// BiquadSection and BusEq

void BiquadSection::process (double& left, double& right) noexcept
{
    // Transposed direct form II. The first state has to be updated before the second, because it
    // needs the second's value from the previous sample.
    const auto run = [this] (double v, double& s1, double& s2)
    {
        const double y = b0 * v + s1;
        s1 = flushBiquadState (b1 * v - a1 * y + s2);
        s2 = flushBiquadState (b2 * v - a2 * y);
        return y;
    };
    left = run (left, s1Left, s2Left);
    right = run (right, s1Right, s2Right);
}

void BiquadSection::setIdentity() noexcept
{
    // Only the coefficients change. What is left in the two states drains within two samples if
    // the section is run.
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
}

void BusEq::prepare (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    // Lies far outside the ±12 dB gain range, so the first update after prepare computes every
    // band.
    cachedLowDb = cachedMidDb = cachedHighDb = 999.0f;

    const double fc = std::min (0.35 * sampleRate, 120.0);
    const double w = 2.0 * unitPi * fc / sampleRate;
    const double cosW = std::cos (w);
    // This alpha belongs to a Q of 0.707, a Butterworth section. Two in a row on each side form a
    // fourth-order Linkwitz-Riley crossover, whose low and high halves add up to a flat level.
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;

    for (int index : {crossoverLow1, crossoverLow2})
    {
        auto& section = sections[index];
        section.b0 = section.b2 = (1.0 - cosW) / 2.0 / a0;
        section.b1 = (1.0 - cosW) / a0;
    }
    for (int index : {crossoverHigh1, crossoverHigh2})
    {
        auto& section = sections[index];
        section.b0 = section.b2 = (1.0 + cosW) / 2.0 / a0;
        section.b1 = -(1.0 + cosW) / a0;
    }
    // The four sections share one denominator; only the numerators make them low-pass or
    // high-pass.
    for (int index : {crossoverLow1, crossoverLow2, crossoverHigh1, crossoverHigh2})
    {
        sections[index].a1 = -2.0 * cosW / a0;
        sections[index].a2 = (1.0 - alpha) / a0;
    }

    reset();
}

// Cached gains are kept, so the band coefficients remain in force and are not computed again.
void BusEq::reset() noexcept
{
    for (auto& section : sections)
        section.clearState();
}

void BusEq::updateBand (int index, float& cachedDb, float gainDb) noexcept
{
    // The cached gain moves only when the band is rebuilt, so a slow drift adds up and is picked
    // up once it exceeds 0.005 dB.
    if (!(std::abs (gainDb - cachedDb) > 0.005f))
        return;

    cachedDb = gainDb;
    auto& s = sections[index];
    if (std::abs (gainDb) <= 0.02f)
    {
        // The section can still run like this: a move from 0.018 to 0.022 dB makes the band active
        // without passing the update step, and the signal must then go through unchanged.
        s.setIdentity();
        return;
    }

    // The caps hold the corner below half the sample rate. With rates from 8000 Hz up only the
    // high shelf reaches its cap: at 8000 Hz it sits at 3520 Hz.
    const double frequency = index == lowShelf  ? std::min (0.42 * sampleRate, 65.0)
                             : index == midPeak ? std::min (0.42 * sampleRate, 950.0)
                                                : std::min (0.44 * sampleRate, 9500.0);
    // Dividing by 40 rather than 20 gives the square root of the wanted gain, as these formulas
    // reach A squared. For +6 dB, A is about 1.41 and the band's gain about 2.
    const double A = std::pow (10.0, (double) gainDb / 40.0);
    const double w = 2.0 * unitPi * frequency / sampleRate;
    const double c = std::cos (w);
    const double t = std::sqrt (2.0 * A) * std::sin (w);

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
    if (index == lowShelf)
    {
        a0 = (A + 1.0) + (A - 1.0) * c + t;
        b0 = A * ((A + 1.0) - (A - 1.0) * c + t);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
        b2 = A * ((A + 1.0) - (A - 1.0) * c - t);
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
        a2 = (A + 1.0) + (A - 1.0) * c - t;
    }
    else if (index == midPeak)
    {
        // A divisor of 1.7 is twice the Q, so the peak has a Q of 0.85.
        const double alpha = std::sin (w) / 1.7;
        a0 = 1.0 + alpha / A;
        b0 = 1.0 + alpha * A;
        b1 = a1 = -2.0 * c;
        b2 = 1.0 - alpha * A;
        a2 = 1.0 - alpha / A;
    }
    else
    {
        a0 = (A + 1.0) - (A - 1.0) * c + t;
        b0 = A * ((A + 1.0) + (A - 1.0) * c + t);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
        b2 = A * ((A + 1.0) + (A - 1.0) * c - t);
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
        a2 = (A + 1.0) - (A - 1.0) * c - t;
    }

    // The section's process assumes a leading denominator of 1. Its running state is kept, so a
    // gain change does not interrupt the sound.
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
}

void BusEq::process (float& left, float& right, float lowDb, float midDb, float highDb, bool monoSub) noexcept
{
    // A gain that is not a number counts as 0 dB.
    const auto clampGain = [] (float db) { return std::isnan (db) ? 0.0f : std::clamp (db, -12.0f, 12.0f); };
    const float low = clampGain (lowDb);
    const float mid = clampGain (midDb);
    const float high = clampGain (highDb);
    const bool lowActive = std::abs (low) > 0.02f;
    const bool midActive = std::abs (mid) > 0.02f;
    const bool highActive = std::abs (high) > 0.02f;

    if (!lowActive && !midActive && !highActive && !monoSub)
        return;

    // Must come before the sections run. An inactive band is updated too, but its section is
    // skipped below.
    updateBand (lowShelf, cachedLowDb, low);
    updateBand (midPeak, cachedMidDb, mid);
    updateBand (highShelf, cachedHighDb, high);

    double l = (double) left;
    double r = (double) right;
    if (lowActive)
        sections[lowShelf].process (l, r);
    if (midActive)
        sections[midPeak].process (l, r);
    if (highActive)
        sections[highShelf].process (l, r);

    if (monoSub)
    {
        // The lows of both channels are replaced by their average while the highs stay stereo:
        // lows of 0.6 and 0.2 both become 0.4. Each path needs its own copy, because the sections
        // overwrite their arguments.
        double lowLeft = l, lowRight = r, highLeft = l, highRight = r;
        sections[crossoverLow1].process (lowLeft, lowRight);
        sections[crossoverLow2].process (lowLeft, lowRight);
        sections[crossoverHigh1].process (highLeft, highRight);
        sections[crossoverHigh2].process (highLeft, highRight);
        const double mono = (lowLeft + lowRight) * 0.5;
        l = mono + highLeft;
        r = mono + highRight;
    }

    left = (float) l;
    right = (float) r;
}

// ---------------------------------------------------------------------------------------------
// LofiCrusher

void LofiCrusher::prepare (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    reset();
}

void LofiCrusher::reset() noexcept
{
    // With rate reduction on, the held samples stay zero until the phase first reaches 1, so the
    // wet signal begins with a short silence.
    holdPhase = 0.0;
    heldLeft = heldRight = 0.0f;
    toneFilter.reset();
}

void LofiCrusher::process (float& left, float& right, bool enabled, float bits, float rate, float tone,
                           float mix) noexcept
{
    if (!enabled || !(mix > 0.001f))
        return;

    const float m = std::min (mix, 1.0f);
    const float r = clampOrLow (rate, 0.0f, 1.0f);
    const float tn = clampOrLow (tone, 0.0f, 1.0f);
    const float b = clampOrLow (bits, 4.0f, 16.0f);
    const double unitRate = std::max (sampleRate, 8000.0);

    float workLeft = left;
    float workRight = right;

    if (r > 0.002f)
    {
        // The step is the fraction of the sample rate that is kept, on an exponential scale. At
        // 48000 Hz, rate 1 gives about 0.058, or 2800 captures a second, and rate 0.5 gives about
        // 0.24, or roughly 11600.
        const double step = std::clamp (std::pow (std::min (0.5 * unitRate, 2800.0) / unitRate, (double) r), 0.01, 1.0);
        holdPhase += step;
        if (holdPhase >= 1.0)
        {
            // Keeping the remainder makes the captures average out at the wanted rate even when
            // the step does not divide evenly into 1.
            holdPhase -= std::floor (holdPhase);
            heldLeft = left;
            heldRight = right;
        }
        workLeft = heldLeft;
        workRight = heldRight;
    }

    if (b < 15.95f)
    {
        // Number of steps per unit of level: 4 bits give 8, so 0.3 becomes 2.4, rounds to 2 and
        // comes out as 0.25. Fractional bit depths work as well.
        const float q = std::exp2 (b - 1.0f);
        workLeft = std::round (q * workLeft) / q;
        workRight = std::round (q * workRight) / q;
    }

    // Runs last to soften the edges left by holding and rounding. The cutoff goes from 1200 Hz at
    // tone 0 through about 4650 Hz at 0.5 towards 18000 Hz, and near the top the filter is
    // skipped.
    if (tn < 0.995f)
        toneFilter.process (workLeft, workRight, unitRate, StereoSvf::lowPass, 1200.0f * std::pow (15.0f, tn), 0.08f);

    left = (1.0f - m) * left + m * workLeft;
    right = (1.0f - m) * right + m * workRight;
}

// ---------------------------------------------------------------------------------------------
// saturateStereo

void saturateStereo (float& left, float& right, int mode, float drive, float mix) noexcept
{
    if (mode == 0 || !(drive > 0.001f) || !(mix > 0.001f))
        return;

    const float d = std::min (drive, 1.0f);
    const float m = std::min (mix, 1.0f);

    const auto wet = [mode, d] (float s)
    {
        switch (mode)
        {
            case 1:
                // The small offset grows with drive and makes the curve treat positive and
                // negative halves differently, which adds even harmonics.
                return std::tanh ((1.0f + 4.5f * d) * s + 0.04f * d) * 0.92f;
            case 2:
            {
                // The negative half bends sooner, towards -0.8 instead of 1. At full drive, 0.5
                // becomes 3.5 and then 0.78, while -0.5 becomes -0.65, both before the level
                // correction.
                const float u = (1.0f + 6.0f * d) * s;
                const float shaped = u >= 0.0f ? u / (std::abs (u) + 1.0f) : u / (1.25f * std::abs (u) + 1.0f);
                return shaped * 1.15f / std::sqrt (1.0f + 1.6f * d);
            }
            case 3:
                // Hard clipping, with the result turned down as drive rises: at full drive the
                // peak is 0.94 / 2.25, about 0.42.
                return std::clamp ((1.0f + 6.5f * d) * s, -0.94f, 0.94f) / (1.0f + 1.25f * d);
            default:
                return s;
        }
    };

    left = (1.0f - m) * left + m * wet (left);
    right = (1.0f - m) * right + m * wet (right);
}

// ---------------------------------------------------------------------------------------------
// GlueCompressor

void GlueCompressor::prepare (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    attackCoefficient = onePoleCoefficient (0.01, sampleRate);
    releaseCoefficient = onePoleCoefficient (0.09, sampleRate);
    reset();
}

void GlueCompressor::reset() noexcept
{
    // Starting low means the first loud sample is met by the attack time, with the gain at unity.
    envelopeDb = -60.0f;
    gain = 1.0f;
}

void GlueCompressor::process (float& left, float& right, float amount, float mix) noexcept
{
    if (!(amount > 0.001f) || !(mix > 0.001f))
        return;

    const float a = std::min (amount, 1.0f);
    const float m = std::min (mix, 1.0f);

    // std::fmax ignores an operand that is not a number, so a bad sample reads as the other
    // channel or as the -100 dB floor and cannot spoil the envelope.
    const float levelDb = 20.0f * std::log10 (std::fmax (std::fmax (std::abs (left), std::abs (right)), 1.0e-5f));
    const float c = levelDb > envelopeDb ? attackCoefficient : releaseCoefficient;
    envelopeDb = c * envelopeDb + (1.0f - c) * levelDb;

    // More amount lowers the threshold, from -13 dB at 0.5 to -24 dB at 1, and raises the make-up
    // gain added below.
    const float threshold = -2.0f - 22.0f * a;
    // Taking off three quarters of the excess is a 4:1 ratio. With amount 1 and an envelope of -8
    // dB, the excess of 16 gives 12 dB of reduction; less 4.8 dB of make-up, the target is -7.2
    // dB, a gain of about 0.44.
    const float over = envelopeDb > threshold ? (envelopeDb - threshold) * 0.75f : 0.0f;
    const float target = std::pow (10.0f, (4.8f * a - over) / 20.0f);
    // A second smoothing on top of the envelope, with a fixed factor per sample, so it is quicker
    // in time at higher sample rates.
    gain += (target - gain) * 0.08f;

    left = m * (gain * left) + (1.0f - m) * left;
    right = m * (gain * right) + (1.0f - m) * right;
}
} // namespace deze::drums
