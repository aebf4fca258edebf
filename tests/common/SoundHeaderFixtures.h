#pragma once

// Sound files built byte by byte with the header fields a test chooses (AIFF files, canonical
// 44-byte-header WAV files, FLAC files that claim more frames than they hold), so damaged
// headers can be tried on the shared header checks and on the decoders that use them.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace deze::test
{
inline void putBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xFF));
}

// An AIFF file of a 16-bit ramp with the header fields given, the sound chunk before or
// after the common chunk (JUCE's reader takes either order).
struct AiffFields
{
    int channels = 1, bits = 16, frames = 400;
    bool soundFirst = false;
    juce::uint32 soundChunkExtra = 0; // added to the sound chunk's declared size
};

inline juce::MemoryBlock aiffBytes (const AiffFields& f)
{
    const int dataFrames = 400;
    juce::MemoryOutputStream comm, ssnd;
    comm.write ("COMM", 4);
    putBigEndian (comm, 18, 4);
    putBigEndian (comm, (juce::uint32) f.channels, 2);
    putBigEndian (comm, (juce::uint32) f.frames, 4);
    putBigEndian (comm, (juce::uint32) f.bits, 2);
    const unsigned char rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    comm.write (rate44100, 10);

    const int dataBytes = dataFrames * 2; // 16-bit mono
    ssnd.write ("SSND", 4);
    putBigEndian (ssnd, (juce::uint32) (8 + dataBytes) + f.soundChunkExtra, 4);
    putBigEndian (ssnd, 0, 4);
    putBigEndian (ssnd, 0, 4);
    for (int i = 0; i < dataFrames; ++i)
        putBigEndian (ssnd, (juce::uint32) (i * 64), 2);

    juce::MemoryOutputStream body;
    body.write ("AIFF", 4);
    if (f.soundFirst)
        body << ssnd.getMemoryBlock() << comm.getMemoryBlock();
    else
        body << comm.getMemoryBlock() << ssnd.getMemoryBlock();

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    putBigEndian (file, (juce::uint32) body.getDataSize(), 4);
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** AIFF headers that make JUCE 7.0.5's reader divide by zero (no bytes per frame), spin
    forever (a frame larger than its read buffer) or read past the data: every one must be
    refused before that reader sees it. */
struct DamagedAiff
{
    const char* what;
    AiffFields fields;
};

inline const std::vector<DamagedAiff>& damagedAiffHeaders()
{
    static const std::vector<DamagedAiff> cases{
        {"zero bits", {1, 0, 400, true}},
        {"4 bits in mono: no whole byte per frame", {1, 4, 400, true}},
        {"huge bit depth", {1, 0xFFF0, 400, true}},
        {"no channels", {0, 16, 400, true}},
        {"more channels than we play", {300, 16, 400, false}},
        {"more frames than the data", {1, 16, 100000, false}},
        {"sound chunk past the end of the file", {1, 16, 400, false, 100000}},
    };
    return cases;
}

inline void putLittleEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xFF));
}

/** A 16-bit PCM WAV file with the canonical 44-byte header ("data" at byte 36, its size field
    at byte 40, the rate at byte 24) holding `frames` frames of a ramp. */
inline juce::MemoryBlock canonicalWavBytes (int channels, int frames, juce::uint32 rate)
{
    const auto dataBytes = (juce::uint32) (channels * frames * 2);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    putLittleEndian (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLittleEndian (out, 16, 4);
    putLittleEndian (out, 1, 2); // PCM
    putLittleEndian (out, (juce::uint32) channels, 2);
    putLittleEndian (out, rate, 4);
    putLittleEndian (out, rate * (juce::uint32) channels * 2, 4);
    putLittleEndian (out, (juce::uint32) channels * 2, 2);
    putLittleEndian (out, 16, 2);
    out.write ("data", 4);
    putLittleEndian (out, dataBytes, 4);
    for (int i = 0; i < frames * channels; ++i)
        putLittleEndian (out, (juce::uint32) ((i * 997) & 0x3FFF), 2);
    return out.getMemoryBlock();
}

/** Overwrites a little-endian 32-bit header field. */
inline void setLittleEndian32 (juce::MemoryBlock& block, std::size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        block[offset + (std::size_t) i] = (char) ((value >> (8 * i)) & 0xFF);
}

/** A 16-bit FLAC file of `frames` frames of a tone (0.5 full scale, 44.1 frames a period) in
    `channels` channels at `rate` Hz, whose STREAMINFO then claims `claimedFrames` frames:
    a file of a few kilobytes that says it holds a minute. Empty when the encoder refuses the
    rate. */
inline juce::MemoryBlock lyingFlacBytes (int channels, int frames, int rate, juce::uint64 claimedFrames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * 3.14159265358979 * i / 44.1));

    juce::MemoryBlock block;
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (new juce::MemoryOutputStream (block, false), rate, (unsigned) channels, 16, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, frames))
            return {};
    }
    auto* d = static_cast<unsigned char*> (block.getData());
    if (block.getSize() < 42 || std::memcmp (d, "fLaC", 4) != 0)
        return {};
    // STREAMINFO follows the 4-byte block header; its 36-bit sample count starts in the low
    // half of byte 13.
    d[8 + 13] = (unsigned char) ((d[8 + 13] & 0xF0) | ((claimedFrames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        d[8 + 14 + i] = (unsigned char) ((claimedFrames >> (24 - 8 * i)) & 0xFF);
    return block;
}
} // namespace deze::test
