#include "suite/audio/SoundRateConversion.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

namespace deze
{
namespace
{
constexpr double pi = 3.141592653589793;
// The Kaiser window's stopband: 70 dB leaves 10 dB to spare over the 60 dB a conversion must
// reach after the table's interpolation and float arithmetic.
constexpr double stopbandDb = 70.0;
// The transition band, as a fraction of the lower Nyquist: going down it lies between 0.9 and
// 1.0 of the new Nyquist, so nothing above the new Nyquist folds back; going up it is centred
// on the source's Nyquist (0.9 to 1.1), where a windowed sinc passes every source sample as it
// is and the images above 1.1 go.
constexpr double downTransition = 0.1;
constexpr double upTransition = 0.2;
// Phases of the filter's table per source sample for a cutoff at the source's Nyquist; fewer
// for a lower cutoff, whose filter is smoother. Linear interpolation between phases errs by
// about (pi * cutoff / phases)^2 / 8 of a tap: -95 dB here.
constexpr int phasesAtFullBand = 256;
constexpr int minimumPhases = 16;
// Taps are read in groups of eight, which the compiler keeps in vector registers.
constexpr int tapGroup = 8;
// Multiply-adds per chunk (about a millisecond of work): the cancel check runs between chunks.
constexpr double chunkWork = 4.0e6;

// The zeroth-order modified Bessel function of the first kind (its power series).
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    const double quarter = x * x / 4.0;
    for (int k = 1; k < 64; ++k)
    {
        term *= quarter / ((double) k * k);
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

struct Design
{
    double cutoff = 1.0; // as a fraction of the source's Nyquist
    double reach = 0.0;  // half the filter's length, in source samples
    double beta = 0.0;
};

Design designFor (double step) noexcept
{
    Design d;
    const bool down = step > 1.0;
    d.cutoff = down ? (1.0 - downTransition / 2.0) / step : 1.0;
    const double transition = down ? downTransition / step : upTransition; // of the source's Nyquist
    // Kaiser's estimates of the window's length and shape for the stopband.
    d.beta = 0.1102 * (stopbandDb - 8.7);
    d.reach = (stopbandDb - 7.95) / (2.285 * pi * transition) / 2.0;
    return d;
}

// The filter as rows of taps, one row per phase: row p holds the weights of taps j = 0..taps-1
// for a converted position p / phases of a source sample past the tap `half - 1`, each row
// summing to 1 (a constant stays exactly constant).
struct FilterTable
{
    int half = 0;   // taps on each side of a converted position
    int taps = 0;   // 2 * half, rounded up to a whole tap group (the extra ones weigh nothing)
    int phases = 0; // rows per source sample (the table has phases + 1)
    std::vector<float> rows;

    explicit FilterTable (double step)
    {
        const Design d = designFor (step);
        half = (int) std::ceil (d.reach);
        taps = (2 * half + tapGroup - 1) / tapGroup * tapGroup;
        phases = std::max (minimumPhases, (int) std::ceil (phasesAtFullBand * d.cutoff));
        rows.assign ((size_t) (phases + 1) * (size_t) taps, 0.0f);
        const double i0Beta = besselI0 (d.beta);
        std::vector<double> row ((size_t) taps);
        for (int p = 0; p <= phases; ++p)
        {
            double sum = 0.0;
            for (int j = 0; j < taps; ++j)
            {
                const double t = (double) p / phases + half - 1 - j; // converted position minus tap
                double h = 0.0;
                if (std::abs (t) < d.reach)
                {
                    const double x = pi * d.cutoff * t;
                    const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (x) / x;
                    const double r = t / d.reach;
                    h = d.cutoff * sinc * besselI0 (d.beta * std::sqrt (1.0 - r * r)) / i0Beta;
                }
                row[(size_t) j] = h;
                sum += h;
            }
            float* out = rows.data() + (size_t) p * (size_t) taps;
            for (int j = 0; j < taps; ++j)
                out[j] = (float) (row[(size_t) j] / sum);
        }
    }

    const float* row (int p) const noexcept { return rows.data() + (size_t) p * (size_t) taps; }
};

float dot (const float* x, const float* w, int taps) noexcept
{
    float acc[tapGroup] = {};
    for (int j = 0; j < taps; j += tapGroup)
        for (int l = 0; l < tapGroup; ++l)
            acc[l] += x[j + l] * w[j + l];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}
} // namespace

double soundRateFilterReach (double step) noexcept
{
    return step > 0.0 ? designFor (step).reach : 0.0;
}

bool convertSoundRate (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                       juce::AudioBuffer<float>& out, const SoundRateOptions& options)
{
    const int n = source.getNumSamples();
    const int channels = source.getNumChannels();
    if (!(sourceRate > 0.0) || !(targetRate > 0.0) || n < 1 || channels < 1)
        return false;
    const double step = options.step > 0.0 ? options.step : sourceRate / targetRate;
    const double length =
        options.length > 0 ? (double) options.length : std::ceil ((double) n * targetRate / sourceRate);
    if (!std::isfinite (step) || !(step > 0.0) || options.step < 0.0 || !(length >= 1.0) || length > INT_MAX / 2)
        return false;
    const int m = (int) length;

    const FilterTable filter (step);
    const int taps = filter.taps;
    const int chunk = (int) std::clamp (chunkWork / ((double) taps * (channels + 1)), 64.0, 16384.0);
    std::vector<float> weights ((size_t) taps), gathered ((size_t) taps);
    try
    {
        out.setSize (channels, m, false, false, true);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    for (int done = 0; done < m;)
    {
        if (options.cancelled && options.cancelled())
            return false;
        const int end = std::min (m, done + chunk);
        for (int k = done; k < end; ++k)
        {
            const double position = (double) (options.first + (juce::int64) k) * step;
            const double base = std::floor (position);
            const double scaled = (position - base) * filter.phases;
            const int phase = std::min (filter.phases - 1, (int) scaled);
            const float a = (float) (scaled - phase);
            const float* r0 = filter.row (phase);
            const float* r1 = filter.row (phase + 1);
            for (int j = 0; j < taps; ++j)
                weights[(size_t) j] = r0[j] + a * (r1[j] - r0[j]);

            const auto firstTap = (juce::int64) base - filter.half + 1;
            const bool inside = firstTap >= 0 && firstTap + taps <= n;
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* x = source.getReadPointer (ch);
                float* y = out.getWritePointer (ch);
                if (inside)
                {
                    y[k] = dot (x + firstTap, weights.data(), taps);
                    continue;
                }
                // Near an end: taps outside the sound read its extension (or silence).
                for (int j = 0; j < taps; ++j)
                {
                    const juce::int64 index = firstTap + j;
                    float value = 0.0f;
                    if (index >= 0 && index < n)
                        value = x[index];
                    else if (options.outside && j < 2 * filter.half)
                        value = options.outside (ch, index);
                    gathered[(size_t) j] = value;
                }
                y[k] = dot (gathered.data(), weights.data(), taps);
            }
        }
        done = end;
        if (options.progress)
            options.progress ((double) done / m);
    }
    return true;
}

SharedSoundBuffer soundAtEngineRate (const SharedSoundBuffer& sound, double fileRate, double engineRate,
                                     double& playRate, const std::function<bool()>& cancelled)
{
    playRate = fileRate;
    if (sound == nullptr)
        return nullptr;
    if (!(engineRate > 0.0) || !(fileRate > 0.0) || std::abs (engineRate - fileRate) <= 1.0 ||
        sound->getNumSamples() < 1 || sound->getNumChannels() < 1)
        return sound;
    SoundRateOptions options;
    options.cancelled = cancelled;
    try
    {
        auto converted = std::make_shared<juce::AudioBuffer<float>>();
        if (!convertSoundRate (*sound, fileRate, engineRate, *converted, options))
            return nullptr;
        playRate = engineRate;
        return converted;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace deze
