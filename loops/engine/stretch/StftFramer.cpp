/*
 * Cuts a two-channel stream into overlapping windowed blocks, turns each block into a spectrum,
 * and overlap-adds spectra back into an output stream. Samples of both channels go in at one
 * shared write position, analyse fills a channel's part of spectra, and synthesise transforms
 * whatever stands there into the output ring. Beside that ring runs a sum of window products
 * shared by both channels, which readers divide by to undo the windowing. configure must run first
 * because it sizes the buffers, and channel 0 must be synthesised for each block before the output
 * advances, since it alone adds the products.
 */
#include "loops/engine/stretch/StftFramer.h"

#include "loops/engine/stretch/StretchWindow.h"

#include <algorithm>

namespace deze::loops
{
namespace
{
// Keeps the divisor in readOutput off zero: a slot that no block has reached gives 0 / 1e-30 = 0
// instead of 0 / 0.
constexpr float productFloor = 1e-30f;
}

void StftFramer::configure (int newBlockLength, int newHopLength, int newFftLength)
{
    blockLength = newBlockLength;
    hopLength = newHopLength;
    fftLength = newFftLength;
    bands = fftLength / 2;
    // A block may end up to hopLength + 1 samples before the write position and still lie wholly
    // in the kept history; further back it would run into newer samples.
    inputLength = blockLength + hopLength + 1;

    fft.resize (fftLength);
    input.ring.assign ((std::size_t) (channels * inputLength), 0.0f);
    output.ring.assign ((std::size_t) (channels * blockLength), 0.0f);
    output.windowProducts.assign ((std::size_t) blockLength, productFloor);
    spectra.assign ((std::size_t) (channels * bands), {});
    timeBuffer.assign ((std::size_t) std::max (fftLength, blockLength), 0.0f);
    analysisWindow.assign ((std::size_t) blockLength, 0.0f);
    synthesisWindow.assign ((std::size_t) blockLength, 0.0f);
    setHop (hopLength);
}

// Both windows hold the same values and share one peak, so addWindowProducts runs with d = 0. The
// hopLength member stays as configure set it, and reset keeps using that spacing.
void StftFramer::setHop (int hop)
{
    const int peak = designStretchWindow (analysisWindow, blockLength, hop);
    std::copy (analysisWindow.begin(), analysisWindow.end(), synthesisWindow.begin());
    analysisOffset = peak;
    synthesisOffset = peak;
}

void StftFramer::reset (float weight)
{
    // From here a block with pastSamples 0 starts at ring position 0 and covers the blockLength
    // zeros before the write position.
    input.writePosition = blockLength % inputLength;
    output.readPosition = 0;
    std::fill (input.ring.begin(), input.ring.end(), 0.0f);
    std::fill (output.ring.begin(), output.ring.end(), 0.0f);
    std::fill (spectra.begin(), spectra.end(), std::complex<float>{});
    // Plain zero, so that the fold below sums window products alone; the floor is added last,
    // after the weighting.
    std::fill (output.windowProducts.begin(), output.windowProducts.end(), 0.0f);

    addWindowProducts (output);
    // Fold in every earlier block that would overlap a steady stream.
    auto& products = output.windowProducts;
    // Running downwards lets each entry pick up one that already holds its own later terms. With
    // blockLength 8 and hopLength 2, entry 5 takes in 7, entry 3 takes in 5 and with it 7, and
    // entry 1 ends as the sum of 1, 3, 5 and 7. Ring and window indices agree here only because
    // readPosition is 0.
    for (int i = blockLength - hopLength - 1; i >= 0; --i)
        products[(std::size_t) i] += products[(std::size_t) (i + hopLength)];
    for (auto& p : products)
        p = p * weight + productFloor;

    // Drops the first hop, leaving the tail that earlier blocks would have left; the next block
    // adds its own products on top. This has to follow the fold, which needs readPosition 0.
    advanceOutput (output, hopLength);
}

// Leaves writePosition alone so that both channels land in the same place; advanceInput follows
// once, with the same count. A count above inputLength wraps repeatedly and the latest samples
// win.
void StftFramer::writeInput (int channel, int count, const float* samples)
{
    float* ring = input.ring.data() + (std::size_t) channel * (std::size_t) inputLength;
    int position = input.writePosition;
    while (count > 0)
    {
        const int run = std::min (count, inputLength - position);
        std::copy (samples, samples + run, ring + position);
        samples += run;
        count -= run;
        position = 0;
    }
}

void StftFramer::advanceInput (int count)
{
    // Widened so that the sum cannot overflow an int. A negative count may go back by at most
    // writePosition, or the remainder would be negative.
    input.writePosition = (int) (((long long) input.writePosition + count) % inputLength);
}

void StftFramer::analyse (int channel, int pastSamples, const InputHistory& history)
{
    const float* ring = history.ring.data() + (std::size_t) channel * (std::size_t) inputLength;
    const float* window = analysisWindow.data();
    float* time = timeBuffer.data();
    // Adding two ring lengths keeps the dividend from going negative for the delays the ring can
    // hold. With blockLength 8, inputLength 11, writePosition 3 and pastSamples 0, start is 17 %
    // 11 = 6, so the block reads 6 to 10 and then 0 to 2.
    const int start =
        (int) (((long long) history.writePosition + 2LL * inputLength - blockLength - pastSamples) % inputLength);

    // The window peak goes to time 0; samples before it wrap to the end of the buffer,
    // negated because half-bin frequencies turn a shift by fftLength into a sign flip.
    // Index i of the window reads ring position (start + i) mod inputLength; the loops run
    // over stretches that neither wrap the ring nor cross the peak.
    const int offset = analysisOffset;
    forEachRun (start, inputLength, offset,
                [&] (int from, int to, int ringStart, bool beforePeak)
                {
                    const float* source = ring + ringStart - from;
                    if (beforePeak)
                    {
                        float* target = time + fftLength - offset;
                        for (int i = from; i < to; ++i)
                            target[i] = -(source[i] * window[i]);
                    }
                    else
                    {
                        float* target = time - offset;
                        for (int i = from; i < to; ++i)
                            target[i] = source[i] * window[i];
                    }
                });
    // Clears the gap between the two halves, which still holds values from the last transform.
    // With blockLength 8, fftLength 16 and offset 4, the halves fill 0 to 3 and 12 to 15, and this
    // zeroes 4 to 11.
    std::fill (time + (blockLength - offset), time + (fftLength - offset), 0.0f);

    fft.forward (time, spectrum (channel));
}

template <typename Function>
void StftFramer::forEachRun (int ringStart, int ringLength, int split, Function&& function) const
{
    int i = 0, position = ringStart;
    while (i < blockLength)
    {
        // A stretch ends at the block's end or the ring's, whichever comes first. For blockLength
        // 8, ringLength 11, ringStart 6 and split 4, the calls are (0, 4, 6, true), (4, 5, 10,
        // false) and (5, 8, 0, false). A split of 0 never reports true.
        const int end = std::min (blockLength, i + ringLength - position);
        if (i < split && split < end)
        {
            function (i, split, position, true);
            function (split, end, position + (split - i), false);
        }
        else
        {
            function (i, end, position, i < split);
        }
        i = end;
        position = 0;
    }
}

void StftFramer::addWindowProducts (OutputAccumulator& accumulator)
{
    // Both windows are lined up at their peaks, so synthesis index i meets analysis index i - d.
    // The loop bounds keep i - d within 0 to blockLength - 1.
    const int d = synthesisOffset - analysisOffset;
    const auto scale = (float) fftLength;
    const float* synthesis = synthesisWindow.data();
    const float* analysis = analysisWindow.data() - d;
    float* products = accumulator.windowProducts.data();
    forEachRun (accumulator.readPosition, blockLength, 0,
                [&] (int from, int to, int ringStart, bool)
                {
                    float* target = products + ringStart - from;
                    for (int i = std::max (from, d); i < std::min (to, blockLength + d); ++i)
                        target[i] += synthesis[i] * analysis[i] * scale;
                });
}

void StftFramer::synthesise (int channel)
{
    // The products serve both channels, so adding them for each channel would count the block
    // twice and halve its share of the output level.
    if (channel == 0)
        addWindowProducts (output);

    float* time = timeBuffer.data();
    fft.inverse (spectrum (channel), time);

    float* ring = output.ring.data() + (std::size_t) channel * (std::size_t) blockLength;
    const float* window = synthesisWindow.data();
    const int offset = synthesisOffset;
    forEachRun (output.readPosition, blockLength, offset,
                [&] (int from, int to, int ringStart, bool beforePeak)
                {
                    float* target = ring + ringStart - from;
                    if (beforePeak)
                    {
                        // Samples before the peak come from the end of the buffer, and subtracting
                        // them undoes the sign flip made in analyse.
                        const float* source = time + fftLength - offset;
                        for (int i = from; i < to; ++i)
                            target[i] -= window[i] * source[i];
                    }
                    else
                    {
                        const float* source = time - offset;
                        for (int i = from; i < to; ++i)
                            target[i] += window[i] * source[i];
                    }
                });
}

// Clears the slots it passes, because the ring is exactly one block long and they become the tail
// of the next block. With blockLength 8, readPosition 6 and count 3 it clears 6, 7 and 0 and stops
// at 1. Output has to be read before this call.
void StftFramer::advanceOutput (OutputAccumulator& accumulator, int count)
{
    int position = accumulator.readPosition;
    float* left = accumulator.ring.data();
    float* right = left + blockLength;
    float* products = accumulator.windowProducts.data();
    for (int k = 0; k < count; ++k)
    {
        left[position] = 0.0f;
        right[position] = 0.0f;
        products[position] = productFloor;
        if (++position == blockLength)
            position = 0;
    }
    accumulator.readPosition = position;
}

// Copies into the existing storage of the destination, which must already have the configured
// size.
void StftFramer::copyInput (const InputHistory& from, InputHistory& to)
{
    std::copy (from.ring.begin(), from.ring.end(), to.ring.begin());
    to.writePosition = from.writePosition;
}

void StftFramer::copyOutput (const OutputAccumulator& from, OutputAccumulator& to)
{
    std::copy (from.ring.begin(), from.ring.end(), to.ring.begin());
    std::copy (from.windowProducts.begin(), from.windowProducts.end(), to.windowProducts.begin());
    to.readPosition = from.readPosition;
}

void StftFramer::copyOutputAhead (const OutputAccumulator& from, OutputAccumulator& to, int count)
{
    const int length = (int) from.windowProducts.size();
    count = std::clamp (count, 0, length);
    // The span may wrap, so it is copied in two runs. With length 8, readPosition 6 and count 5,
    // the first takes 6 and 7 and the second takes 0 to 2; without a wrap the second run is empty.
    const int first = std::min (count, length - from.readPosition);
    const auto copyRun = [&from, &to, length] (int start, int n)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            const auto offset = (std::size_t) (channel * length + start);
            std::copy_n (from.ring.begin() + (std::ptrdiff_t) offset, n, to.ring.begin() + (std::ptrdiff_t) offset);
        }
        std::copy_n (from.windowProducts.begin() + start, n, to.windowProducts.begin() + start);
    };
    copyRun (from.readPosition, first);
    copyRun (0, count - first);
    to.readPosition = from.readPosition;
}
} // namespace deze::loops
