#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace deze
{
/** What became of a WAV file write. */
enum class WavWriteResult
{
    written,    // the destination holds the complete new file
    cannotOpen, // the destination is a folder, its folder cannot be made, or the part file cannot be opened
    noWriter,   // the WAV writer refused the format (channels, rate or bit depth)
    incomplete  // the write or the rename stopped short (a full disk, a file-size limit)
};

/** Writes every channel of `buffer` as a PCM WAV file at `sampleRate` with `bitsPerSample`
    (no metadata), creating the destination's folder. The file is written to a hidden part
    file beside the destination, checked on disk (header, data size, file length) and then
    renamed over the destination in one step; on any failure the part file is removed and
    an existing destination keeps its previous contents.

    Any thread except the audio thread: allocates and does blocking file I/O. */
WavWriteResult writeWavFileReplacing (const juce::File& destination, const juce::AudioBuffer<float>& buffer,
                                      double sampleRate, int bitsPerSample);
} // namespace deze
