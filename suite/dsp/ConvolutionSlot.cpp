#include "suite/dsp/ConvolutionSlot.h"

#include "suite/dsp/ConvolutionKernels.h"
#include "suite/dsp/Fft512.h"
#include "suite/dsp/ReverbBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace deze
{
namespace
{
constexpr int kStageSpacing = 32;
constexpr int kStages = 7;
constexpr float kTaperFloor = 1.0e-4f;
constexpr float kLnTenThousand = 9.2103405f; // the taper reaches -80 dB here

template <size_t N> void zero (float (&array)[N]) noexcept
{
    std::memset (array, 0, sizeof (array));
}

void zero (std::vector<float>& v) noexcept
{
    std::fill (v.begin(), v.end(), 0.0f);
}

/** The exponential taper per partition for a size (0: none). */
float taperRateFor (float size) noexcept
{
    const float s = std::clamp (size, 0.0f, 1.0f);
    return s >= 0.96f ? 0.0f : 0.145f * std::pow (1.0f - s, 2.2f);
}

/** How many partitions (head partition included) a taper leaves audible. */
int taperLimit (float rate, int partitionCount) noexcept
{
    if (!(rate > 0.0f))
        return partitionCount;
    return std::min (partitionCount, std::max (1, (int) std::floor (kLnTenThousand / rate) + 1));
}

/** 4096-point complex transform (radix 2, decimation in time, unscaled, kernel e^(-i..))
    for the long partitions; tables built once per process. */
class LongFft
{
public:
    static constexpr int kSize = 2 * ConvolutionSlot::kFarBlock;

    static const LongFft& instance()
    {
        static const LongFft fft;
        return fft;
    }

    void forward (float* re, float* im) const noexcept
    {
        for (int i = 0; i < kSize; ++i)
        {
            const int j = bitReverse[(size_t) i];
            if (j > i)
            {
                std::swap (re[i], re[j]);
                std::swap (im[i], im[j]);
            }
        }
        for (int half = 1; half < kSize; half *= 2)
        {
            const int stride = kSize / (2 * half);
            for (int k = 0; k < half; ++k)
            {
                const float wr = cosTable[(size_t) (k * stride)];
                const float wi = negSinTable[(size_t) (k * stride)];
                for (int a = k; a < kSize; a += 2 * half)
                {
                    const int b = a + half;
                    const float tr = re[b] * wr - im[b] * wi;
                    const float ti = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
    }

    /** Half spectra (kFarBins bins) of two real blocks given as re (first) and im (second),
        transformed in place first. */
    void forwardRealPair (float* re, float* im, float* reA, float* imA, float* reB, float* imB) const noexcept
    {
        forward (re, im);
        for (int k = 0; k < ConvolutionSlot::kFarBins; ++k)
        {
            const int m = (kSize - k) & (kSize - 1);
            const float ar = re[k], ai = im[k], br = re[m], bi = -im[m];
            reA[k] = 0.5f * (ar + br);
            imA[k] = 0.5f * (ai + bi);
            reB[k] = 0.5f * (ai - bi);
            imB[k] = -0.5f * (ar - br);
        }
    }

    /** Two real blocks from their half spectra, scaled by 1 / kSize: the first in re, the
        second in im. */
    void inverseRealPair (const float* reA, const float* imA, const float* reB, const float* imB, float* re,
                          float* im) const noexcept
    {
        // Z = A + iB over the whole circle, conjugated, so that the forward transform inverts it.
        for (int k = 0; k < ConvolutionSlot::kFarBins; ++k)
        {
            re[k] = reA[k] - imB[k];
            im[k] = -(imA[k] + reB[k]);
        }
        for (int k = ConvolutionSlot::kFarBins; k < kSize; ++k)
        {
            const int m = kSize - k;
            re[k] = reA[m] + imB[m];
            im[k] = -(reB[m] - imA[m]);
        }
        forward (re, im);
        const float scale = 1.0f / (float) kSize;
        for (int n = 0; n < kSize; ++n)
        {
            re[n] *= scale;
            im[n] *= -scale;
        }
    }

private:
    LongFft()
    {
        bitReverse.resize (kSize);
        int bits = 0;
        while ((1 << bits) < kSize)
            ++bits;
        for (int i = 0; i < kSize; ++i)
        {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            bitReverse[(size_t) i] = r;
        }
        cosTable.resize (kSize / 2);
        negSinTable.resize (kSize / 2);
        for (int k = 0; k < kSize / 2; ++k)
        {
            const double t = 2.0 * 3.14159265358979323846 * (double) k / (double) kSize;
            cosTable[(size_t) k] = (float) std::cos (t);
            negSinTable[(size_t) k] = (float) -std::sin (t);
        }
    }

    std::vector<std::int32_t> bitReverse;
    std::vector<float> cosTable, negSinTable;
};

void multiplyAccumulateLongSse (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                                const float* hIm) noexcept
{
    // Four bins at a time (SSE, present on every x86-64 CPU), then the last bin.
    constexpr int kVectorBins = ConvolutionSlot::kFarBins & ~3;
    for (int k = 0; k < kVectorBins; k += 4)
    {
        const __m128 xr = _mm_loadu_ps (xRe + k), xi = _mm_loadu_ps (xIm + k);
        const __m128 hr = _mm_loadu_ps (hRe + k), hi = _mm_loadu_ps (hIm + k);
        const __m128 re = _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi));
        const __m128 im = _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr));
        _mm_storeu_ps (accRe + k, _mm_add_ps (_mm_loadu_ps (accRe + k), re));
        _mm_storeu_ps (accIm + k, _mm_add_ps (_mm_loadu_ps (accIm + k), im));
    }
    for (int k = kVectorBins; k < ConvolutionSlot::kFarBins; ++k)
    {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

// The same products eight bins at a time where the processor has AVX2: the same operations
// per bin without fused multiply-adds, so the sums are identical to the SSE form's.
__attribute__ ((target ("avx2"))) void multiplyAccumulateLongAvx (float* accRe, float* accIm, const float* xRe,
                                                                  const float* xIm, const float* hRe,
                                                                  const float* hIm) noexcept
{
    constexpr int kVectorBins = ConvolutionSlot::kFarBins & ~7;
    for (int k = 0; k < kVectorBins; k += 8)
    {
        const __m256 xr = _mm256_loadu_ps (xRe + k), xi = _mm256_loadu_ps (xIm + k);
        const __m256 hr = _mm256_loadu_ps (hRe + k), hi = _mm256_loadu_ps (hIm + k);
        const __m256 re = _mm256_sub_ps (_mm256_mul_ps (xr, hr), _mm256_mul_ps (xi, hi));
        const __m256 im = _mm256_add_ps (_mm256_mul_ps (xr, hi), _mm256_mul_ps (xi, hr));
        _mm256_storeu_ps (accRe + k, _mm256_add_ps (_mm256_loadu_ps (accRe + k), re));
        _mm256_storeu_ps (accIm + k, _mm256_add_ps (_mm256_loadu_ps (accIm + k), im));
    }
    for (int k = kVectorBins; k < ConvolutionSlot::kFarBins; ++k)
    {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

using MultiplyAccumulateLongFn = void (*) (float*, float*, const float*, const float*, const float*,
                                           const float*) noexcept;

MultiplyAccumulateLongFn chooseMultiplyAccumulateLong() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") ? multiplyAccumulateLongAvx : multiplyAccumulateLongSse;
}

// Chosen once, before any audio runs (static initialisation).
const MultiplyAccumulateLongFn multiplyAccumulateLong = chooseMultiplyAccumulateLong();
} // namespace

ConvolutionSlot::ConvolutionSlot()
{
    kHighpass = std::clamp (722.56635f / (float) sampleRate, 0.001f, 0.12f);
}

void ConvolutionSlot::prepare (double newSampleRate, int newVariant)
{
    const double rate = std::clamp (newSampleRate, 16000.0, 192000.0);
    const int v = std::clamp (newVariant, 0, 2);
    prepareWith (rate, v, getPreparedIr (v, rate));
}

void ConvolutionSlot::prepareWith (double newSampleRate, int newVariant, std::shared_ptr<const PreparedIr> response)
{
    sampleRate = std::clamp (newSampleRate, 16000.0, 192000.0);
    variant = std::clamp (newVariant, 0, 2);
    ir = std::move (response);
    slotCount = std::max (1, ir != nullptr ? (int) ir->partitionCount : 0);
    const size_t size = (size_t) slotCount * kIrHalfSpectrum;
    delayReLeft.assign (size, 0.0f);
    delayImLeft.assign (size, 0.0f);
    delayReRight.assign (size, 0.0f);
    delayImRight.assign (size, 0.0f);
    kHighpass = std::clamp (722.56635f / (float) sampleRate, 0.001f, 0.12f);
    initialiseSpectralKernels();
    farPrepared = false;
    farCount = 0;
    reset();
}

void ConvolutionSlot::prepareSteadySize (float size)
{
    farPrepared = false;
    farCount = 0;
    const int partitionCount = ir != nullptr ? (int) ir->partitionCount : 0;
    const size_t tailSamples = (size_t) partitionCount * 256;
    if (partitionCount <= kFarFirstPartition || ir->tailLeft.size() < tailSamples || ir->tailRight.size() < tailSamples)
    {
        reset();
        return;
    }

    // The weights the uniform schedule gives each partition at this size once every slot
    // holds input (the same stages, starting values and products as accumulateStage).
    const float rate = taperRateFor (size);
    const float factor = rate > 0.0f ? std::exp (-rate) : 1.0f;
    const int n = taperLimit (rate, partitionCount);
    auto& weights = farWeights;
    weights.assign ((size_t) partitionCount, 0.0f);
    for (int stage = 0; stage < kStages && n >= 2; ++stage)
    {
        const int first = stage * (n - 1) / kStages + 1;
        const int end = (n - 1) * (stage + 1) / kStages + 1;
        float weight = rate > 0.0f ? std::exp (-rate * (float) first) : 1.0f;
        for (int k = first; k < end; ++k)
        {
            if (rate > 0.0f && weight < kTaperFloor)
                break;
            weights[(size_t) k] = weight;
            if (rate > 0.0f)
                weight *= factor;
        }
    }

    farCount = (partitionCount - kFarFirstPartition + kFarGroup - 1) / kFarGroup;
    const size_t spectra = (size_t) farCount * kFarBins;
    for (auto* v : {&farResponseReLeft, &farResponseImLeft, &farResponseReRight, &farResponseImRight, &farDelayReLeft,
                    &farDelayImLeft, &farDelayReRight, &farDelayImRight})
        v->assign (spectra, 0.0f);
    for (auto* v : {&farAccReLeft, &farAccImLeft, &farAccReRight, &farAccImRight})
        v->assign ((size_t) kFarBins, 0.0f);
    for (auto* v : {&farInputLeft, &farInputRight, &farOverlapLeft, &farOverlapRight, &farOutLeft[0], &farOutLeft[1],
                    &farOutRight[0], &farOutRight[1]})
        v->assign ((size_t) kFarBlock, 0.0f);
    farScratchRe.assign ((size_t) LongFft::kSize, 0.0f);
    farScratchIm.assign ((size_t) LongFft::kSize, 0.0f);

    const auto& fft = LongFft::instance();
    for (int g = 0; g < farCount; ++g)
    {
        const int firstPartition = kFarFirstPartition + g * kFarGroup;
        for (int i = 0; i < LongFft::kSize; ++i)
        {
            const int k = firstPartition + i / 256;
            const bool inside = i < kFarBlock && k < partitionCount;
            const size_t t = (size_t) k * 256 + (size_t) (i % 256);
            farScratchRe[(size_t) i] = inside ? weights[(size_t) k] * ir->tailLeft[t] : 0.0f;
            farScratchIm[(size_t) i] = inside ? weights[(size_t) k] * ir->tailRight[t] : 0.0f;
        }
        const size_t h = (size_t) g * kFarBins;
        fft.forwardRealPair (farScratchRe.data(), farScratchIm.data(), farResponseReLeft.data() + h,
                             farResponseImLeft.data() + h, farResponseReRight.data() + h,
                             farResponseImRight.data() + h);
    }
    farTaperRate = rate;
    farPrepared = true;
    reset();
}

void ConvolutionSlot::reset() noexcept
{
    zero (historyLeft);
    zero (historyRight);
    zero (inputBlockLeft);
    zero (inputBlockRight);
    zero (overlapLeft);
    zero (overlapRight);
    zero (tailLeft);
    zero (tailRight);
    zero (accReLeft);
    zero (accImLeft);
    zero (accReRight);
    zero (accImRight);
    std::fill (delayReLeft.begin(), delayReLeft.end(), 0.0f);
    std::fill (delayImLeft.begin(), delayImLeft.end(), 0.0f);
    std::fill (delayReRight.begin(), delayReRight.end(), 0.0f);
    std::fill (delayImRight.begin(), delayImRight.end(), 0.0f);
    headIndex = blockIndex = currentSlot = filledSlots = 0;
    activePartitions = 1;
    taperRate = 0.0f;
    taperFactor = 1.0f;
    highpassLeft = highpassRight = lowpassLeft = lowpassRight = 0.0f;
    dampingCache = -1.0f;
    dampK = 0.5f;

    for (auto* v : {&farDelayReLeft, &farDelayImLeft, &farDelayReRight, &farDelayImRight, &farAccReLeft, &farAccImLeft,
                    &farAccReRight, &farAccImRight, &farInputLeft, &farInputRight, &farOverlapLeft, &farOverlapRight,
                    &farOutLeft[0], &farOutLeft[1], &farOutRight[0], &farOutRight[1]})
        zero (*v);
    farEngaged = farPrepared;
    farInThisBlock = farInTail = farHandBack = false;
    farIndex = farNewest = farRead = 0;
}

void ConvolutionSlot::process (float left, float right, float size, float damping, float& outLeft,
                               float& outRight) noexcept
{
    if (ir == nullptr)
    {
        outLeft = outRight = 0.0f;
        return;
    }

    float yL, yR;
    convolveSample (0.85f * left + 0.15f * right, 0.15f * left + 0.85f * right, size, yL, yR);

    damping = std::clamp (damping, 0.0f, 1.0f);
    if (std::fabs (damping - dampingCache) > 1.0e-4f)
    {
        dampingCache = damping;
        const float cutoff = std::pow (0.09142857f, damping) * 17500.0f;
        dampK = std::clamp ((float) (cutoff * kTwoPi / sampleRate), 0.03f, 0.96f);
    }

    outLeft = sanitizeSample (onePoleLowpass (lowpassLeft, onePoleHighpass (highpassLeft, yL, kHighpass), dampK));
    outRight = sanitizeSample (onePoleLowpass (lowpassRight, onePoleHighpass (highpassRight, yR, kHighpass), dampK));
}

void ConvolutionSlot::convolveSample (float dL, float dR, float size, float& outLeft, float& outRight) noexcept
{
    if (ir == nullptr)
    {
        outLeft = outRight = 0.0f;
        return;
    }

    // Head: the newest 256 inputs are contiguous at headIndex + 1 .. headIndex + 256, and the
    // head is stored time-reversed, so one dot product is the direct convolution.
    historyLeft[headIndex] = historyLeft[headIndex + 256] = dL;
    historyRight[headIndex] = historyRight[headIndex + 256] = dR;
    const float headDotL = dotProduct256 (historyLeft + headIndex + 1, ir->headLeft);
    const float headDotR = dotProduct256 (historyRight + headIndex + 1, ir->headRight);
    headIndex = (headIndex + 1) & 255;

    outLeft = headDotL + tailLeft[blockIndex];
    outRight = headDotR + tailRight[blockIndex];
    if (farInTail)
    {
        outLeft += farOutLeft[(size_t) farRead][(size_t) farIndex];
        outRight += farOutRight[(size_t) farRead][(size_t) farIndex];
    }
    inputBlockLeft[blockIndex] = dL;
    inputBlockRight[blockIndex] = dR;

    if (blockIndex % kStageSpacing == 0)
    {
        const int stage = blockIndex / kStageSpacing;
        if (stage == 0)
            beginBlock (size);
        if (stage < kStages)
            accumulateStage (stage);
    }

    if (farEngaged)
    {
        farInputLeft[(size_t) farIndex] = dL;
        farInputRight[(size_t) farIndex] = dR;
        if (farIndex % kStageSpacing == 0)
            farStep (farIndex / kStageSpacing);
        if (farIndex == kFarBlock - 1)
            farForward();
    }
    if (++farIndex == kFarBlock)
    {
        farIndex = 0;
        farRead ^= 1;
    }

    if (++blockIndex == 256)
    {
        finishBlock();
        blockIndex = 0;
    }
}

void ConvolutionSlot::beginBlock (float size) noexcept
{
    zero (accReLeft);
    zero (accImLeft);
    zero (accReRight);
    zero (accImRight);

    farInThisBlock = false;
    const int partitionCount = ir != nullptr ? (int) ir->partitionCount : 0;
    if (partitionCount <= 1)
    {
        taperRate = 0.0f;
        taperFactor = 1.0f;
        activePartitions = 1;
        return;
    }

    taperRate = taperRateFor (size);
    taperFactor = taperRate > 0.0f ? std::exp (-taperRate) : 1.0f;
    activePartitions = std::min (filledSlots + 1, taperLimit (taperRate, partitionCount));

    // The long partitions hold the taper they were built for; any other size hands the whole
    // response back to the uniform partitions, whose delay line always has every input.
    farHandBack = false;
    if (farEngaged && taperRate != farTaperRate)
    {
        farEngaged = false;
        farHandBack = true;
        zero (backReLeft);
        zero (backImLeft);
        zero (backReRight);
        zero (backImRight);
    }
    farInThisBlock = farEngaged;
}

void ConvolutionSlot::accumulatePartition (int partition, int slot, float weight, int nextPartition,
                                           int nextSlot) noexcept
{
    // The spectra stream from beyond the first-level caches, so each call prefetches what the
    // following call reads: the right channel of this pair, then the left of the next pair.
    const size_t x = (size_t) slot * kIrHalfSpectrum;
    const size_t h = (size_t) partition * kIrHalfSpectrum;
    const float* const rightArrays[4] = {delayReRight.data() + x, delayImRight.data() + x,
                                         ir->spectrumReRight.data() + h, ir->spectrumImRight.data() + h};
    multiplyAccumulatePartition (accReLeft, accImLeft, delayReLeft.data() + x, delayImLeft.data() + x,
                                 ir->spectrumReLeft.data() + h, ir->spectrumImLeft.data() + h, weight, rightArrays);

    const float* const* nextArrays = nullptr;
    const float* leftArrays[4];
    if (nextPartition >= 0)
    {
        const size_t nx = (size_t) nextSlot * kIrHalfSpectrum;
        const size_t nh = (size_t) nextPartition * kIrHalfSpectrum;
        leftArrays[0] = delayReLeft.data() + nx;
        leftArrays[1] = delayImLeft.data() + nx;
        leftArrays[2] = ir->spectrumReLeft.data() + nh;
        leftArrays[3] = ir->spectrumImLeft.data() + nh;
        nextArrays = leftArrays;
    }
    multiplyAccumulatePartition (accReRight, accImRight, rightArrays[0], rightArrays[1], rightArrays[2], rightArrays[3],
                                 weight, nextArrays);
}

void ConvolutionSlot::accumulateStage (int stage) noexcept
{
    if (ir == nullptr)
        return;
    const int partitionCount = (int) ir->partitionCount;
    if (farHandBack)
    {
        // The block before the hand-back left its long-partition products out of the overlap
        // that reaches the next block: this block's input slot is one newer than that one's.
        const int span = partitionCount - kFarFirstPartition;
        const int from = kFarFirstPartition + stage * span / kStages;
        const int to = kFarFirstPartition + (stage + 1) * span / kStages;
        for (int k = from; k < to; ++k)
        {
            const float w = farWeights[(size_t) k];
            if (w == 0.0f)
                continue;
            int slot = currentSlot - k - 1;
            if (slot < 0)
                slot += partitionCount;
            const size_t x = (size_t) slot * kIrHalfSpectrum;
            const size_t h = (size_t) k * kIrHalfSpectrum;
            multiplyAccumulatePartition (backReLeft, backImLeft, delayReLeft.data() + x, delayImLeft.data() + x,
                                         ir->spectrumReLeft.data() + h, ir->spectrumImLeft.data() + h, w);
            multiplyAccumulatePartition (backReRight, backImRight, delayReRight.data() + x, delayImRight.data() + x,
                                         ir->spectrumReRight.data() + h, ir->spectrumImRight.data() + h, w);
        }
    }

    const int n = farInThisBlock ? std::min (activePartitions, kFarFirstPartition) : activePartitions;
    if (n < 2)
        return;
    const int first = stage * (n - 1) / kStages + 1;
    const int end = (n - 1) * (stage + 1) / kStages + 1;

    float weight = taperRate > 0.0f ? std::exp (-taperRate * (float) first) : 1.0f;
    auto slotFor = [this, partitionCount] (int k)
    {
        const int slot = currentSlot - k;
        return slot < 0 ? slot + partitionCount : slot;
    };
    for (int k = first; k < end; ++k)
    {
        if (taperRate > 0.0f && weight < kTaperFloor)
            break;
        const int next = k + 1 < end ? k + 1 : -1;
        accumulatePartition (k, slotFor (k), weight, next, next >= 0 ? slotFor (next) : 0);
        if (taperRate > 0.0f)
            weight *= taperFactor;
    }
}

void ConvolutionSlot::finishBlock() noexcept
{
    const int partitionCount = ir != nullptr ? (int) ir->partitionCount : 0;
    if (partitionCount == 0)
    {
        zero (tailLeft);
        zero (tailRight);
        return;
    }

    const auto& tables = FftTables::instance();
    alignas (16) float padded[2][512];
    std::memcpy (padded[0], inputBlockLeft, sizeof (inputBlockLeft));
    std::memcpy (padded[1], inputBlockRight, sizeof (inputBlockRight));
    std::memset (padded[0] + 256, 0, 256 * sizeof (float));
    std::memset (padded[1] + 256, 0, 256 * sizeof (float));

    const size_t x = (size_t) currentSlot * kIrHalfSpectrum;
    forwardRealPair (tables, padded[0], padded[1], delayReLeft.data() + x, delayImLeft.data() + x,
                     delayReRight.data() + x, delayImRight.data() + x);
    accumulatePartition (0, currentSlot, 1.0f, -1, 0);

    alignas (16) float out[2][512];
    inverseRealPair (tables, accReLeft, accImLeft, accReRight, accImRight, out[0], out[1]);
    for (int n = 0; n < 256; ++n)
    {
        tailLeft[n] = out[0][n] + overlapLeft[n];
        overlapLeft[n] = out[0][n + 256];
        tailRight[n] = out[1][n] + overlapRight[n];
        overlapRight[n] = out[1][n + 256];
    }

    if (farHandBack)
    {
        inverseRealPair (tables, backReLeft, backImLeft, backReRight, backImRight, out[0], out[1]);
        for (int n = 0; n < 256; ++n)
        {
            tailLeft[n] += out[0][n + 256];
            tailRight[n] += out[1][n + 256];
        }
        farHandBack = false;
    }

    currentSlot = (currentSlot + 1) % partitionCount;
    if (filledSlots < partitionCount)
        ++filledSlots;
    farInTail = farInThisBlock;
}

void ConvolutionSlot::farStep (int step) noexcept
{
    // Steps 0..62 accumulate the newest complete input block's products with every long
    // partition; step 63 transforms them back, for the next period's output.
    constexpr int kSteps = kFarBlock / kStageSpacing;
    if (step == 0)
        for (auto* v : {&farAccReLeft, &farAccImLeft, &farAccReRight, &farAccImRight})
            zero (*v);

    if (step < kSteps - 1)
    {
        const int first = step * farCount / (kSteps - 1);
        const int end = (step + 1) * farCount / (kSteps - 1);
        for (int g = first; g < end; ++g)
        {
            const int slot = (farNewest - g + farCount) % farCount;
            const size_t x = (size_t) slot * kFarBins;
            const size_t h = (size_t) g * kFarBins;
            multiplyAccumulateLong (farAccReLeft.data(), farAccImLeft.data(), farDelayReLeft.data() + x,
                                    farDelayImLeft.data() + x, farResponseReLeft.data() + h,
                                    farResponseImLeft.data() + h);
            multiplyAccumulateLong (farAccReRight.data(), farAccImRight.data(), farDelayReRight.data() + x,
                                    farDelayImRight.data() + x, farResponseReRight.data() + h,
                                    farResponseImRight.data() + h);
        }
        return;
    }

    LongFft::instance().inverseRealPair (farAccReLeft.data(), farAccImLeft.data(), farAccReRight.data(),
                                         farAccImRight.data(), farScratchRe.data(), farScratchIm.data());
    auto& outLeft = farOutLeft[(size_t) (farRead ^ 1)];
    auto& outRight = farOutRight[(size_t) (farRead ^ 1)];
    for (int n = 0; n < kFarBlock; ++n)
    {
        outLeft[(size_t) n] = farScratchRe[(size_t) n] + farOverlapLeft[(size_t) n];
        farOverlapLeft[(size_t) n] = farScratchRe[(size_t) (n + kFarBlock)];
        outRight[(size_t) n] = farScratchIm[(size_t) n] + farOverlapRight[(size_t) n];
        farOverlapRight[(size_t) n] = farScratchIm[(size_t) (n + kFarBlock)];
    }
}

void ConvolutionSlot::farForward() noexcept
{
    farNewest = (farNewest + 1) % farCount;
    std::copy (farInputLeft.begin(), farInputLeft.end(), farScratchRe.begin());
    std::copy (farInputRight.begin(), farInputRight.end(), farScratchIm.begin());
    std::fill (farScratchRe.begin() + kFarBlock, farScratchRe.end(), 0.0f);
    std::fill (farScratchIm.begin() + kFarBlock, farScratchIm.end(), 0.0f);
    const size_t x = (size_t) farNewest * kFarBins;
    LongFft::instance().forwardRealPair (farScratchRe.data(), farScratchIm.data(), farDelayReLeft.data() + x,
                                         farDelayImLeft.data() + x, farDelayReRight.data() + x,
                                         farDelayImRight.data() + x);
}
} // namespace deze
