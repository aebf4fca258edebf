// libFuzzer target: feeds arbitrary bytes to the "Deze Loops" state restore, then saves the
// state again. Any crash, sanitizer report or hang is a fault of setStateInformation.
#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
DazoVozovaAudioProcessor& processor()
{
    // Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juceGlobals = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceGlobals);
    static DazoVozovaAudioProcessor* instance = []
    {
        // The module-wide state writes settings files: keep them in a scratch home.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-fuzz-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        auto* p = new DazoVozovaAudioProcessor();
        p->prepareToPlay (48000.0, 512);
        return p;
    }();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, static_cast<int> (size));
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return 0;
}
