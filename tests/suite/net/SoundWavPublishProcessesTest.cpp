// Two processes downloading sounds of the same titles into one samples folder at once, one of
// them naming the folder through a symbolic link: every answer names a file that holds its own
// sound (the tone of each file read back), and no file of either is lost.

#include "suite/catalog/SoundWavRecord.h"
#include "tests/common/CrossingFrequency.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

extern char** environ;

using namespace deze;

namespace
{
constexpr int soundsPerWriter = 60;
constexpr double rate = 44100.0;

double toneOf (int id)
{
    return 200.0 + 10.0 * id;
}

void writeTone (const juce::File& file, double hz)
{
    juce::AudioBuffer<float> tone (1, (int) (rate * 0.25));
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
}

double measuredTone (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return 0.0;
    juce::AudioBuffer<float> sound (1, (int) reader->lengthInSamples);
    reader->read (&sound, 0, sound.getNumSamples(), 0, true, false);
    const std::vector<float> samples (sound.getReadPointer (0), sound.getReadPointer (0) + sound.getNumSamples());
    return test::crossingFrequency (samples, reader->sampleRate);
}

// Starts a writer whose run begins when `gate` (its standard input) is closed.
pid_t startWriter (int gate, const std::vector<std::string>& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, gate, STDIN_FILENO);
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    const int error = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    return error == 0 ? pid : -1;
}
} // namespace

TEST (SoundWavPublishing, TwoProcessesSavingTheSameTitlesKeepEverySoundInItsOwnFile)
{
    juce::TemporaryFile rootHolder ("wav-publishing");
    const auto root = rootHolder.getFile();
    const auto served = root.getChildFile ("served");
    ASSERT_TRUE (served.createDirectory());
    for (int id = 1; id <= 2 * soundsPerWriter; ++id)
        writeTone (served.getChildFile (juce::String (id) + ".wav"), toneOf (id));
    tools::CatalogService service;
    service.setSoundsFolder (served.getFullPathName().toStdString());
    std::string error;
    ASSERT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
    const auto address = std::string (service.baseUrl()) + "/sounds";

    // The second writer names the folder directly, then through a symbolic link.
    for (const bool throughLink : {false, true})
    {
        SCOPED_TRACE (throughLink ? "through a link" : "by its path");
        const auto samples = root.getChildFile (throughLink ? "samples-linked" : "samples");
        ASSERT_TRUE (samples.createDirectory());
        const auto link = root.getChildFile ("link-to-" + samples.getFileName());
        ASSERT_EQ (::symlink (samples.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        int gate[2];
        ASSERT_EQ (::pipe2 (gate, O_CLOEXEC), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < 2; ++w)
        {
            const auto folder = (w == 1 && throughLink) ? link : samples;
            writers.push_back (startWriter (
                gate[0], {DEZE_WAV_PUBLISHER, folder.getFullPathName().toStdString(), address,
                          std::to_string (1 + w * soundsPerWriter), std::to_string (soundsPerWriter),
                          root.getChildFile ("answers-" + std::to_string (w)).getFullPathName().toStdString()}));
            ASSERT_GT (writers.back(), 0);
        }
        ::close (gate[0]);
        ::close (gate[1]); // both writers begin now
        for (const auto pid : writers)
        {
            int status = 0;
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        }

        std::set<juce::String> files;
        for (int w = 0; w < 2; ++w)
        {
            juce::StringArray lines;
            lines.addLines (root.getChildFile ("answers-" + juce::String (w)).loadFileAsString().trim());
            ASSERT_EQ (lines.size(), soundsPerWriter);
            for (const auto& line : lines)
            {
                const auto id = line.upToFirstOccurrenceOf ("\t", false, false);
                const juce::File file (line.fromFirstOccurrenceOf ("\t", false, false));
                ASSERT_TRUE (file.existsAsFile()) << line;
                EXPECT_NEAR (measuredTone (file), toneOf (id.getIntValue()), 1.0) << line;
                EXPECT_EQ (SoundWavRecord::holderOf (file), id) << line;
                files.insert (file.getFileName());
            }
        }
        // 120 answers, 120 files, each holding its own sound; nothing else is left.
        EXPECT_EQ ((int) files.size(), 2 * soundsPerWriter);
        EXPECT_EQ (samples.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 2 * soundsPerWriter);
        EXPECT_TRUE (samples.findChildFiles (juce::File::findFiles, false, "*.part").isEmpty());
    }
    service.stop();
    root.deleteRecursively();
}
