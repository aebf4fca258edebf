/*
 * Builds stereo impulse responses for partitioned convolution and shares them across the process.
 * A request is clamped and rounded, looked up in a locked map, and on a miss built from a WAV file
 * or, failing that, from synthetic noise. Either source is brought to the processing rate, scaled
 * to its variant's level and cut into a time-reversed head, short spectra and long spectra.
 * Normalisation comes after resampling so that the gain and truncation there cannot shift the
 * final level. The building steps keep no state of their own between calls, so several threads may
 * prepare responses at once.
 */
#include "suite/dsp/ImpulseResponses.h"

#include "suite/dsp/ConvolutionFft.h"
#include "suite/dsp/ImpulseResponseFiles.h"
#include "suite/dsp/ReverbBlocks.h"

#include <algorithm>
#include <cmath>

namespace deze
{
namespace
{
// Indexed by variant, so callers clamp to 0..2 first. The 0.85 in normaliseImpulseResponse comes
// on top: 0.68 ends as 0.578 for the root of half the energy.
constexpr float kTargets[3] = {0.68f, 0.78f, 0.43f};
constexpr double kSynthSeconds[3] = {0.95, 1.55, 1.85};
constexpr int kMaxUsedSamples = kIrPartitionSize + kIrMaxPartitions * kIrPartitionSize; // 215296

// Integer part of a product that is meant to be exact (e.g. 0.95 * 0.95 * 48000), so that
// binary rounding just below a whole number does not lose a sample.
int truncProduct (double x) noexcept
{
    // The small offset must stay far below one sample, or true fractions would round up as well.
    return (int) std::floor (x + 1.0e-7);
}
} // namespace

float impulseResponseTarget (int variant) noexcept
{
    return kTargets[std::clamp (variant, 0, 2)];
}

void synthesiseImpulseResponse (int variant, double sampleRate, std::vector<float>& left, std::vector<float>& right)
{
    variant = std::clamp (variant, 0, 2);
    const double seconds = kSynthSeconds[variant];
    // Variant 0 at 48000 Hz gives 0.95 * 0.95 * 48000 = 43320 samples. From 16000 Hz upwards
    // neither the 4096 floor nor the two-second cap takes effect; they matter only for direct
    // calls with very low rates.
    const int length =
        std::min (truncProduct (2.0 * sampleRate), std::max (4096, truncProduct (0.95 * seconds * sampleRate)));
    left.assign ((size_t) length, 0.0f);
    right.assign ((size_t) length, 0.0f);

    // Amplitude falls by a factor of 1000 (60 dB) after the variant's full time. The array stops
    // at 95 % of that time, at about -57 dB.
    const float decayPerSample = (float) (std::log (1000.0) / (seconds * sampleRate));
    const int fadeLength = truncProduct (0.002 * sampleRate);
    // A quarter sine over 2 ms. At 48000 Hz that is 96 samples, and the n + 1 below makes sample
    // 95 reach sin(pi / 2) = 1, so the fade joins the constant part without a step.
    const float fadeScale = (float) (1.5707963267948966 / (0.002 * sampleRate));

    // A xorshift generator stays at zero forever once its state is zero; this seed is non-zero for
    // all three variants and differs between them.
    std::uint32_t x = (std::uint32_t) (977 * variant + 324508639);
    auto nextNoise = [&x]()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The low 24 bits divided by 2^23, less one, give values from -1 up to just below 1.
        return (float) (x & 0xFFFFFFu) * (1.0f / 8388608.0f) - 1.0f;
    };

    float sl = 0.0f, sr = 0.0f;
    double energy = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const float env = n < fadeLength ? std::sin (fadeScale * (float) (n + 1)) : 1.0f;
        const float amp = std::exp (-(float) n * decayPerSample) * env;
        // Both channels draw from one sequence, left first. Changing the order or number of draws
        // changes every synthesised response.
        const float noiseLeft = nextNoise();
        const float noiseRight = nextNoise();
        // The one-pole low-pass coefficient slides from 0.75 at the start to nearly 0.25 at the
        // end, so the tail grows darker as it decays.
        const float k = 0.5f * (1.0f - (float) n / (float) length) + 0.25f;
        sl += (noiseLeft - sl) * k;
        sr += (noiseRight - sr) * k;
        left[(size_t) n] = amp * sl;
        right[(size_t) n] = amp * sr;
        energy += (double) left[(size_t) n] * left[(size_t) n] + (double) right[(size_t) n] * right[(size_t) n];
    }

    const float scale = 0.85f / std::sqrt ((float) (0.5 * energy + 1.0e-12));
    for (int n = 0; n < length; ++n)
    {
        left[(size_t) n] *= scale;
        right[(size_t) n] *= scale;
    }
}

