#pragma once

#include "loops/engine/lane/LoopSeam.h"
#include "suite/audio/Mp3Delays.h"
#include "suite/audio/RegularFiles.h"
#include "suite/audio/SoundHeaderChecks.h"
#include "suite/audio/SoundRateConversion.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace deze::loops
{
/** A sound decoded at its file's rate. */
struct DecodedSound
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    /** The file named its encoder delay and padding (an MP3 "Xing"/"Info" frame with a LAME
        tag) and both were cut. The decoder's own delay is cut from every MP3 either way.
    */
    bool encoderDelayRemoved = false;
    /** Bytes the decoded sound would have taken when it was refused for want of free memory
        (0 otherwise). */
    std::size_t memoryRefused = 0;
};

/** The memory this process can still take without swapping ("MemAvailable" of
    /proc/meminfo, and no more than is left of an address-space limit), in bytes; the largest
    size_t when it cannot be told. Any thread; reads two small files. */
std::size_t availableMemoryBytes();

/** Bytes a sound of `channels` x `frames` float samples takes. Pure. */
constexpr std::size_t soundBytes (int channels, juce::int64 frames) noexcept
{
    return (std::size_t) std::max (0, channels) * (std::size_t) std::max<juce::int64> (0, frames) * sizeof (float);
}

/** Words for a sound refused because it needs `needed` bytes while `available` are free
    (`needed` 0: an allocation failed on the way). */
juce::String notEnoughMemoryText (std::size_t needed, std::size_t available);

/** The MP3 delays are the suite's, shared with every product. */
using deze::mp3DecoderDelaySamples;
using deze::Mp3EncoderDelay;
using deze::readMp3EncoderDelay;

/** The header checks and the regular-file reader are the suite's, shared with every product. */
using deze::aiffHeaderIsSafe;
using deze::maximumSoundFileBytes;
using deze::readRegularFile;

/** Decodes sound bytes (WAV, AIFF, FLAC, Ogg Vorbis, MP3) at the file's rate. The buffer
    grows as audio arrives. A compressed decoder whose data has run out before the length
    its header claims hands back digital silence: in a compressed file, 2^20 silent frames
    in a row (about 22 s at 48 kHz) end the sound where the silence began. Every MP3 loses
    the decoder's own delay at its start; one with an encoder-delay header also loses that
    delay at its start and the padding at its end. False for a compressed sound that decodes to silence
   throughout, fewer than 512 bytes, no reader, no channels or samples,
   more than 8 channels, a rate outside 1 kHz..768 kHz, more than 20 minutes, a header claiming more frames than an
   uncompressed file's bytes hold, a damaged AIFF header, a failed read, or a sound that would
   not fit in the memory still free (`memoryRefused` then says how much it needed; the buffer
   is checked before it is allocated or grown). Loading threads (the caller serialises
   decodes); allocates; `formats` is only read.
*/
bool decodeSound (juce::AudioFormatManager& formats, const void* data, std::size_t size, DecodedSound& out,
                  const std::function<bool()>& cancelled = {});

/** decodeSound for a file named from outside (a regular file of at most `maximumBytes`,
    opened without blocking): a WAV file is read as it is decoded, never held whole in
    memory; any other format is read whole first. `cancelled`, asked before every block of
    frames, ends the decode early (false): a long sound stops within one block once the load
    is no longer wanted. Loading threads (the caller serialises decodes); allocates.
*/
bool decodeSoundFile (juce::AudioFormatManager& formats, const juce::String& path, std::size_t maximumBytes,
                      DecodedSound& out, const std::function<bool()>& cancelled = {});

/** The longest sound decodeSound takes, in seconds (20 minutes): loops and previews are
    seconds to minutes long. */
constexpr double maximumSoundSeconds = 20.0 * 60.0;

/** Whether the bytes are a sound whose header claims more than maximumSoundSeconds: why
    decodeSound refused them, for the words of a failure. Any thread; `formats` is only read. */
bool claimsMoreThanMaximumLength (juce::AudioFormatManager& formats, const void* data, std::size_t size);

/** claimsMoreThanMaximumLength for the file decodeSoundFile would read. Loading threads. */
bool fileClaimsMoreThanMaximumLength (juce::AudioFormatManager& formats, const juce::String& path,
                                      std::size_t maximumBytes);

/** FNV-1a over bytes, continuing `hash` (the start value when left out): tells whether a
    file still holds the sound loaded from it. Any thread; pure. */
juce::uint64 soundBytesHash (const void* data, std::size_t size, juce::uint64 hash = 14695981039346656037ull) noexcept;

/** soundBytesHash of a regular file of at most `maximumBytes`, read in pieces of 1 MiB with
    `cancelled` asked before each; false when it cannot be opened or was cancelled. Loading
    threads; blocks on disk I/O. */
bool hashRegularFile (const juce::String& path, std::size_t maximumBytes, juce::uint64& hash,
                      const std::function<bool()>& cancelled = {});

/** The failure text of a sound refused for its length, naming the cap. */
juce::String tooLongSoundText();

/** Resamples `audio` from `sourceRate` to `targetRate` (nothing happens when they differ by
    1 Hz or less) through the suite's band-limited conversion (convertSoundRate), with no
    delay. A `periodic` sound (a loop) keeps a whole number of samples per loop; when its ends
    meet (see loopSeamKind) it is read with its start following its end, so it keeps playing
    smoothly through its wrap; when sound on both sides of its wrap does not meet, it is read
    into its predicted continuation past both ends instead (see LoopSeamEdges), so its seam
    stays as sharp as in the file and the wrap's crossfade treats it as at the file's rate. A
    loop with a hit on its start after a quiet end, and any other sound, has silence past both
    ends; such a loop's first samples ring back past its start, which `leadIn` receives (empty
    for any other sound and when nothing is resampled). The new length is
    ceil(length * targetRate / sourceRate). `cancelled` is asked and `progress` told the
    fraction done between chunks of a few milliseconds of work. False when that length is out
    of range or when cancelled (`audio` is then left as it was). Loading threads; allocates the
    new buffer (the sound is held twice only while it is converted).
*/
bool resampleSound (juce::AudioBuffer<float>& audio, double sourceRate, double targetRate, bool periodic,
                    LoopLeadIn* leadIn = nullptr, const std::function<bool()>& cancelled = {},
                    const std::function<void (double)>& progress = {});

} // namespace deze::loops
