/*
 * Allocates one block for all channels of a buffer and makes the buffer refer to it. The size of
 * the whole block, not of one channel, decides between cache-line and huge-page alignment.
 */
#include "loops/engine/lane/OfflineSampleMemory.h"

#include <algorithm>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace deze::loops
{
namespace
{
constexpr std::size_t hugePage = std::size_t (2) << 20;
constexpr std::size_t cacheLine = 64;

std::size_t roundUp (std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}
} // namespace

void OfflineSampleMemory::attach (juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    channels = std::max (1, channels);
    samples = std::max (0, samples);
    // Each channel starts on a cache line, as juce::AudioBuffer's own channels do.
    const std::size_t stride = roundUp ((std::size_t) std::max (1, samples), cacheLine / sizeof (float));
    // Stride counts floats: 100 samples round up to 112, so two channels take 896 bytes.
    const std::size_t bytes = stride * (std::size_t) channels * sizeof (float);
    const bool large = bytes >= hugePage;
    const std::size_t alignment = large ? hugePage : cacheLine;

    // Freed before the new allocation, so two long blocks are never held at once.
    block.reset();
    // The size is rounded up because aligned_alloc expects a multiple of the alignment.
    block.reset (static_cast<float*> (std::aligned_alloc (alignment, roundUp (bytes, alignment))));
    if (block == nullptr)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (large)
        madvise (block.get(), roundUp (bytes, alignment), MADV_HUGEPAGE); // a hint: refused is fine
#endif

    // A local list is enough: JUCE copies the channel pointers.
    std::vector<float*> pointers ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        pointers[(size_t) ch] = block.get() + (std::size_t) ch * stride;
    buffer.setDataToReferTo (pointers.data(), channels, samples);
}
} // namespace deze::loops
