/*
 * Attaches buffers of several shapes, from empty to over a million samples, to one memory object
 * each, then checks size, alignment and channel separation before attaching the same buffer again.
 */
#include "loops/engine/lane/OfflineSampleMemory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace deze::loops
{
TEST (OfflineSampleMemory, BuffersGetSeparateAlignedChannelsOfTheirLength)
{
    const struct
    {
        int channels, samples;
    } cases[] = {{2, 30 * 48000}, {2, 100}, {1, 7}, {2, 0}, {4, 524288}};
    for (const auto& c : cases)
    {
        OfflineSampleMemory memory;
        // Declared after the memory, so it is destroyed first and never outlives the room it was
        // attached to.
        juce::AudioBuffer<float> buffer;
        memory.attach (buffer, c.channels, c.samples);
        ASSERT_EQ (buffer.getNumChannels(), c.channels);
        ASSERT_EQ (buffer.getNumSamples(), c.samples);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (buffer.getReadPointer (ch)) % 64, 0u);

        // Every channel keeps its own samples up to its last one.
        buffer.clear();
        // All channels are written before any is read back, so overlapping channels would
        // overwrite each other's distinct values: 1 and -1, then 2 and -2. Zero-length buffers
        // have no first or last sample.
        for (int ch = 0; ch < c.channels && c.samples > 0; ++ch)
        {
            buffer.setSample (ch, 0, (float) ch + 1.0f);
            buffer.setSample (ch, c.samples - 1, -(float) ch - 1.0f);
        }
        for (int ch = 0; ch < c.channels && c.samples > 1; ++ch)
        {
            EXPECT_EQ (buffer.getSample (ch, 0), (float) ch + 1.0f);
            EXPECT_EQ (buffer.getSample (ch, c.samples - 1), -(float) ch - 1.0f);
            EXPECT_EQ (buffer.getSample (ch, c.samples / 2), 0.0f) << c.samples;
        }

        // Attaching again replaces the room (the old one is released).
        memory.attach (buffer, 2, 64);
        EXPECT_EQ (buffer.getNumSamples(), 64);
        buffer.clear();
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    }
}
} // namespace deze::loops
