#include "loops/engine/lane/SoundDecoder.h"

#include "loops/engine/lane/LoopSeam.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>

namespace deze::loops
{
namespace
{
constexpr std::size_t minimumSoundBytes = 512;
// Frames read per call while a sound is decoded, and the first allocation of a compressed one.
constexpr int readBlockFrames = 1 << 16;
constexpr int initialCompressedFrames = 1 << 18;
} // namespace

namespace
{
// A reader over a sound's bytes, its MP3 length corrected; null for bytes no reader takes safely.
std::unique_ptr<juce::AudioFormatReader> openSoundReader (juce::AudioFormatManager& formats, const void* data,
                                                          std::size_t size)
{
    if (data == nullptr || size < minimumSoundBytes || size > (std::size_t) INT_MAX || !aiffHeaderIsSafe (data, size))
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));
    if (reader != nullptr)
        deze::correctMp3Length (*reader);
    return reader;
}
} // namespace

bool claimsMoreThanMaximumLength (juce::AudioFormatManager& formats, const void* data, std::size_t size)
{
    const auto reader = openSoundReader (formats, data, size);
    if (reader == nullptr)
        return false;
    return reader->sampleRate > 0.0 && (double) reader->lengthInSamples > maximumSoundSeconds * reader->sampleRate;
}

