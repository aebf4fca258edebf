#include "ambience/engine/AmbienceDsp.h"

namespace deze::ambience
{
void SvfCoefficients::set (int mode, double sampleRate, double cutoffHz, double q, double gainDb) noexcept
{
    updated = false;
    const double fs = std::max (sampleRate, 8000.0);
    const double fc = std::clamp (cutoffHz, 18.0, 0.465 * fs);
    const double clampedQ = std::clamp (q, 0.35, 28.0);
    saturate = clampedQ > 6.0 || gainDb > 9.0;
    const double k = 1.0 / clampedQ;
    const double warp = std::tan (juce::MathConstants<double>::pi * fc / fs);

    auto setIntegrators = [this, k] (double g)
    {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    };

    if (mode == lowpass)
    {
        setIntegrators (warp);
        m0 = 0.0;
        m1 = 0.0;
        m2 = 1.0;
    }
    else if (mode == highpass)
    {
        setIntegrators (warp);
        m0 = 1.0;
        m1 = -k;
        m2 = -1.0;
    }
    else
    {
        const double a = std::pow (10.0, std::clamp (gainDb, -24.0, 18.0) / 40.0);
        setIntegrators (warp * std::sqrt (a));
        m0 = a * a;
        m1 = k * a * (1.0 - a);
        m2 = 1.0 - a * a;
    }
}

float detail::readCatmullRomAtEdge (const float* values, int count, double position) noexcept
{
    if (values == nullptr || count < 2)
        return 0.0f;

    int i = 0;
    float t = 0.0f;
    splitClampedPosition (position, count, i, t);
    return catmullRom (values[std::max (i - 1, 0)], values[i], values[std::min (i + 1, count - 1)],
                       values[std::min (i + 2, count - 1)], t);
}

namespace
{
/** Antiderivative of tanh, ln(cosh v), with its asymptote |v| - ln 2 beyond |v| = 10 where
    cosh would lose precision. Below that it is written as |v| + ln((1 + e^(-2|v|)) / 2): one
    exp and one log, and the same absolute accuracy as ln(cosh v), which is what the
    difference of two of them needs. */
double logCosh (double v) noexcept
{
    constexpr double ln2 = 0.69314718055994530942;
    const double magnitude = std::abs (v);
    if (magnitude > 10.0)
        return magnitude - ln2;
    return magnitude + std::log (0.5 + 0.5 * expNear (-2.0 * magnitude));
}
} // namespace

float tanhAdaa (TanhAdaaState& state, float x) noexcept
{
    if (!std::isfinite (x))
    {
        state.reset();
        return 0.0f;
    }

    if (state.logCoshPending)
    {
        state.logCoshInput = logCosh (state.input);
        state.logCoshPending = false;
    }
    const double u = std::clamp ((double) x, -24.0, 24.0);
    const double difference = u - state.input;
    const double logCoshU = logCosh (u);
    const double y = std::abs (difference) > 1.0e-5 ? (logCoshU - state.logCoshInput) / difference
                                                    : std::tanh (0.5 * (u + state.input));
    state.input = u;
    state.logCoshInput = logCoshU;
    return (float) y;
}

void tanhAdaaSkip (TanhAdaaState& state, float x) noexcept
{
    if (!std::isfinite (x))
    {
        state.reset();
        return;
    }
    state.input = std::clamp ((double) x, -24.0, 24.0);
    state.logCoshPending = true;
}

float softClip (float x, float ceiling) noexcept
{
    if (!std::isfinite (x))
        return 0.0f;

    const double knee = 0.78 * (double) ceiling;
    const double magnitude = std::abs ((double) x);
    if (magnitude <= knee)
        return x;

    const double width = std::max ((double) ceiling - knee, 0.05);
    const double bent = knee + width * std::tanh ((magnitude - knee) / width);
    return (float) std::copysign (bent, (double) x);
}

int findLoudestWindow (const juce::AudioBuffer<float>& buffer, double sampleRate,
                       const std::function<bool()>& stopped) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return 0;

    const int window = std::max (64, (int) (0.025 * sampleRate));
    const int hop = window / 2;
    double bestEnergy = -1.0;
    int bestCentre = 0;

    for (int start = 0, windows = 0; start < numSamples; start += hop, ++windows)
    {
        if ((windows & 63) == 0 && stopped && stopped())
            return 0;
        const int end = std::min (start + window, numSamples);
        double energy = 0.0;
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const float* samples = buffer.getReadPointer (channel);
            for (int i = start; i < end; ++i)
                energy += (double) samples[i] * (double) samples[i];
        }
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            bestCentre = start + (end - start) / 2;
        }
    }
    return std::clamp (bestCentre, 0, numSamples - 1);
}
} // namespace deze::ambience
