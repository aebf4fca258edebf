/*
 * Builds a WAV image in memory from a description and stores it on disk. makeWav encodes the
 * samples first, because the chunk sizes depend on them, then lays out the chunks and finally puts
 * the RIFF header in front. The append helpers write little-endian regardless of the host's byte
 * order. writeWav passes the result to writeBytes, and TempFolder supplies a place for it that
 * disappears with the scope.
 */
#pragma once

// Writes small WAV files byte by byte for the impulse-response reader's tests, including
// layouts a normal writer would refuse (8-bit, 64-bit float, missing or truncated chunks).

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace deze::test
{
// The defaults describe 64 frames of 16-bit stereo PCM. The default signal shifts each channel's
// phase by one radian, so swapped channels give different samples.
struct WavSpec
{
    int formatTag = 1; // 1 PCM, 3 IEEE float
    int channels = 2;
    std::uint32_t sampleRate = 48000;
    // Use whole bytes: the sample size is this value divided by 8, with any remainder dropped. Tag
    // 3 is encoded as float at 32 or 64 bits only; other depths take the integer path.
    int bitsPerSample = 16;
    bool extensible = false;   // WAVE_FORMAT_EXTENSIBLE with the tag as sub-format
    bool writeData = true;     // false: no "data" chunk at all
    bool truncateData = false; // data chunk size claims more than the file holds
    bool extraChunkFirst = false;
    int frames = 64;
    // Sample value (-1..1) of a channel at a frame.
    std::function<double (int channel, int frame)> value = [] (int channel, int frame)
    { return 0.5 * std::sin (0.05 * frame + channel); };
};

inline void appendU16 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back ((std::uint8_t) (v & 0xFF));
    out.push_back ((std::uint8_t) ((v >> 8) & 0xFF));
}

// Low half first: 48000 is 0x0000BB80 and becomes 80 BB 00 00.
inline void appendU32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    appendU16 (out, v & 0xFFFF);
    appendU16 (out, v >> 16);
}

inline void appendTag (std::vector<std::uint8_t>& out, const char* tag)
{
    // Copies exactly four characters without a terminator, so shorter names need padding, as in
    // "fmt ".
    out.insert (out.end(), tag, tag + 4);
}

// Quantised integer code of a value for a PCM depth (what the reader should give back is
// code / 2^(bits-1)).
inline std::int64_t pcmCode (double v, int bits)
{
    const double full = std::ldexp (1.0, bits - 1);
    // Positive full scale has no code of its own. At 16 bits 0.5 gives 16384, -1.0 gives -32768,
    // and 1.0 would give 32768 but is held at 32767.
    return std::max ((std::int64_t) -full, std::min ((std::int64_t) (full - 1), (std::int64_t) std::lround (v * full)));
}