namespace
{
// A value in kB of a kernel file of "Key:   12345 kB" lines (whose size reads as 0: read by
// line); -1 when it is not there.
long long kilobytesOf (const char* path, const std::string& wanted)
{
    std::ifstream in (path);
    std::string key;
    long long kilobytes = 0;
    while (in >> key)
    {
        if (key == wanted && in >> kilobytes)
            return kilobytes;
        in.ignore (std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}
} // namespace

std::size_t availableMemoryBytes()
{
    auto room = std::numeric_limits<std::size_t>::max();
    if (const auto available = kilobytesOf ("/proc/meminfo", "MemAvailable:"); available >= 0)
        room = (std::size_t) available * 1024;
    // A process limited in its address space can take no more than is left of it.
    rlimit limit{};
    if (getrlimit (RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        if (const auto used = kilobytesOf ("/proc/self/status", "VmSize:"); used >= 0)
        {
            const auto usedBytes = (std::size_t) used * 1024;
            room = std::min (room, (std::size_t) limit.rlim_cur > usedBytes ? (std::size_t) limit.rlim_cur - usedBytes
                                                                            : std::size_t{0});
        }
    return room;
}

juce::String notEnoughMemoryText (std::size_t needed, std::size_t available)
{
    auto megabytes = [] (std::size_t bytes) { return juce::String ((bytes + (1 << 20) - 1) >> 20) + " MB"; };
    if (needed == 0)
        return "this computer ran out of memory while loading it (" + megabytes (available) + " are free)";
    return "this computer has too little memory free for it (it needs " + megabytes (needed) + ", " +
           megabytes (available) + " are free)";
}

juce::String tooLongSoundText()
{
    return "it is longer than " + juce::String ((int) (maximumSoundSeconds / 60.0)) +
           " minutes, the longest sound a lane plays";
}

namespace
{
// Decodes what `reader` reads from a source of `size` bytes, block by block, asking
// `cancelled` before each block. `mp3Data` (the whole source) lets an MP3 lose its delays.
bool decodeFromReader (juce::AudioFormatReader& reader, std::size_t size, const void* mp3Data, DecodedSound& out,
                       const std::function<bool()>& cancelled)
{
    // Channels, rate and, for an uncompressed file, frames within its bytes; a compressed
    // one is read block by block into a growing buffer, so a header that lies about its
    // length costs only the audio that is really there.
    if (!deze::soundReaderHeaderIsSafe (reader, size))
        return false;
    const double rate = reader.sampleRate;
    const int channels = (int) reader.numChannels;
    const juce::int64 claimed = reader.lengthInSamples;
    if (claimed > INT_MAX / 2 || (double) claimed > maximumSoundSeconds * rate)
        return false;
    const bool uncompressed = deze::isUncompressedSoundFormat (reader.getFormatName());

    const int total = (int) claimed;
    juce::AudioBuffer<float> decoded;
    int length = 0;
    // A compressed decoder that has run out of data hands back digital silence up to the
    // length its header claims: the suite's rule ends the sound where the silence began.
    deze::DecodedSilenceRun silence;
    // Every allocation is checked against the memory still free first: a long sound on a
    // machine that cannot hold it is refused with that cause, never allocated blindly.
    auto fits = [&out, channels] (juce::int64 frames)
    {
        const auto needed = soundBytes (channels, frames);
        if (needed <= availableMemoryBytes())
            return true;
        out.memoryRefused = needed;
        return false;
    };
    out.memoryRefused = 0;
    try
    {
        const int first = uncompressed ? total : std::min (total, initialCompressedFrames);
        if (!fits (first))
            return false;
        decoded.setSize (channels, first);
        while (length < total)
        {
            if (cancelled && cancelled())
                return false;
            const int count = std::min (readBlockFrames, total - length);
            if (length + count > decoded.getNumSamples())
            {
                // Grown, the old and the new buffer are held at once for a moment.
                const auto grown = std::min<juce::int64> (total, 2 * (juce::int64) decoded.getNumSamples());
                if (!fits (grown + decoded.getNumSamples()))
                    return false;
                decoded.setSize (channels, (int) grown, true, false, false);
            }
            if (!reader.read (&decoded, length, count, length, true, true))
                return false;
            length += count;

            if (!uncompressed && silence.extend (decoded, channels, length - count, count))
            {
                length -= silence.frames(); // the data ended where the silence began
                break;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        out.memoryRefused = std::max<std::size_t> (1, soundBytes (channels, total));
        return false;
    }

    // A compressed sound whose every frame came back silent decoded to nothing: refused,
    // rather than loaded as silence.
    if (length <= 0 || (!uncompressed && length == silence.frames()))
        return false;
    if (length < decoded.getNumSamples())
        decoded.setSize (channels, length, true, false, false);

    out.encoderDelayRemoved = mp3Data != nullptr && reader.getFormatName().containsIgnoreCase ("MP3") &&
                              deze::removeMp3Delays (mp3Data, size, decoded);
    out.audio = std::move (decoded);
    out.sampleRate = rate;
    return true;
}

// A WAV file ("RIFF" or "RF64" with "WAVE"): read as it decodes. Its reader never sees a
// file JUCE's other readers would take.
std::unique_ptr<juce::AudioFormatReader> openWavFileReader (juce::AudioFormatManager& formats, const juce::String& path,
                                                            std::size_t maximumBytes, std::size_t& size)
{
    auto stream = deze::openRegularFile (path, maximumBytes);
    if (stream == nullptr)
        return nullptr;
    size = (std::size_t) stream->getTotalLength();
    char head[12] = {};
    if (size < minimumSoundBytes || size > (std::size_t) INT_MAX || stream->read (head, 12) != 12 ||
        (std::memcmp (head, "RIFF", 4) != 0 && std::memcmp (head, "RF64", 4) != 0) ||
        std::memcmp (head + 8, "WAVE", 4) != 0 || !stream->setPosition (0))
        return nullptr;
    auto* wav = formats.findFormatForFileExtension ("wav");
    if (wav == nullptr)
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (wav->createReaderFor (stream.release(), true));
}
} // namespace

bool decodeSound (juce::AudioFormatManager& formats, const void* data, std::size_t size, DecodedSound& out,
                  const std::function<bool()>& cancelled)
{
    const auto reader = openSoundReader (formats, data, size);
    return reader != nullptr && decodeFromReader (*reader, size, data, out, cancelled);
}

bool decodeSoundFile (juce::AudioFormatManager& formats, const juce::String& path, std::size_t maximumBytes,
                      DecodedSound& out, const std::function<bool()>& cancelled)
{
    std::size_t size = 0;
    if (const auto reader = openWavFileReader (formats, path, maximumBytes, size))
        return decodeFromReader (*reader, size, nullptr, out, cancelled);

    // Any other format (compressed, so far shorter for its length) is read whole first.
    juce::MemoryBlock bytes;
    if (cancelled && cancelled())
        return false;
    return readRegularFile (path, maximumBytes, bytes) &&
           decodeSound (formats, bytes.getData(), bytes.getSize(), out, cancelled);
}

bool fileClaimsMoreThanMaximumLength (juce::AudioFormatManager& formats, const juce::String& path,
                                      std::size_t maximumBytes)
{
    std::size_t size = 0;
    if (const auto reader = openWavFileReader (formats, path, maximumBytes, size))
        return reader->sampleRate > 0.0 && (double) reader->lengthInSamples > maximumSoundSeconds * reader->sampleRate;
    juce::MemoryBlock bytes;
    return readRegularFile (path, maximumBytes, bytes) &&
           claimsMoreThanMaximumLength (formats, bytes.getData(), bytes.getSize());
}

bool hashRegularFile (const juce::String& path, std::size_t maximumBytes, juce::uint64& hash,
                      const std::function<bool()>& cancelled)
{
    auto stream = deze::openRegularFile (path, maximumBytes);
    if (stream == nullptr)
        return false;
    hash = soundBytesHash (nullptr, 0);
    juce::HeapBlock<char> chunk (1 << 20);
    for (;;)
    {
        if (cancelled && cancelled())
            return false;
        const int got = stream->read (chunk.get(), 1 << 20);
        if (got <= 0)
            return true;
        hash = soundBytesHash (chunk.get(), (std::size_t) got, hash);
    }
}

juce::uint64 soundBytesHash (const void* data, std::size_t size, juce::uint64 hash) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

bool resampleSound (juce::AudioBuffer<float>& audio, double sourceRate, double targetRate, bool periodic,
                    LoopLeadIn* leadIn, const std::function<bool()>& cancelled,
                    const std::function<void (double)>& progress)
{
    if (leadIn != nullptr)
        leadIn->length = 0;
    if (!(sourceRate > 0.0) || !(targetRate > 0.0) || std::abs (sourceRate - targetRate) <= 1.0)
        return true;

    const int n = audio.getNumSamples();
    const double newLength = std::ceil ((double) n * targetRate / sourceRate);
    if (n < 1 || newLength < 1.0 || newLength > INT_MAX / 2)
        return false;
    const int m = (int) newLength;

    // A loop whose ends meet is read around its wrap. A loop with a hit on its start after a
    // quiet end is read with silence past both ends: read around the wrap, the hit would ring
    // back into the end, which the wrap then no longer recognises as quiet (it would blend
    // instead of fading the end out) and which the first pass never plays, so the hit came
    // up to 5 dB weak. Where sound on both sides does not meet, the loop is read past its ends
    // into its predicted continuation: filtered across the wrap, its step would be smeared
    // over samples that the wrap's crossfade no longer recognises as a seam, and would be
    // heard as a click at every wrap.
    const auto seam = periodic ? loopSeamKind (audio, 0, n, false) : LoopSeam::blend;
    const bool wraps = periodic && seam == LoopSeam::meets;
    LoopSeamEdges edges;
    if (periodic && seam == LoopSeam::blend)
        computeLoopSeamEdges (audio, edges);

    deze::SoundRateOptions options;
    // A loop keeps exactly n source samples in its m samples, so its wrap stays seamless.
    options.step = periodic ? (double) n / m : sourceRate / targetRate;
    options.length = m;
    options.cancelled = cancelled;
    options.progress = progress;
    options.outside = [&] (int ch, juce::int64 index)
    {
        float value = 0.0f;
        if (wraps)
            return audio.getSample (ch, (int) (((index % n) + n) % n));
        if (periodic && ch < 2 && edges.sampleAt (audio, ch, index, value))
            return value;
        return 0.0f; // silence past the ends of a one-shot (and of channels the edges lack)
    };
    juce::AudioBuffer<float> resampled;
    if (!deze::convertSoundRate (audio, sourceRate, targetRate, resampled, options))
        return false;

    // A loop with a hit on its start after a quiet end has silence before its first sample,
    // but its first samples ring back past it as far as the filter reaches: kept as its lead-in.
    if (leadIn != nullptr && seam == LoopSeam::onset)
    {
        const int length = std::clamp ((int) std::ceil (deze::soundRateFilterReach (options.step) / options.step) - 1,
                                       0, maxLoopLeadIn);
        juce::AudioBuffer<float> ahead;
        options.first = -length;
        options.length = length;
        options.cancelled = {};
        options.progress = {};
        if (length > 0 && deze::convertSoundRate (audio, sourceRate, targetRate, ahead, options))
        {
            for (int k = 0; k < length; ++k)
                for (int ch = 0; ch < 2; ++ch)
                    leadIn->samples[ch][k] =
                        ahead.getSample (std::min (ch, ahead.getNumChannels() - 1), length - 1 - k);
            leadIn->length = length;
        }
    }
    audio = std::move (resampled);
    return true;
}

} // namespace deze::loops
