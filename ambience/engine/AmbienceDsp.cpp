#include "ambience/engine/AmbienceDsp.h"

namespace deze::ambience
{
void SvfCoefficients::set (int mode, double sampleRate, double cutoffHz, double q, double gainDb) noexcept
{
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

namespace
{
/** Antiderivative of tanh, ln(cosh v), with its asymptote |v| - ln 2 beyond |v| = 10 where
    cosh would lose precision. */
double logCosh (double v) noexcept
{
    const double magnitude = std::abs (v);
    return magnitude > 10.0 ? magnitude - std::log (2.0) : std::log (std::cosh (v));
}
} // namespace

float tanhAdaa (TanhAdaaState& state, float x) noexcept
{
    if (!std::isfinite (x))
    {
        state.reset();
        return 0.0f;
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

KWeightingCoefficients kWeightingCoefficients (double sampleRate) noexcept
{
    const double fs = sampleRate < 8000.0 ? 44100.0 : sampleRate;
    const double pi = juce::MathConstants<double>::pi;
    KWeightingCoefficients c;

    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (pi * f0 / fs);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        c.shelfB[0] = (vh + vb * k / q + k * k) / a0;
        c.shelfB[1] = 2.0 * (k * k - vh) / a0;
        c.shelfB[2] = (vh - vb * k / q + k * k) / a0;
        c.shelfA[0] = 1.0;
        c.shelfA[1] = 2.0 * (k * k - 1.0) / a0;
        c.shelfA[2] = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (pi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        c.highpassB[0] = 1.0 / a0;
        c.highpassB[1] = -2.0 / a0;
        c.highpassB[2] = 1.0 / a0;
        c.highpassA[0] = 1.0;
        c.highpassA[1] = 2.0 * (k * k - 1.0) / a0;
        c.highpassA[2] = (1.0 - k / q + k * k) / a0;
    }
    return c;
}

namespace
{
/** Direct form I biquad with a normalised a0. */
struct Biquad
{
    const double* b;
    const double* a;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b[0] * x + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

float measureLoudnessBs1770 (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0 || numChannels <= 0)
        return -70.0f;

    const double fs = sampleRate < 8000.0 ? 44100.0 : sampleRate;
    const KWeightingCoefficients c = kWeightingCoefficients (fs);
    const double minimumDivisor = (double) std::min (numSamples, (int) (0.08 * fs));

    double total = 0.0;
    for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
    {
        Biquad shelf{c.shelfB, c.shelfA};
        Biquad highpass{c.highpassB, c.highpassA};
        const float* samples = buffer.getReadPointer (channel);
        double sum = 0.0;
        std::int64_t counted = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double y = highpass.process (shelf.process ((double) samples[i]));
            const double square = y * y;
            if (square > 1.0e-7)
            {
                sum += square;
                ++counted;
            }
        }
        total += sum / std::max ({1.0, (double) counted, minimumDivisor});
    }

    if (numChannels == 1)
        total *= 2.0;

    if (!(total >= 1.0e-12))
        return -70.0f;
    return (float) (-0.691 + 10.0 * std::log10 (total));
}

int findLoudestWindow (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return 0;

    const int window = std::max (64, (int) (0.025 * sampleRate));
    const int hop = window / 2;
    double bestEnergy = -1.0;
    int bestCentre = 0;

    for (int start = 0; start < numSamples; start += hop)
    {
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
