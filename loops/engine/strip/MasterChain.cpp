/*
 * Processes the stereo master signal in place, in runs of at most kRun frames: optional glue
 * compression with saturation, a DJ filter, reverb, stereo width, output gain and a soft clip.
 * processBlock first records the smoothed DJ, width and output values of each frame, because the
 * stages then run one after another over the whole run and need them later. The sample rate set in
 * prepare drives the envelope and smoother coefficients, the filter and the reverb. State such as
 * the glue envelope and the smoothers carries over from run to run and call to call until reset.
 */
#include "loops/engine/strip/MasterChain.h"

#include "loops/engine/strip/StripSanitise.h"
#include "loops/engine/strip/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double kDjQ = 0.95;
constexpr float kReverbSize = 0.56f;
constexpr float kReverbDamping = 0.38f;

float clampControl (float value, float low, float high) noexcept
{
    // A NaN becomes the neutral 0 where the range straddles zero, as for the DJ value, and
    // otherwise the lower bound, so a NaN output gain gives silence.
    if (std::isnan (value))
        return low < 0.0f && high > 0.0f ? 0.0f : low;
    return std::clamp (value, low, high);
}

/** One step of a control smoother that settles on its target within a tolerance. */
void glide (float& smoothed, float target, float coefficient, float tolerance) noexcept
{
    // Without the snap the value would only creep towards its target; landing on it exactly lets
    // the DJ filter see a constant value and run in long stretches.
    if (std::fabs (target - smoothed) > tolerance)
        smoothed += (target - smoothed) * coefficient;
    else
        smoothed = target;
}
} // namespace

MasterChain::MasterChain()
    : reverb (std::make_unique<SuiteReverb>())
{
    computeTimeConstants();
}

MasterChain::~MasterChain() = default;

void MasterChain::computeTimeConstants() noexcept
{
    // Each coefficient is 1 - e^(-1 / (T * rate)), which covers about 63% of a step in T seconds:
    // 10 ms attack, 120 ms release and 8 ms for the controls. At 48000 Hz the attack moves about
    // 0.0021 of the gap per frame.
    attackCoefficient = 1.0 - std::exp (-1.0 / (0.01 * sampleRate));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (0.12 * sampleRate));
    smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.008 * sampleRate)));
}

void MasterChain::prepare (double rate)
{
    // The rate has to be stored first, since the time constants and the reverb are both set up
    // from it.
    sampleRate = stripSampleRate (rate);
    computeTimeConstants();
    reverb->prepare (sampleRate);
    // Uses the same size constant that processBlock passes to the reverb for each frame.
    reverb->prepareSteadySize (kReverbSize);
    reset();
}

void MasterChain::reset() noexcept
{
    djFilter.clearMemories();
    reverb->reset();
    // The cached glue drive and normaliser can stay, as they depend on the amount alone and not on
    // past audio.
    glueEnvelope = 0.0;
    djCutoffHz = 20000.0;
    djFilterActive = false;
    cachedDjValue = 0.0f;
    // Makes the next frame take its control targets directly instead of gliding from old values.
    smoothersStarted = false;
}

