#pragma once

// A catalog file's bytes, and the bytes the opener's warm-up leaves it with, for tests that
// check that opening a catalog writes nothing else into it.

#include "suite/state/CatalogIndexes.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace deze::test
{
inline juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** The same bytes with the cache indexes added (the warm-up's statements run on a copy). */
inline juce::MemoryBlock contentsWithCacheIndexes (const juce::File& file)
{
    const auto copy = file.getSiblingFile (file.getFileName() + ".expected");
    file.copyFileTo (copy);
    EXPECT_TRUE (deze::addMissingCatalogIndexes (copy, 1000, {}));
    auto block = contentsOf (copy);
    copy.deleteFile();
    return block;
}
} // namespace deze::test
