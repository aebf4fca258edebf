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

/** What became of one sound's WAV: the file that holds it, or why there is none, in words
    the page shows. */
struct SoundWavOutcome
{
    bool saved = false;
    juce::String reason;
    juce::File file;
};

/** Fetches the sound from `address` (the catalog's media host only: mediaHostOnly) and
    publishes it as its WAV in the samples folder `samples` (publishSoundWav: over the file
    the folder's record gives to this sound, else under its next free name, never over a
    file the record does not give to it; two writers never take one name). An address
    ending in ".wav" is streamed by the suite's WAV download (25 s to connect, a hidden
    temporary file of its own, published only when complete, of more than 512 bytes and
    RIFF/WAVE). Any other address (a compressed preview) is fetched whole through the sound
    cache under the sound's id: bytes that are a RIFF/WAVE file are written as served,
    anything else is decoded by `decode` and written as a 24-bit WAV at the sound's rate
    (bytes that do not decode are dropped from the cache). The outcome names the file that
    really holds the sound. Worker threads; blocks on the network (ended by `canceller`),
    the decode, the folder's lock and the disk. */
SoundWavOutcome ensureSoundWav (const juce::File& samples, const SoundWavNames& names, const juce::String& address,
                                const TransferCanceller& canceller, const SoundDecoder& decode);
} // namespace deze::sampler
