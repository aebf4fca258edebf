// Writes the three impulse-response files every plug-in bundle ships in "ui/irs":
// the suite's own synthesised responses (fixed seeds), as 24-bit stereo WAV files.
//
//   make_impulse_responses --out <folder> [--rate 48000]

#include "suite/dsp/ImpulseResponseFiles.h"
#include "suite/dsp/ImpulseResponses.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Writes a sibling ".tmp" file first and moves it over the target only once the samples are
// written, so a failed write leaves an earlier response file as it was. The frame count comes from
// `left`, so `right` must hold at least as many samples.
bool writeResponse (const juce::File& file, double rate, const std::vector<float>& left,
                    const std::vector<float>& right)
{
    const juce::File temporary = file.getSiblingFile (file.getFileName() + ".tmp");
    // FileOutputStream appends to an existing file, so a leftover from an interrupted run must go
    // first.
    temporary.deleteFile();
    {
        // The inner scope destroys the writer, which completes the WAV header and closes the file,
        // before the move below.
        auto stream = std::make_unique<juce::FileOutputStream> (temporary);
        if (!stream->openedOk())
            return false;
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns the stream now
        const float* channels[2] = {left.data(), right.data()};
        if (!writer->writeFromFloatArrays (channels, 2, (int) left.size()))
            return false;
    }
    return temporary.moveFileTo (file);
}
} // namespace

int main (int argc, char** argv)
{
    std::string out;
    double rate = 48000.0;
    for (int i = 1; i < argc; ++i)
    {
        // An option given last, without its value, fails the `i + 1` test and ends in the usage
        // message.
        if (std::strcmp (argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::atof (argv[++i]);
        else
        {
            std::fprintf (stderr, "usage: %s --out <folder> [--rate 48000]\n", argv[0]);
            return 2;
        }
    }
    // atof gives 0 for text that is not a number, so the lower limit rejects that too.
    if (out.empty() || rate < 16000.0 || rate > 192000.0)
    {
        std::fprintf (stderr, "usage: %s --out <folder> [--rate 16000..192000]\n", argv[0]);
        return 2;
    }

    // getChildFile takes an absolute path as it stands and resolves a relative one against the
    // working directory.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (out));
    if (!folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }
    // The first failure ends the run with exit code 1; files already moved into place stay there.
    for (int variant = 0; variant < 3; ++variant)
    {
        std::vector<float> left, right;
        deze::synthesiseImpulseResponse (variant, rate, left, right);
        const auto file = folder.getChildFile (deze::kImpulseResponseFileNames[variant]);
        if (!writeResponse (file, rate, left, right))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
