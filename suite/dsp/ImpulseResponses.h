#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace deze
{
constexpr int kIrPartitionSize = 256;
constexpr int kIrMaxPartitions = 840;
constexpr int kIrHalfSpectrum = 257;

constexpr int kIrDirectTaps = 64;
constexpr int kIrShortPartitions = (kIrPartitionSize - kIrDirectTaps) / kIrDirectTaps; // 3
constexpr int kIrShortHalfSpectrum = kIrDirectTaps + 1;

/** A stereo impulse response ready for the partitioned convolution: resampled to the
    processing rate, normalised, its first 256 samples (the head) stored time-reversed, the
    head's samples 64..255 also as packed half spectra of three 64-sample partitions, and the
    rest as packed half spectra of 256-sample partitions (ConvolutionFft). Immutable once
    built and shared by every convolution slot of that variant and rate. */
struct PreparedIr
{
    std::int32_t variant = 0;
    double sampleRate = 44100.0;
    std::int32_t partitionCount = 0;
    alignas (16) float headLeft[kIrPartitionSize]{};
    alignas (16) float headRight[kIrPartitionSize]{};
    // Head samples 64 + 64 s .. 127 + 64 s in partition s (shortPartitionCount of them hold any).
    std::int32_t shortPartitionCount = 0;
    alignas (32) float shortReLeft[kIrShortPartitions * kIrShortHalfSpectrum]{};
    alignas (32) float shortImLeft[kIrShortPartitions * kIrShortHalfSpectrum]{};
    alignas (32) float shortReRight[kIrShortPartitions * kIrShortHalfSpectrum]{};
    alignas (32) float shortImRight[kIrShortPartitions * kIrShortHalfSpectrum]{};
    std::vector<float> spectrumReLeft, spectrumImLeft, spectrumReRight, spectrumImRight;
    // The samples after the head (partitionCount * 256, zero-padded), for slots that build
    // longer partitions of their own.
    std::vector<float> tailLeft, tailRight;
};

/** Normalisation target of each variant (0..2). */
float impulseResponseTarget (int variant) noexcept;

/** The substitute response of a variant: filtered noise with a 60 dB decay over the
    variant's time, fixed seed, normalised. Sizes both arrays. */
void synthesiseImpulseResponse (int variant, double sampleRate, std::vector<float>& left, std::vector<float>& right);

/** Catmull-Rom resampling from fromRate to toRate, capped at 2.15 s and at least 256
    samples long, scaled by 1 / sqrt(fromRate / toRate). Positions past the last input
    frame give silence. */
void resampleImpulseResponse (std::vector<float>& left, std::vector<float>& right, double fromRate, double toRate);

/** Scales both channels so that sqrt(E / 2) equals target * 0.85 (E = energy of both
    channels); a silent response is left as it is. */
void normaliseImpulseResponse (std::vector<float>& left, std::vector<float>& right, float target);

/** Splits a response into the head (with its short partitions) and up to 840 tail partitions
    of ir (uses at most 256 + 840 * 256 samples). Allocates the spectra and keeps the tail's
    samples. */
void buildPartitions (PreparedIr& ir, const std::vector<float>& left, const std::vector<float>& right);

/** Reads the variant's file from the impulse-response folder (or synthesises it when
    there is none or it cannot be read) and prepares it for the rate. Slow: file input,
    resampling and up to 840 transform pairs; never call on the audio thread. */
std::shared_ptr<PreparedIr> prepareImpulseResponse (int variant, double sampleRate);

/** As above with the folder given (empty: synthesise). */
std::shared_ptr<PreparedIr> prepareImpulseResponseFrom (int variant, double sampleRate,
                                                        const std::filesystem::path& folder);

/** Process-wide map from (variant, whole rate) to one shared prepared response. Entries
    are built outside the lock and never removed; when two threads build the same key at
    once the first insert wins and both get it. */
class PreparedIrCache
{
public:
    using Builder = std::function<std::shared_ptr<PreparedIr> (int variant, double sampleRate)>;

    static PreparedIrCache& instance();

    static std::uint64_t keyFor (int variant, std::uint32_t rate) noexcept
    {
        return ((std::uint64_t) (std::int64_t) variant << 32) | (std::uint64_t) rate;
    }

    /** The entry for the key, built with build(variant, rate) on first request. Called on
        preparing threads; holds the lock only for lookups and inserts. */
    std::shared_ptr<const PreparedIr> get (int variant, std::uint32_t rate, const Builder& build);

    size_t size() const;

private:
    mutable std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<const PreparedIr>> entries;
};

/** The shared prepared response for a variant (clamped to 0..2) at a rate (clamped to
    16000..192000 and rounded to whole Hz), preparing it on first request. */
std::shared_ptr<const PreparedIr> getPreparedIr (int variant, double sampleRate);
} // namespace deze