void resampleImpulseResponse (std::vector<float>& left, std::vector<float>& right, double fromRate, double toRate)
{
    // The left channel sets the frame count for both, so right must hold at least as many samples.
    const int frames = (int) left.size();
    if (frames < 1)
        return;
    const double ratio = fromRate / toRate;
    // 44100 frames going from 44100 to 48000 Hz have a ratio of 0.91875 and become 48000 frames,
    // below the cap of 103200.
    const int n = roundHalfAway ((double) frames / ratio);
    const int cap = truncProduct (2.15 * toRate);
    const int length = cap < n ? cap : std::max (256, n);
    const float gain = (float) (1.0 / std::sqrt (ratio));

    auto resampleChannel = [&] (const std::vector<float>& in)
    {
        std::vector<float> out ((size_t) length, 0.0f);
        // Neighbours outside the input repeat the edge sample, which gives the cubic its four
        // points at both ends.
        auto at = [&] (int i) { return in[(size_t) std::clamp (i, 0, frames - 1)]; };
        for (int i = 0; i < length; ++i)
        {
            const double p = (double) i * ratio;
            const int j = (int) std::floor (p);
            if (j > frames - 1)
                break; // past the end of the input: silence, never an extrapolated cubic
            const float f = (float) (p - j);
            out[(size_t) i] = DelayLine::catmullRom (at (j - 1), at (j), at (j + 1), at (j + 2), f) * gain;
        }
        return out;
    };
    left = resampleChannel (left);
    right = resampleChannel (right);
}

void normaliseImpulseResponse (std::vector<float>& left, std::vector<float>& right, float target)
{
    double energy = 0.0;
    for (float v : left)
        energy += (double) v * v;
    for (float v : right)
        energy += (double) v * v;
    // Written as a negated comparison so that a NaN energy also returns here instead of spreading
    // through the scale.
    if (!(energy > 1.0e-12))
        return;
    const float scale = target * 0.85f / std::sqrt ((float) (0.5 * energy));
    for (auto& v : left)
        v *= scale;
    for (auto& v : right)
        v *= scale;
}

void buildPartitions (PreparedIr& ir, const std::vector<float>& left, const std::vector<float>& right)
{
    // Samples beyond the shorter channel or beyond the partition limit are dropped; reads past n
    // give zero, which pads the last block.
    const int n = std::min ((int) std::min (left.size(), right.size()), kMaxUsedSamples);
    auto sampleAt = [n] (const std::vector<float>& channel, int i) { return i < n ? channel[(size_t) i] : 0.0f; };

    for (int k = 0; k < kIrPartitionSize; ++k)
    {
        // Sample 0 lands at index 255 and sample 255 at index 0, so a convolution can run as a dot
        // product with input held in time order.
        ir.headLeft[kIrPartitionSize - 1 - k] = sampleAt (left, k);
        ir.headRight[kIrPartitionSize - 1 - k] = sampleAt (right, k);
    }

    const int tail = std::max (0, n - kIrPartitionSize);
    // Rounds up: 1000 samples leave a tail of 744, and (744 + 255) / 256 gives 3 partitions, the
    // last one zero-padded.
    ir.partitionCount = std::min (kIrMaxPartitions, (tail + kIrPartitionSize - 1) / kIrPartitionSize);
    const size_t spectrumSize = (size_t) ir.partitionCount * kIrHalfSpectrum;
    ir.spectrumReLeft.assign (spectrumSize, 0.0f);
    ir.spectrumImLeft.assign (spectrumSize, 0.0f);
    ir.spectrumReRight.assign (spectrumSize, 0.0f);
    ir.spectrumImRight.assign (spectrumSize, 0.0f);
    ir.tailLeft.assign ((size_t) ir.partitionCount * kIrPartitionSize, 0.0f);
    ir.tailRight.assign ((size_t) ir.partitionCount * kIrPartitionSize, 0.0f);
    for (size_t i = 0; i < ir.tailLeft.size(); ++i)
    {
        ir.tailLeft[i] = sampleAt (left, kIrPartitionSize + (int) i);
        ir.tailRight[i] = sampleAt (right, kIrPartitionSize + (int) i);
    }

    // Has to come before the first transform below.
    convolutionfft::initialiseConvolutionFft();
    float blockLeft[kIrPartitionSize], blockRight[kIrPartitionSize];
    // 64 samples or fewer give 0, 65 give 1 and 193 or more give 3. The loop still transforms all
    // three blocks, so unused ones hold the spectrum of silence.
    ir.shortPartitionCount = std::clamp ((n - 1) / kIrDirectTaps, 0, kIrShortPartitions);
    for (int p = 0; p < kIrShortPartitions; ++p)
    {
        const int start = kIrDirectTaps + kIrDirectTaps * p;
        for (int i = 0; i < kIrDirectTaps; ++i)
        {
            blockLeft[i] = sampleAt (left, start + i);
            blockRight[i] = sampleAt (right, start + i);
        }
        const size_t offset = (size_t) p * kIrShortHalfSpectrum;
        convolutionfft::forwardPaddedPair (7, blockLeft, blockRight, ir.shortReLeft + offset, ir.shortImLeft + offset,
                                           ir.shortReRight + offset, ir.shortImRight + offset);
    }

    for (int p = 0; p < ir.partitionCount; ++p)
    {
        const int start = kIrPartitionSize + kIrPartitionSize * p;
        for (int i = 0; i < kIrPartitionSize; ++i)
        {
            blockLeft[i] = sampleAt (left, start + i);
            blockRight[i] = sampleAt (right, start + i);
        }
        const size_t offset = (size_t) p * kIrHalfSpectrum;
        convolutionfft::forwardPaddedPair (9, blockLeft, blockRight, ir.spectrumReLeft.data() + offset,
                                           ir.spectrumImLeft.data() + offset, ir.spectrumReRight.data() + offset,
                                           ir.spectrumImRight.data() + offset);
    }
}

