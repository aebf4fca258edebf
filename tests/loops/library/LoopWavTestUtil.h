#pragma once

#include "tools/catalog_service/CatalogService.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace deze::test
{
/** Silence up to `onset`, then a cosine of `hz` at level 0.5 (its first sample is loud, so
    the onset is exactly where the sound starts). */
inline juce::AudioBuffer<float> onsetTone (double seconds, double rate, int onset, double hz = 220.0, int channels = 2)
{
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, n);
    buffer.clear();
    for (int i = onset; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, 0.5f * (float) std::cos (2.0 * 3.141592653589793 * hz * (i - onset) / rate));
    return buffer;
}

/** WAV bytes of a buffer, written by JUCE's WAV writer. */
inline juce::MemoryBlock wavOf (const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        new juce::MemoryOutputStream (block, false), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    return block;
}

/** MP3 bytes of a buffer, encoded at 192 kbit/s by lame (Debian package "lame"); with
    `withDelayHeader` false lame writes no "Info" frame, so the file does not name its
    encoder delay. Empty when lame cannot run. */
inline juce::MemoryBlock mp3Of (const juce::AudioBuffer<float>& buffer, double rate, bool withDelayHeader)
{
    const juce::TemporaryFile wav (".wav"), mp3 (".mp3");
    const auto bytes = wavOf (buffer, rate);
    if (!wav.getFile().replaceWithData (bytes.getData(), bytes.getSize()))
        return {};
    juce::StringArray command{"lame", "--quiet", "-b", "192"};
    if (!withDelayHeader)
        command.add ("-t");
    command.add (wav.getFile().getFullPathName());
    command.add (mp3.getFile().getFullPathName());
    juce::ChildProcess lame;
    juce::MemoryBlock result;
    if (lame.start (command) && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0)
        mp3.getFile().loadFileAsData (result);
    return result;
}

/** The chunks of a RIFF WAVE file in file order, read without JUCE's parser. */
struct RiffChunks
{
    bool isWave = false;
    std::vector<std::pair<std::string, juce::MemoryBlock>> chunks;

    std::vector<std::string> ids() const
    {
        std::vector<std::string> result;
        for (const auto& c : chunks)
            result.push_back (c.first);
        return result;
    }

    const juce::MemoryBlock* find (const std::string& id) const
    {
        for (const auto& c : chunks)
            if (c.first == id)
                return &c.second;
        return nullptr;
    }
};

inline RiffChunks readRiffChunks (const juce::File& file)
{
    RiffChunks result;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return result;
    const auto* d = static_cast<const char*> (bytes.getData());
    result.isWave = std::memcmp (d, "RIFF", 4) == 0 && std::memcmp (d + 8, "WAVE", 4) == 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.getSize())
    {
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (d + pos + 4);
        const size_t body = pos + 8;
        const size_t available = std::min (size, bytes.getSize() - body);
        result.chunks.emplace_back (std::string (d + pos, 4), juce::MemoryBlock (d + body, available));
        pos = body + size + (size & 1);
    }
    return result;
}

inline juce::uint32 u32At (const juce::MemoryBlock& block, size_t offset)
{
    return offset + 4 <= block.getSize()
               ? juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset)
               : 0xffffffffu;
}

inline juce::uint16 u16At (const juce::MemoryBlock& block, size_t offset)
{
    return offset + 2 <= block.getSize()
               ? juce::ByteOrder::littleEndianShort (static_cast<const char*> (block.getData()) + offset)
               : (juce::uint16) 0xffff;
}

/** The fields of an "acid" chunk body (flags, root note, reserved, beats, meter, tempo). */
struct AcidChunk
{
    juce::uint32 flags = 0, beats = 0;
    juce::uint16 denominator = 0, numerator = 0;
    float tempo = 0.0f;

    static AcidChunk from (const juce::MemoryBlock& body)
    {
        AcidChunk a;
        a.flags = u32At (body, 0);
        a.beats = u32At (body, 12);
        a.denominator = u16At (body, 16);
        a.numerator = u16At (body, 18);
        const auto tempoBits = u32At (body, 20);
        std::memcpy (&a.tempo, &tempoBits, 4);
        return a;
    }
};

/** The fields of a "smpl" chunk body that matter here, with its first loop. */
struct SmplChunk
{
    juce::uint32 samplePeriod = 0, loopCount = 0, loopType = 0, loopStart = 0, loopEnd = 0;

    static SmplChunk from (const juce::MemoryBlock& body)
    {
        SmplChunk s;
        s.samplePeriod = u32At (body, 8);
        s.loopCount = u32At (body, 28);
        if (s.loopCount > 0)
        {
            s.loopType = u32At (body, 36 + 4);
            s.loopStart = u32At (body, 36 + 8);
            s.loopEnd = u32At (body, 36 + 12);
        }
        return s;
    }
};

/** The audio of a WAV file and its bit depth, through JUCE's reader. */
struct ReadBack
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
};

inline ReadBack readWavAudio (const juce::File& file)
{
    ReadBack result;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return result;
    result.rate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

/** Files a folder holds whose names end in ".tmp" or ".part.wav" (temporary files). */
inline juce::StringArray temporaryFilesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (name.endsWith (".tmp") || name.endsWith (".part.wav") || name.contains (".dl_"))
            names.add (name);
    }
    return names;
}

/** Sound files served by a local catalog service on 127.0.0.1. */
struct SoundServer
{
    juce::TemporaryFile folderHolder;
    juce::File folder = folderHolder.getFile();
    tools::CatalogService service;

    SoundServer()
    {
        folder.createDirectory();
        service.setSoundsFolder (folder.getFullPathName().toStdString());
        std::string error;
        EXPECT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
    }
    ~SoundServer()
    {
        service.stop();
        folder.deleteRecursively();
    }

    void put (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));
    }

    juce::String url (const juce::String& name) const { return juce::String (service.baseUrl()) + "/sounds/" + name; }
    std::string path (const juce::String& name) const { return "/sounds/" + name.toStdString(); }
    void fault (const juce::String& name, tools::ServedFault f) { service.setFault (path (name), f); }
};
} // namespace deze::test