inline std::vector<std::uint8_t> makeWav (const WavSpec& spec)
{
    const int bytes = spec.bitsPerSample / 8;
    std::vector<std::uint8_t> body;
    for (int frame = 0; frame < spec.frames; ++frame)
        for (int channel = 0; channel < spec.channels; ++channel)
        {
            const double v = spec.value (channel, frame);
            if (spec.formatTag == 3 && spec.bitsPerSample == 32)
            {
                const float f = (float) v;
                std::uint32_t raw;
                // Copies the bit pattern; a cast would convert the value to an integer.
                std::memcpy (&raw, &f, 4);
                appendU32 (body, raw);
            }
            else if (spec.formatTag == 3 && spec.bitsPerSample == 64)
            {
                std::uint64_t raw;
                std::memcpy (&raw, &v, 8);
                appendU32 (body, (std::uint32_t) raw);
                appendU32 (body, (std::uint32_t) (raw >> 32));
            }
            else if (spec.bitsPerSample == 8)
            {
                // 8-bit WAV samples are unsigned with silence at 128, so codes -128 to 127 become
                // 0 to 255.
                body.push_back ((std::uint8_t) (pcmCode (v, 8) + 128));
            }
            else
            {
                // The unsigned conversion keeps the two's complement pattern, so negative codes
                // split into the right bytes: -2 at 24 bits is FE FF FF.
                const std::uint64_t code = (std::uint64_t) pcmCode (v, spec.bitsPerSample);
                for (int b = 0; b < bytes; ++b)
                    body.push_back ((std::uint8_t) (code >> (8 * b)));
            }
        }

    std::vector<std::uint8_t> chunks;
    if (spec.extraChunkFirst)
    {
        appendTag (chunks, "LIST");
        // The stated size leaves out the pad byte, so a reader must advance 6 bytes, not 5, to
        // reach "fmt ".
        appendU32 (chunks, 5);
        chunks.insert (chunks.end(), {'a', 'b', 'c', 'd', 'e', 0}); // odd size plus pad byte
    }
    appendTag (chunks, "fmt ");
    // The extensible form adds a 2-byte length and 22 bytes of extension to the basic 16.
    appendU32 (chunks, spec.extensible ? 40 : 16);
    appendU16 (chunks, spec.extensible ? 0xFFFE : (std::uint32_t) spec.formatTag);
    appendU16 (chunks, (std::uint32_t) spec.channels);
    appendU32 (chunks, spec.sampleRate);
    appendU32 (chunks, spec.sampleRate * (std::uint32_t) (bytes * spec.channels));
    appendU16 (chunks, (std::uint32_t) (bytes * spec.channels));
    appendU16 (chunks, (std::uint32_t) spec.bitsPerSample);
    if (spec.extensible)
    {
        appendU16 (chunks, 22);
        appendU16 (chunks, (std::uint32_t) spec.bitsPerSample);
        // Speaker mask: front centre for mono, front left and right for other channel counts.
        appendU32 (chunks, spec.channels == 1 ? 4u : 3u);
        appendU16 (chunks, (std::uint32_t) spec.formatTag); // sub-format GUID starts with the tag
        const std::uint8_t guidRest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        chunks.insert (chunks.end(), guidRest, guidRest + 14);
    }
    if (spec.writeData)
    {
        appendTag (chunks, "data");
        // Only the stated size grows. The default 256-byte body then claims 1256 bytes, while the
        // RIFF size below still counts what is present.
        appendU32 (chunks, (std::uint32_t) body.size() + (spec.truncateData ? 1000u : 0u));
        chunks.insert (chunks.end(), body.begin(), body.end());
        if (body.size() & 1)
            chunks.push_back (0);
    }
    else
    {
        // The samples are still written, but under another tag, so a reader has to look for the
        // chunk by name.
        appendTag (chunks, "junk");
        appendU32 (chunks, (std::uint32_t) body.size());
        chunks.insert (chunks.end(), body.begin(), body.end());
    }

    std::vector<std::uint8_t> file;
    appendTag (file, "RIFF");
    // Counts the "WAVE" tag and the chunks, but not the 8 bytes of "RIFF" and this size field.
    appendU32 (file, (std::uint32_t) (4 + chunks.size()));
    appendTag (file, "WAVE");
    file.insert (file.end(), chunks.begin(), chunks.end());
    return file;
}

inline void writeBytes (const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

inline void writeWav (const std::filesystem::path& path, const WavSpec& spec)
{
    writeBytes (path, makeWav (spec));
}

/** A fresh, empty temporary folder removed at the end of the scope. */
struct TempFolder
{
    // The object owns this folder. A copy would delete the same folder when it ends.
    std::filesystem::path path;

    explicit TempFolder (const std::string& name)
    {
        // Mixing in the process id keeps parallel test runs apart. Within one process the same
        // name gives the same path, so two live folders need different names, or the second wipes
        // the first.
        path = std::filesystem::temp_directory_path() /
               ("deze_" + name + "_" + std::to_string (std::hash<std::string>{}(name) ^ (size_t)::getpid()));
        std::filesystem::remove_all (path);
        std::filesystem::create_directories (path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing a filesystem error, which would
        // end the program if it left a destructor.
        std::filesystem::remove_all (path, ignored);
    }
};
} // namespace deze::test
