#include "loops/engine/lane/LoopSeam.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr int predictionOrder = 16;
constexpr int trainingSamples = 512;
constexpr int meetWindow = 32;
constexpr float meetFactor = 4.0f;
constexpr float meetFloor = 1.0e-6f; // steps below this (about -120 dB) count as meeting
constexpr double onsetFactor = 0.25; // an end this much quieter than the start is a pause before a hit

float fingerprintOf (const juce::AudioBuffer<float>& audio) noexcept
{
    const int n = audio.getNumSamples();
    float sum = 0.0f;
    for (int ch = 0; ch < std::min (2, audio.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (8, n); ++i)
            sum += audio.getSample (ch, i) * (float) (i + 1) + audio.getSample (ch, n - 1 - i) * (float) (i + 2);
    return sum;
}

// Burg's method: prediction coefficients a[1..order] of `x` (a[0] = 1), so that
// x[n] ~ -sum a[k] x[n - k]. False when the signal has no energy.
bool burgCoefficients (const double* x, int n, std::array<double, predictionOrder + 1>& a) noexcept
{
    std::array<double, trainingSamples> f{}, b{};
    std::copy (x, x + n, f.begin());
    std::copy (x, x + n, b.begin());
    a.fill (0.0);
    a[0] = 1.0;

    double d = 0.0;
    for (int i = 0; i < n; ++i)
        d += 2.0 * x[i] * x[i];
    d -= x[0] * x[0] + x[n - 1] * x[n - 1];
    if (!(d > 1.0e-20))
        return false;
    // Once the prediction error is this far below the signal (a pure tone is predicted by two
    // coefficients), further stages would only fit rounding noise and can turn unstable.
    const double floor = 1.0e-12 * d;

    for (int k = 0; k < predictionOrder && k < n - 1; ++k)
    {
        double mu = 0.0;
        for (int i = 0; i + k + 1 < n; ++i)
            mu += f[(size_t) (i + k + 1)] * b[(size_t) i];
        mu *= -2.0 / d;
        if (!(std::abs (mu) < 1.0))
            break;
        for (int i = 0; i <= (k + 1) / 2; ++i)
        {
            const double t1 = a[(size_t) i] + mu * a[(size_t) (k + 1 - i)];
            const double t2 = a[(size_t) (k + 1 - i)] + mu * a[(size_t) i];
            a[(size_t) i] = t1;
            a[(size_t) (k + 1 - i)] = t2;
        }
        for (int i = 0; i + k + 1 < n; ++i)
        {
            const double t1 = f[(size_t) (i + k + 1)] + mu * b[(size_t) i];
            const double t2 = b[(size_t) i] + mu * f[(size_t) (i + k + 1)];
            f[(size_t) (i + k + 1)] = t1;
            b[(size_t) i] = t2;
        }
        d = (1.0 - mu * mu) * d - f[(size_t) (k + 1)] * f[(size_t) (k + 1)] -
            b[(size_t) (n - k - 2)] * b[(size_t) (n - k - 2)];
        if (!(d > floor))
            break;
    }
    return true;
}

// Continues `history` (oldest first, `n` samples) by `count` predicted samples into `out`,
// bounded by twice the history's peak.
void predictContinuation (const double* history, int n, float* out, int count) noexcept
{
    std::array<double, predictionOrder + 1> a{};
    if (n < 2 * predictionOrder || !burgCoefficients (history, n, a))
    {
        std::fill (out, out + count, 0.0f);
        return;
    }
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (history[i]));
    const double bound = 2.0 * peak;

    std::array<double, predictionOrder> recent{}; // recent[0] is the newest sample
    for (int k = 0; k < predictionOrder; ++k)
        recent[(size_t) k] = history[n - 1 - k];
    for (int i = 0; i < count; ++i)
    {
        double next = 0.0;
        for (int k = 0; k < predictionOrder; ++k)
            next -= a[(size_t) (k + 1)] * recent[(size_t) k];
        next = std::clamp (next, -bound, bound);
        std::copy_backward (recent.begin(), recent.end() - 1, recent.end());
        recent[0] = next;
        out[i] = (float) next;
    }
}
} // namespace

int loopSeamSamplesAt (double sampleRate) noexcept
{
    if (!(sampleRate > 0.0))
        return loopSeamSamples;
    const double samples = std::round (loopSeamSamples * sampleRate / 48000.0);
    return (int) std::clamp (samples, 1.0, (double) maxLoopSeamSamples);
}