std::shared_ptr<PreparedIr> prepareImpulseResponseFrom (int variant, double sampleRate,
                                                        const std::filesystem::path& folder)
{
    // The variant indexes the file names and the target table, so it is clamped before either is
    // read.
    variant = std::clamp (variant, 0, 2);
    sampleRate = std::clamp (sampleRate, 16000.0, 192000.0);

    std::vector<float> left, right;
    double fileRate = 0.0;
    // The order matters: an empty folder skips the read, and a readable file without frames still
    // falls back to synthesis.
    const bool fromFile = !folder.empty() &&
                          readWavFile (folder / kImpulseResponseFileNames[variant], fileRate, left, right) &&
                          !left.empty();
    // A synthesised response is already at the processing rate, so only file data is resampled,
    // and only when the rates differ by 1 Hz or more.
    if (!fromFile)
        synthesiseImpulseResponse (variant, sampleRate, left, right);
    else if (std::fabs (fileRate - sampleRate) >= 1.0)
        resampleImpulseResponse (left, right, fileRate, sampleRate);

    normaliseImpulseResponse (left, right, kTargets[variant]);

    auto ir = std::make_shared<PreparedIr>();
    buildPartitions (*ir, left, right);
    ir->variant = variant;
    ir->sampleRate = sampleRate;
    return ir;
}

std::shared_ptr<PreparedIr> prepareImpulseResponse (int variant, double sampleRate)
{
    return prepareImpulseResponseFrom (variant, sampleRate, locateImpulseResponseFolder());
}

PreparedIrCache& PreparedIrCache::instance()
{
    static PreparedIrCache cache;
    return cache;
}

// Whatever build returns is stored for the life of the process, a null pointer included; if build
// throws, nothing is stored and the next request tries again.
std::shared_ptr<const PreparedIr> PreparedIrCache::get (int variant, std::uint32_t rate, const Builder& build)
{
    const auto key = keyFor (variant, rate);
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (auto found = entries.find (key); found != entries.end())
            return found->second;
    }

    // Built with the lock released, so a slow file read does not hold up lookups of other keys.
    // The price is that two threads may build the same response and one result is discarded.
    std::shared_ptr<const PreparedIr> built = build (variant, (double) rate);

    std::lock_guard<std::mutex> lock (mutex);
    // When another thread inserted the key meanwhile, emplace keeps its entry (first wins).
    return entries.emplace (key, std::move (built)).first->second;
}

size_t PreparedIrCache::size() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return entries.size();
}

std::shared_ptr<const PreparedIr> getPreparedIr (int variant, double sampleRate)
{
    const int v = std::clamp (variant, 0, 2);
    // Clamping and rounding before the key is formed lets near-equal requests share an entry:
    // 44099.6 and 44100.2 both become 44100, and the response is built for that whole rate.
    const auto rate = (std::uint32_t) roundHalfAway (std::clamp (sampleRate, 16000.0, 192000.0));
    return PreparedIrCache::instance().get (v, rate, prepareImpulseResponse);
}
} // namespace deze
