#pragma once

#include <array>
#include <juce_core/juce_core.h>

namespace deze::test
{
/** Encodes a WAV file to MP3 with the lame encoder (Debian package "lame") at `kbps`, with the
    "Info" header that names the encoder delay unless `withoutHeader`. With `outputRate` the
    MP3 has that rate (8 to 24 kHz give MPEG-2 and 2.5 files; lame would otherwise pick a
    rate to suit the bit rate). The MP3 lies next to the WAV ("-bare" added to its
    name without the header); an invalid file when lame fails.
*/
inline juce::File encodeWithLame (const juce::File& wav, bool withoutHeader, int kbps, double outputRate = 0.0)
{
    const auto out = wav.getSiblingFile (wav.getFileNameWithoutExtension() + (withoutHeader ? "-bare" : "") + ".mp3");
    out.deleteFile();
    juce::StringArray command{"lame", "--quiet", "-b", juce::String (kbps)};
    if (withoutHeader)
        command.add ("-t");
    if (outputRate > 0.0)
        command.addArray (juce::StringArray{"--resample", juce::String (outputRate / 1000.0)});
    command.addArray (juce::StringArray{wav.getFullPathName(), out.getFullPathName()});
    juce::ChildProcess lame;
    if (!lame.start (command))
        return {};
    lame.waitForProcessToFinish (60000);
    return lame.getExitCode() == 0 && out.existsAsFile() ? out : juce::File();
}

/** One MP3 made for an onset check: its rate, lame's bit rate and whether the header that
    names the encoder delay is left out. */
struct Mp3OnsetCase
{
    double rate;
    int kbps;
    bool withoutHeader;

    juce::String describe() const
    {
        return juce::String (rate) + " Hz" + (withoutHeader ? " without" : " with") + " its header";
    }
};

/** 44.1 kHz and an MPEG-2 rate, each with and without the header. At 16 kHz lame writes the
    header only from 64 kbit/s up (a smaller first frame cannot hold it). */
inline const std::array<Mp3OnsetCase, 4>& mp3OnsetCases()
{
    static const std::array<Mp3OnsetCase, 4> cases{
        {{44100.0, 128, false}, {44100.0, 128, true}, {16000.0, 64, false}, {16000.0, 64, true}}};
    return cases;
}
} // namespace deze::test
