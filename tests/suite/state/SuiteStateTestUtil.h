#pragma once

#include "suite/state/FileLock.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"

#include <memory>

namespace deze::test
{
/** A SuiteState of "Deze Loops" over a sandboxed home folder. */
struct SandboxedSuite
{
    TempHome home;
    std::unique_ptr<SuiteState> state;

    SandboxedSuite() { reset(); }
    void reset (SuiteProfile profile = SuiteProfile::loops())
    {
        state.reset();
        state = std::make_unique<SuiteState> (std::move (profile), SuiteFolders::fromSystem());
    }

    juce::File maker() const { return home.config().getChildFile ("Deze Audio"); }
    juce::File settingsFile() const { return maker().getChildFile ("settings.json"); }
    juce::File productFile() const { return maker().getChildFile ("loops_settings.json"); }
    juce::File durationsFile() const { return maker().getChildFile ("sound_durations.json"); }
    juce::File defaultSamples() const { return home.documents().getChildFile ("Deze Audio").getChildFile ("Samples"); }
    juce::File oldDefaultSamples() const { return maker().getChildFile ("Samples"); }
    juce::File cacheFolder() const { return maker().getChildFile ("Cache"); }
};

/** Writes a small file with a WAV name (contents do not matter to the index). */
inline void touchFile (const juce::File& file, int bytes = 16)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block (static_cast<size_t> (bytes), true);
    file.replaceWithData (block.getData(), block.getSize());
}
} // namespace deze::test
