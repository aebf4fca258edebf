#include "suite/audio/Mp3Delays.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace deze
{
namespace
{
std::uint32_t bigEndian32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3];
}

// Size of an ID3v2 tag at the start of the data (0 when there is none).
std::size_t id3TagSize (const std::uint8_t* d, std::size_t size) noexcept
{
    if (size < 10 || std::memcmp (d, "ID3", 3) != 0)
        return 0;
    for (int i = 6; i < 10; ++i)
        if ((d[i] & 0x80) != 0)
            return 0;
    const std::size_t body =
        (std::size_t) d[6] << 21 | (std::size_t) d[7] << 14 | (std::size_t) d[8] << 7 | (std::size_t) d[9];
    return 10 + body + ((d[5] & 0x10) != 0 ? 10 : 0);
}

} // namespace

bool readMp3EncoderDelay (const void* data, std::size_t size, Mp3EncoderDelay& result)
{
    const auto* d = static_cast<const std::uint8_t*> (data);
    if (d == nullptr)
        return false;

    const std::size_t frame = id3TagSize (d, size);
    if (frame >= size || size - frame < 4)
        return false;
    const std::uint8_t* h = d + frame;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;

    const int version = (h[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;   // 1: Layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;

    const bool mono = (h[3] >> 6) == 3;
    const bool mpeg1 = version == 3;
    const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const bool crc = (h[1] & 1) == 0; // protection bit clear: a 16-bit CRC follows the header
    std::size_t p = frame + 4 + (crc ? 2 : 0) + sideInfo;
    if (p + 8 > size || (std::memcmp (d + p, "Xing", 4) != 0 && std::memcmp (d + p, "Info", 4) != 0))
        return false;

    const std::uint32_t flags = bigEndian32 (d + p + 4);
    p += 8;
    juce::int64 frames = 0;
    if ((flags & 1) != 0)
    {
        if (p + 4 > size)
            return false;
        frames = bigEndian32 (d + p);
        p += 4;
    }
    p += ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);

    // The encoder's tag: 9 bytes of version text, then revision, low-pass, replay gain (8),
    // flags and bit rate; the delay and padding are the 12-bit halves of the next 3 bytes.
    if (p + 24 > size || (std::memcmp (d + p, "LAME", 4) != 0 && std::memcmp (d + p, "Lav", 3) != 0))
        return false;
    const std::uint8_t* delayBytes = d + p + 21;
    result.delay = delayBytes[0] << 4 | delayBytes[1] >> 4;
    result.padding = (delayBytes[1] & 0x0F) << 8 | delayBytes[2];
    result.frames = frames;
    result.samplesPerFrame = mpeg1 ? 1152 : 576;
    return true;
}

bool removeMp3Delays (const void* data, std::size_t size, juce::AudioBuffer<float>& audio)
{
    Mp3EncoderDelay header;
    const bool named = readMp3EncoderDelay (data, size, header);

    const juce::int64 decoded = audio.getNumSamples();
    const juce::int64 start = (named ? header.delay : 0) + mp3DecoderDelaySamples;
    juce::int64 length = decoded - start;
    if (named)
        length = std::min (length, header.frames > 0
                                       ? header.frames * header.samplesPerFrame - header.delay - header.padding
                                       : decoded - start - std::max (0, header.padding - mp3DecoderDelaySamples));
    if (length <= 0)
        return false; // too short to hold more than the delays: left as decoded

    juce::AudioBuffer<float> trimmed (audio.getNumChannels(), (int) length);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        trimmed.copyFrom (ch, 0, audio, ch, (int) start, (int) length);
    audio = std::move (trimmed);
    return named;
}

namespace
{
// The share of the attack's level under which what comes before it counts as its leak.
constexpr float leakShare = 0.1f;
// A delay whose loudest sample stays under this share of the loudest of the frame after it
// holds only the leak of the attack that follows: at low bit rates (8 to 16 kb/s at 8 kHz)
// LAME's pre-echo reaches 0.4 of the attack and a few hundred samples ahead of it.
constexpr float delayLeakShare = 0.5f;
} // namespace

void trimUnnamedEncoderDelay (juce::AudioBuffer<float>& audio)
{
    // In a file LAME made, the delay holds no sound of the source's own: only what its first
    // attack leaks ahead of itself (the encoder's pre-echo, which reaches back over the whole
    // delay when the sound starts at once). What stays a tenth under the loudest of the delay
    // and the frame after it counts as quiet, so the leak goes with the delay; a lead the
    // source has of its own keeps everything from its first sound on. A delay that stays
    // under half of the attack after it is that attack's leak whole, however loud: at low bit
    // rates the leak passes a tenth of the attack, and cut there the sound played late by
    // what was left of the delay (up to 51 ms at 8 kHz). That half is judged on the delay
    // before its last eighth: a sound that starts at once smears its attack a short window
    // ahead of itself at any bit rate, and at 8 to 16 kb/s that smear alone passed half of
    // the attack, so the whole leak stayed and the sound played up to 67 ms late.
    const int channels = audio.getNumChannels();
    const int limit = std::min (lameEncoderDelaySamples, audio.getNumSamples() - 1);
    const int span = std::min (audio.getNumSamples(), lameEncoderDelaySamples + 1152);
    const int beforeSmear = std::max (0, limit - lameEncoderDelaySamples / 8);
    float peak = 0.0f, delayPeak = 0.0f, leadPeak = 0.0f, attackPeak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        delayPeak = std::max (delayPeak, audio.getMagnitude (ch, 0, std::max (0, limit)));
        leadPeak = std::max (leadPeak, audio.getMagnitude (ch, 0, beforeSmear));
        if (span > limit)
            attackPeak =
                std::max (attackPeak, audio.getMagnitude (ch, std::max (0, limit), span - std::max (0, limit)));
    }
    peak = std::max (delayPeak, attackPeak);
    const float quiet = std::max (1.0e-3f, leakShare * peak); // -60 dB at least
    const bool delayIsLeak =
        limit == lameEncoderDelaySamples && attackPeak >= 1.0e-3f && leadPeak < delayLeakShare * attackPeak;
    int cut = delayIsLeak ? limit : 0;
    for (; cut < limit; ++cut)
    {
        bool loud = false;
        for (int ch = 0; ch < channels && !loud; ++ch)
            loud = std::abs (audio.getSample (ch, cut)) >= quiet;
        if (loud)
            break;
    }
    if (cut <= 0)
        return;
    const int length = audio.getNumSamples() - cut;
    juce::AudioBuffer<float> trimmed (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        trimmed.copyFrom (ch, 0, audio, ch, cut, length);
    audio = std::move (trimmed);
}

void removeDecodedMp3Delays (const juce::AudioFormatReader& reader, const juce::MemoryBlock& bytes,
                             juce::AudioBuffer<float>& audio)
{
    if (reader.getFormatName().containsIgnoreCase ("MP3"))
        removeMp3DelaysOrLead (bytes.getData(), bytes.getSize(), audio);
}
} // namespace deze
