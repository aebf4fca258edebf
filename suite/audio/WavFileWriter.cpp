#include "suite/audio/WavFileWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <vector>

namespace deze
{
namespace
{
// A file next to the destination that the write goes to first; removed unless it has
// replaced the destination.
struct PartFile
{
    explicit PartFile (const juce::File& destination)
        : file (destination.getSiblingFile ("." + destination.getFileNameWithoutExtension().substring (0, 200) + "-" +
                                            juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) +
                                            ".part"))
    {
    }
    ~PartFile() { file.deleteFile(); }

    juce::File file;
};

std::uint32_t readLittleEndian32 (const char* bytes)
{
    return (std::uint32_t) (std::uint8_t) bytes[0] | ((std::uint32_t) (std::uint8_t) bytes[1] << 8) |
           ((std::uint32_t) (std::uint8_t) bytes[2] << 16) | ((std::uint32_t) (std::uint8_t) bytes[3] << 24);
}

// The writer reports a failed write only for the blocks it hands over; the stream's last
// flush and the header rewrite when it closes report nothing. So the finished file is
// checked on disk: its data chunk must be the last chunk, hold exactly `dataBytes` bytes
// (plus the pad byte of an odd size) and end the file.
bool isCompleteOnDisk (const juce::File& file, std::int64_t dataBytes)
{
    const auto padded = dataBytes + (dataBytes & 1);
    const auto size = file.getSize();
    const auto dataTag = size - padded - 8;
    if (dataTag < 36 || dataBytes > 0xffffffffLL)
        return false;

    juce::FileInputStream in (file);
    char header[12] = {};
    char chunk[8] = {};
    if (!in.openedOk() || in.read (header, 12) != 12 || !in.setPosition (dataTag) || in.read (chunk, 8) != 8)
        return false;
    return std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVE", 4) == 0 &&
           readLittleEndian32 (header + 4) == (std::uint32_t) (size - 8) && std::memcmp (chunk, "data", 4) == 0 &&
           readLittleEndian32 (chunk + 4) == (std::uint32_t) dataBytes;
}
} // namespace

WavWriteResult writeWavFileReplacing (const juce::File& destination, const juce::AudioBuffer<float>& buffer,
                                      double sampleRate, int bitsPerSample)
{
    destination.getParentDirectory().createDirectory();
    if (destination.isDirectory() || !destination.getParentDirectory().isDirectory())
        return WavWriteResult::cannotOpen;

    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    PartFile part (destination);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (part.file, 32768);
        if (!stream->openedOk())
            return WavWriteResult::cannotOpen;
        auto* rawStream = stream.get();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            channels > 0
                ? wav.createWriterFor (rawStream, sampleRate, juce::AudioChannelSet::canonicalChannelSet (channels),
                                       bitsPerSample, {}, 0)
                : nullptr);
        if (writer == nullptr)
            return WavWriteResult::noWriter; // the stream is still ours and closes here
        stream.release();                    // the writer owns the stream now

        std::vector<const float*> pointers;
        for (int c = 0; c < channels; ++c)
            pointers.push_back (buffer.getReadPointer (c));
        const bool written = writer->writeFromFloatArrays (pointers.data(), channels, frames);
        writer->flush();
        if (!written || rawStream->getStatus().failed())
            return WavWriteResult::incomplete;
    } // destroying the writer rewrites the header and closes the stream

    const auto dataBytes = (std::int64_t) frames * channels * (bitsPerSample / 8);
    if (!isCompleteOnDisk (part.file, dataBytes) || !part.file.replaceFileIn (destination))
        return WavWriteResult::incomplete;
    return destination.existsAsFile() ? WavWriteResult::written : WavWriteResult::incomplete;
}
} // namespace deze