// Stereo-linked compressor followed by tanh saturation. The local buffers hold kRun frames, so
// count must not exceed that; processBlock passes an amount above 0.005 and at most 1.
void MasterChain::applyGlue (float* left, float* right, int count, float a) noexcept
{
    if (std::fabs (a - cachedGlueAmount) > 1.0e-4f)
    {
        cachedGlueAmount = a;
        glueDrive = 1.0f + 0.45f * a;
        // Scales a full-scale sample at unity gain back to full scale: at a = 1 the drive is 1.45,
        // tanh gives about 0.896 and the normaliser is about 1.116.
        glueNormaliser = 1.0f / std::tanh (glueDrive);
    }

    // The envelope runs frame by frame; the gain curve and the saturation of all frames then
    // run in vectorised passes (the lanes past `count` hold harmless values).
    const int padded = (count + 3) & ~3;
    // The padded count rounds up to a multiple of four, 5 becoming 8, so kRun must itself be a
    // multiple of four for a full run to fit.
    alignas (32) double values[kRun];
    for (int i = 0; i < count; ++i)
    {
        // The louder channel sets one gain for both, which keeps the stereo balance unchanged by
        // the compression.
        const double level = std::max (std::fabs (left[i]), std::fabs (right[i]));
        const double coefficient = level > glueEnvelope ? attackCoefficient : releaseCoefficient;
        glueEnvelope = flushStripMemory (glueEnvelope + (level - glueEnvelope) * coefficient);
        // The floor of 1e-5, or -100 dB, keeps the logarithm finite in silence.
        values[i] = std::max (glueEnvelope, 1.0e-5);
    }
    for (int i = count; i < padded; ++i)
        values[i] = 1.0;
    logInPlace (values, padded);

    // Threshold from -4 dB (a = 0) to -22 dB (a = 1), ratio from 1:1 to 4:1 with a 6 dB
    // soft knee, and 3.2 a dB of make-up.
    constexpr double decibelsPerNeper = 8.6858896380650365530;  // 20 / ln 10
    constexpr double nepersPerDecibel = 0.11512925464970228420; // ln 10 / 20
    const double threshold = -4.0 - 18.0 * a;
    const double slope = 1.0 - 1.0 / (1.0 + 3.0 * a);
    for (int i = 0; i < padded; ++i)
    {
        // The values now hold natural logarithms, converted here to decibels over the threshold.
        // At a = 1 an envelope of 0.5 is about 16 dB over; 12 dB of reduction against 3.2 dB of
        // make-up leaves a gain of about 0.36.
        const double over = decibelsPerNeper * values[i] - threshold;
        double reduction = 0.0;
        // The quadratic knee meets both neighbours: it is 0 at -3 dB, and at +3 dB it gives slope
        // * 36 / 12, the same as slope * 3.
        if (over > 3.0)
            reduction = slope * over;
        else if (over > -3.0)
            reduction = slope * (over + 3.0) * (over + 3.0) / 12.0;
        values[i] = (3.2 * a - reduction) * nepersPerDecibel;
    }
    expInPlace (values, padded);

    // tanh (x) = (1 - e^-2|x|) / (1 + e^-2|x|) with the sign of x; near 0, where the
    // difference loses digits, its series.
    alignas (32) float driven[2 * kRun];
    // Left and right are interleaved, hence twice the frame count here and in the exponential
    // pass.
    alignas (32) double decay[2 * kRun];
    for (int i = 0; i < count; ++i)
    {
        const float gain = (float) values[i];
        driven[2 * i] = gain * glueDrive * left[i];
        driven[2 * i + 1] = gain * glueDrive * right[i];
    }
    for (int i = 0; i < 2 * padded; ++i)
        decay[i] = i < 2 * count ? -2.0 * std::fabs ((double) driven[i]) : 0.0;
    expInPlace (decay, 2 * padded);
    auto saturate = [] (float x, double e) noexcept
    {
        const double m = std::fabs ((double) x);
        const double t = m < 1.0e-3 ? m * (1.0 - m * m * (1.0 / 3.0 - m * m * (2.0 / 15.0))) : (1.0 - e) / (1.0 + e);
        return (float) std::copysign (t, (double) x);
    };
    for (int i = 0; i < count; ++i)
    {
        left[i] = saturate (driven[2 * i], decay[2 * i]) * glueNormaliser;
        right[i] = saturate (driven[2 * i + 1], decay[2 * i + 1]) * glueNormaliser;
    }
}

void MasterChain::applyDjFilter (float* left, float* right, const float* djValues, int count) noexcept
{
    // Frame by frame as the DJ value moves; runs of frames that share the filter and its
    // cutoff go through it at once.
    for (int i = 0; i < count;)
    {
        const float d = djValues[i];
        const bool low = d < -0.02f;
        if (!low && !(d > 0.02f))
        {
            // Clears the memories once on entering the dead zone, so the filter does not resume
            // later with stale audio in them.
            if (djFilterActive)
            {
                djFilter.clearMemories();
                djFilterActive = false;
                cachedDjValue = 0.0f;
            }
            ++i;
            continue;
        }
        // The comparison is with the value the cutoff was computed from, so slow drift still adds
        // up to an update. The sweep is exponential: d = -0.51 is halfway and gives about 1897 Hz,
        // the geometric mean of 20000 and 180.
        if (!djFilterActive || std::fabs (d - cachedDjValue) > 1.0e-4f)
        {
            // Low-pass: 20000 Hz at the edge of the dead zone down to 180 Hz at -1.
            // High-pass: 20 Hz at the edge of the dead zone up to 1800 Hz at +1.
            djCutoffHz = low ? 20000.0 * std::exp ((-d - 0.02) / 0.98 * -4.710530701645918)
                             : 20.0 * std::exp ((d - 0.02) / 0.98 * 4.499809670330265);
            djFilterActive = true;
            cachedDjValue = d;
        }
        // Frame i already qualifies, so the run holds at least one frame and the outer loop always
        // advances. A run ends when the value leaves this side of the dead zone or drifts far
        // enough to need a new cutoff.
        int end = i + 1;
        while (end < count && (low ? djValues[end] < -0.02f : djValues[end] > 0.02f) &&
               !(std::fabs (djValues[end] - cachedDjValue) > 1.0e-4f))
            ++end;
        if (low)
            djFilter.processLowpassBlock (left + i, right + i, end - i, djCutoffHz, kDjQ, sampleRate);
        else
            djFilter.processHighpassBlock (left + i, right + i, end - i, djCutoffHz, kDjQ, sampleRate);
        i = end;
    }
}