bool LoopSeamEdges::matches (const juce::AudioBuffer<float>& audio) const noexcept
{
    return valid && audio.getNumChannels() > 0 && storage == audio.getReadPointer (0) &&
           samples == audio.getNumSamples() && channels == audio.getNumChannels() &&
           fingerprint == fingerprintOf (audio);
}

bool LoopSeamEdges::sampleAt (const juce::AudioBuffer<float>& audio, int ch, long long index,
                              float& value) const noexcept
{
    const int n = audio.getNumSamples();
    const int source = std::min (ch, audio.getNumChannels() - 1);
    if (source < 0)
        return false;
    if (index >= 0 && index < n)
    {
        value = audio.getSample (source, (int) index);
        return true;
    }
    if (!valid)
        return false;
    if (index < 0 && index >= -maxLoopSeamSamples)
    {
        value = before[source][-1 - index];
        return true;
    }
    if (index >= n && index < (long long) n + maxLoopSeamSamples)
    {
        value = after[source][index - n];
        return true;
    }
    return false;
}

void computeLoopSeamEdges (const juce::AudioBuffer<float>& audio, LoopSeamEdges& edges,
                           const LoopLeadIn* leadIn) noexcept
{
    edges.valid = false;
    if (leadIn != nullptr)
        edges.leadIn = *leadIn;
    else
        edges.leadIn.length = 0;
    const int n = audio.getNumSamples();
    const int channels = std::min (2, audio.getNumChannels());
    if (n < 64 || channels <= 0)
        return;

    const int w = std::min (n, trainingSamples);
    std::array<double, trainingSamples> history{};
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        for (int i = 0; i < w; ++i)
            history[(size_t) i] = x[n - w + i];
        predictContinuation (history.data(), w, edges.after[ch], maxLoopSeamSamples);
        for (int i = 0; i < w; ++i) // the head read backwards, predicted further back
            history[(size_t) i] = x[w - 1 - i];
        predictContinuation (history.data(), w, edges.before[ch], maxLoopSeamSamples);
    }
    edges.storage = audio.getReadPointer (0);
    edges.samples = n;
    edges.channels = audio.getNumChannels();
    edges.fingerprint = fingerprintOf (audio);
    edges.valid = true;
}

LoopSeam loopSeamKind (const juce::AudioBuffer<float>& audio, int start, int end, bool reverse) noexcept
{
    const int n = audio.getNumSamples();
    start = std::max (0, start);
    end = std::min (n, end);
    const int len = end - start;
    if (len < 4)
        return LoopSeam::meets;

    const int window = std::min (meetWindow, len / 2 - 1);
    bool meets = true;
    double firstLevel = 0.0, lastLevel = 0.0; // of the samples played first and last
    for (int ch = 0; ch < std::min (2, audio.getNumChannels()); ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        double sum = 0.0, head = 0.0, tail = 0.0;
        int count = 0;
        for (int i = 2; i <= window; ++i)
        {
            const double headStep = x[start + i - 1] - 2.0 * x[start + i] + x[start + i + 1];
            const double tailStep = x[end - i - 1] - 2.0 * x[end - i] + x[end - i + 1];
            sum += headStep * headStep + tailStep * tailStep;
            count += 2;
        }
        for (int i = 0; i < window; ++i)
        {
            head += (double) x[start + i] * x[start + i];
            tail += (double) x[end - 1 - i] * x[end - 1 - i];
        }
        const double local = count > 0 ? std::sqrt (sum / count) : 0.0;
        const double across1 = x[end - 2] - 2.0 * x[end - 1] + x[start];
        const double across2 = x[end - 1] - 2.0 * x[start] + x[start + 1];
        if (std::max (std::abs (across1), std::abs (across2)) > meetFactor * local + meetFloor)
            meets = false;
        firstLevel = std::max (firstLevel, std::sqrt ((reverse ? tail : head) / window));
        lastLevel = std::max (lastLevel, std::sqrt ((reverse ? head : tail) / window));
    }
    if (meets)
        return LoopSeam::meets;
    return lastLevel < onsetFactor * firstLevel ? LoopSeam::onset : LoopSeam::blend;
}
} // namespace deze::loops
