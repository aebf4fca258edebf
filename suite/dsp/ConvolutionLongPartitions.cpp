#include "suite/dsp/ConvolutionSlot.h"

#include "suite/dsp/ConvolutionTaper.h"
#include "suite/dsp/LongFft.h"

#include <algorithm>
#include <cmath>

// The long partitions of a slot whose size is announced: their spectra, built once for that
// size, and the 64 steps per 2048 samples that run them (see ConvolutionSlot).
namespace deze
{
using namespace convolution;

namespace
{
void zero (std::vector<float>& v) noexcept
{
    std::fill (v.begin(), v.end(), 0.0f);
}
} // namespace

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