void MasterChain::process (float& left, float& right, float glue, float djFilterValue, float width, float output,
                           float reverbMix, std::int32_t reverbMode) noexcept
{
    processBlock (&left, &right, 1, glue, djFilterValue, width, output, reverbMix, reverbMode);
}

void MasterChain::processBlock (float* left, float* right, int count, float glue, float djFilterValue, float width,
                                float output, float reverbMix, std::int32_t reverbMode) noexcept
{
    const float djTarget = clampControl (djFilterValue, -1.0f, 1.0f);
    const float widthTarget = clampControl (width, 0.0f, 2.0f);
    const float outputTarget = clampControl (output, 0.0f, 1.5f);
    const float mix = clampControl (reverbMix, 0.0f, 1.0f);
    // A NaN glue fails the first test and leaves the stage off. Glue is not smoothed, and while it
    // is off its envelope stays frozen.
    const bool glueOn = glue >= 0.0f && std::min (glue, 1.0f) > 0.005f;

    // Every stage keeps its own state, so running each over a run of frames in turn gives
    // the frames what running the chain frame by frame gives them.
    float djValues[kRun], widths[kRun], outputs[kRun];
    for (int start = 0; start < count; start += kRun)
    {
        const int n = std::min (kRun, count - start);
        float* l = left + start;
        float* r = right + start;
        for (int i = 0; i < n; ++i)
        {
            l[i] = sanitiseStripSample (l[i]);
            r[i] = sanitiseStripSample (r[i]);
            if (!smoothersStarted)
            {
                smoothedDj = djTarget;
                smoothedWidth = widthTarget;
                smoothedOutput = outputTarget;
                smoothersStarted = true;
            }
            else
            {
                glide (smoothedDj, djTarget, smoothingCoefficient, 1.0e-4f);
                glide (smoothedWidth, widthTarget, smoothingCoefficient, 1.0e-4f);
                glide (smoothedOutput, outputTarget, smoothingCoefficient, 1.0e-5f);
            }
            djValues[i] = smoothedDj;
            widths[i] = smoothedWidth;
            outputs[i] = smoothedOutput;
        }

        if (glueOn)
            applyGlue (l, r, n, std::min (glue, 1.0f));
        applyDjFilter (l, r, djValues, n);
        for (int i = 0; i < n; ++i)
            reverb->processSample (l[i], r[i], reverbMode, mix, kReverbSize, kReverbDamping, 0.0f);

        for (int i = 0; i < n; ++i)
        {
            const float w = widths[i];
            // Width scales the side signal: 0 gives mono and 2 doubles the difference, turning (1,
            // 0) into (1.5, -0.5). Close to 1 the frame is left alone, which spares it needless
            // rounding.
            if (std::fabs (w - 1.0f) > 0.003f)
            {
                const float mid = (l[i] + r[i]) * 0.5f;
                const float side = (l[i] - r[i]) * 0.5f * w;
                l[i] = mid + side;
                r[i] = mid - side;
            }
            // Output gain comes before the clipper, so raising it cannot push the result past the
            // clipper's ceiling.
            l[i] = softClip (l[i] * outputs[i]);
            r[i] = softClip (r[i] * outputs[i]);
        }
    }
}

float MasterChain::softClip (float x) noexcept
{
    // Non-finite samples become silence, since the curve below would turn an infinity into NaN.
    if (!std::isfinite (x))
        return 0.0f;
    const float magnitude = std::fabs (x);
    if (magnitude <= 0.85f)
        return x;
    const float u = magnitude - 0.85f;
    // Above 0.85 the curve leaves the straight part with slope 1, so there is no corner, and
    // approaches 0.96605. An input of 1.0 has u = 0.15 and comes out at about 0.915.
    return std::copysign (0.85f + 0.11605f * u / (u + 0.11605f), x);
}
} // namespace deze::loops
