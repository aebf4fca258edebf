#pragma once

// Shared pieces of the drum processor tests: a sandboxed home for the module state, sound
// fixtures made by sox, and a small JSON object builder.

#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace deze::test::drums
{
/** Processors touch the module-wide suite state: a fixture keeps it out of the real home. */
struct DrumProcessorFixture : ::testing::Test
{
    static void SetUpTestSuite() { home = new TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static inline TempHome* home = nullptr;
};

/** A sound made by sox into `file`: `channels` channels at `rate` Hz in the given encoding,
    from the synth arguments (for example {"synth", "1", "sine", "1000"}). The file is empty
    when sox failed. */
inline juce::File soxSound (const juce::File& file, double rate, int channels, const juce::StringArray& effects,
                            const juce::StringArray& encoding = {"-b", "16", "-e", "signed-integer"})
{
    juce::StringArray command{"sox", "-D", "-r", juce::String (rate), "-c", juce::String (channels), "-n"};
    command.addArray (encoding);
    command.add (file.getFullPathName());
    command.addArray (effects);
    juce::ChildProcess sox;
    if (!sox.start (command) || !sox.waitForProcessToFinish (120000) || sox.getExitCode() != 0)
        file.deleteFile();
    return file;
}

/** The bytes of a sox sound (empty when sox failed). */
inline juce::MemoryBlock soxBytes (const juce::File& scratch, double rate, int channels,
                                   const juce::StringArray& effects,
                                   const juce::StringArray& encoding = {"-b", "16", "-e", "signed-integer"})
{
    juce::MemoryBlock bytes;
    soxSound (scratch, rate, channels, effects, encoding).loadFileAsData (bytes);
    return bytes;
}

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}
} // namespace deze::test::drums
