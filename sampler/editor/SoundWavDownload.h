#pragma once

#include "suite/net/WavFileDownload.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace deze::sampler
{
using deze::isWavDownloadAddress;

/** Decodes encoded sound bytes (the MP3 reader tried last when the flag is set) into a
    buffer and its rate; false when they are not a sound. */
using SoundDecoder = std::function<bool (const juce::MemoryBlock&, bool, juce::AudioBuffer<float>&, double&)>;

/** What became of one sound's WAV: whether the file is there, and otherwise why not, in
    words the page shows. */
struct SoundWavOutcome
{
    bool saved = false;
    juce::String reason;
};

/** Makes sure `target` exists as a playable WAV file, fetching the sound from `address` (the
    catalog's media host only: mediaHostOnly) when it does not. An existing file is never
    fetched again. An address ending in ".wav" is streamed by the suite's WAV download (25 s
    to connect, a ".part" file of its own, renamed over the target only when complete, of
    more than 512 bytes and RIFF/WAVE). Any other address (a compressed preview) is fetched
    whole through the sound cache under `cacheKey`: bytes that are a RIFF/WAVE file are
    written as served, anything else is decoded by `decode` and written as a 24-bit WAV at
    the sound's rate; both through a hidden temporary file that replaces the target only
    when complete. Worker threads; blocks on the network (ended by `canceller`), the decode
    and the disk. */
SoundWavOutcome ensureSoundWav (const juce::File& target, const juce::String& address, const juce::String& cacheKey,
                                const TransferCanceller& canceller, const SoundDecoder& decode);
} // namespace deze::sampler
