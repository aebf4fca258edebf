#pragma once

#include <juce_core/juce_core.h>

namespace deze::sampler
{
/** A samples-folder file must be larger than this to be taken for a layer's sound. */
constexpr juce::int64 minimumLocalLayerWavBytes = 512;

/** Whether `file` may be a layer's local sound: a file (not a folder) of more than 512 bytes
    whose canonical path (links resolved) lies inside the canonical samples folder, at any
    depth. Any thread; reads the disk. */
bool isUsableLocalLayerWav (const juce::File& file, const juce::File& samplesFolder);

/** The local file a layer load or restore reads its sound from, as a full path, or empty:
    `localWavPath` when it is an absolute path that passes isUsableLocalLayerWav; otherwise,
    when `title` is not empty, the samples folder's file named by soundWavFileName when that
    passes. A path outside the samples folder, missing, a folder or of 512 bytes or less is
    passed over. Any thread; reads the disk. */
juce::String resolveLocalLayerWav (const juce::String& localWavPath, const juce::String& soundIdText,
                                   const juce::String& title, const juce::File& samplesFolder);
} // namespace deze::sampler
