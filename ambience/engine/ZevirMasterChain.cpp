/*
 * Runs the master bus one stereo sample at a time: tape wobble with saturation and a shelf, then
 * reverb, stereo width, volume and a peak limiter. Each stage works in place on the previous one's
 * output, so volume drives the limiter. The tape lines, oscillator phases, shelf, reverb and
 * envelope carry over between samples, and prepare must size the lines before the tape stage can
 * run.
 */
#include "ambience/engine/ZevirMasterChain.h"
#include "ambience/engine/AmbienceDspPairs.h"

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr float kLimiterKnee = 0.82f;
constexpr float kLimiterRange = 0.14605004f; // knee + range = the ceiling
constexpr int kShelfRefreshSamples = 32;
constexpr int kHighShelfMode = 2;
} // namespace

void ZevirMasterChain::prepare (double rate, bool steadyReverb)
{
    sampleRate = std::max (rate, 8000.0);
    const auto length = static_cast<size_t> (std::max (512, static_cast<int> (0.05 * sampleRate)));
    tapeLineLeft.assign (length, 0.0f);
    tapeLineRight.assign (length, 0.0f);
    writeIndex = 0;
    slowPhase = fastPhase = 0.0;
    tapeShelf.clearStates();
    shelfCountdown = 0;
    reverb.prepare (sampleRate);
    // process passes the same kReverbSize on every sample, so the size can be prepared ahead; this
    // follows reverb.prepare, which sets the rate.
    if (steadyReverb)
        reverb.prepareSteadySize (kReverbSize);
    envelope = 0.0f;
}

// Silences the audio state but keeps the write position, wobble phases and shelf countdown;
// restart clears those too, giving a repeatable starting point.
void ZevirMasterChain::reset() noexcept
{
    std::fill (tapeLineLeft.begin(), tapeLineLeft.end(), 0.0f);
    std::fill (tapeLineRight.begin(), tapeLineRight.end(), 0.0f);
    tapeShelf.clearStates();
    reverb.reset();
    envelope = 0.0f;
}

void ZevirMasterChain::restart() noexcept
{
    reset();
    writeIndex = 0;
    slowPhase = fastPhase = 0.0;
    shelfCountdown = 0;
}

float ZevirMasterChain::process (float& left, float& right, float tapeAge, float reverbAmount, float stereoWidth,
                                 float masterVolume, int reverbMode) noexcept
{
    // A sample that is not a number would pass the ceiling's clamp and stay in the tape line.
    if (!std::isfinite (left))
        left = 0.0f;
    if (!std::isfinite (right))
        right = 0.0f;

    const float t = std::clamp (tapeAge, 0.0f, 1.0f);
    const auto n = static_cast<std::int32_t> (tapeLineLeft.size());
    // At or below 0.005 the whole tape stage is skipped, and its lines, phases and shelf stay
    // frozen until it runs again.
    if (t > 0.005f && n > 0 && tapeLineRight.size() == tapeLineLeft.size())
    {
        tapeLineLeft[(size_t) writeIndex] = left;
        tapeLineRight[(size_t) writeIndex] = right;

        slowPhase += 0.52 / sampleRate;
        if (slowPhase >= 1.0)
            slowPhase -= 1.0;
        fastPhase += 5.7 / sampleRate;
        if (fastPhase >= 1.0)
            fastPhase -= 1.0;

        const double wowMs = t * (1.85 * sinTwoPi (slowPhase) + 0.32 * sinTwoPi (fastPhase));
        // At full age the wobble reaches 2.17 ms either way, more than the 2 ms base, so the lower
        // clamp holds the delay at one sample. At 48 kHz the longest is about 200 samples in a
        // 2400-sample line.
        const double delay = std::clamp ((2.0 + wowMs) * 0.001 * sampleRate, 1.0, static_cast<double> (n - 3));
        left = readLinearCircular (tapeLineLeft, writeIndex, delay);
        // The right delay is 1.5% longer, so the channels drift slightly apart.
        right = readLinearCircular (tapeLineRight, writeIndex, 1.015 * delay);
        writeIndex = writeIndex + 1 < n ? writeIndex + 1 : 0;

        // Saturation normalised so that full scale stays full scale.
        const float k = 1.35f * t + 1.0f;
        // The tanh is recomputed only when the age changes; the negated comparison also treats a
        // stored NaN as a change.
        if (!(t == normTapeAge))
        {
            normTapeAge = t;
            tapeNorm = 1.0f / floatTanh (k);
        }
        const float norm = tapeNorm;
        left *= k;
        right *= k;
        floatTanhPair (left, right);
        left *= norm;
        right *= norm;

        // A countdown of zero refreshes the shelf on the first tape sample, then every 32 samples.
        if (--shelfCountdown <= 0)
        {
            shelfCountdown = kShelfRefreshSamples;
            tapeShelf.update (kHighShelfMode, sampleRate, 9500.0 - 5800.0 * t, 0.7071, -11.5 * t);
        }
        tapeShelf.processStereo (left, right);
    }

    const float a = std::clamp (reverbAmount, 0.0f, 1.0f);
    reverb.processSample (left, right, reverbMode, a, kReverbSize, 0.34f, reverbMode < 2 ? 0.2f * a : 0.0f);

    const float w = std::clamp (stereoWidth, 0.0f, 2.0f);
    // Width 0 gives mono, 2 doubles the side signal; near 1 the step would change almost nothing
    // and is skipped.
    if (std::abs (w - 1.0f) > 0.005f)
    {
        const float mid = 0.5f * (left + right);
        const float side = 0.5f * (left - right) * w;
        left = mid + side;
        right = mid - side;
    }

    const float volume = std::clamp (masterVolume, 0.0f, 1.5f);
    left *= volume;
    right *= volume;

    // Peak limiter: fast attack, slow release; above the knee the followed peak is mapped
    // onto a tanh curve that approaches the ceiling without reaching it.
    const float peak = std::max (std::abs (left), std::abs (right));
    // These factors apply per sample: roughly 20 samples to rise and 2500 to fall, whatever the
    // sample rate.
    envelope += (peak - envelope) * (peak > envelope ? 0.05f : 0.0004f);
    // A non-finite envelope would otherwise feed itself on every later sample.
    if (!std::isfinite (envelope))
        envelope = 0.0f;
    if (envelope > kLimiterKnee)
    {
        // The curve meets the straight line at the knee with slope 1, so limiting sets in
        // smoothly. An envelope of 1.0 maps to about 0.943, which is then also the gain.
        const float target = kLimiterKnee + kLimiterRange * floatTanh ((envelope - kLimiterKnee) / kLimiterRange);
        const float gain = target / std::max (envelope, 1.0e-6f);
        left *= gain;
        right *= gain;
    }

    // The envelope lags behind sudden peaks, so this clamp catches what the gain has not yet
    // reduced.
    left = std::clamp (left, -kCeiling, kCeiling);
    right = std::clamp (right, -kCeiling, kCeiling);
    return right;
}
} // namespace deze::ambience
