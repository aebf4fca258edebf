// libFuzzer target: feeds arbitrary bytes to the "Deze Zevir" state restore, then saves the
// state again. Any crash, sanitizer report or hang is a fault of setStateInformation or of
// the scene it applies. Reload jobs a state may start end with the restore that follows
// (a newer restore supersedes them); their sounds are never awaited.
#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
DezeZevirAudioProcessor& processor()
{
    // Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juceGlobals = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceGlobals);
    static DezeZevirAudioProcessor* instance = []
    {
        // The module-wide state writes settings files: keep them in a scratch home.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-fuzz-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        // A mutated state can name any address: every download goes to a closed local port
        // through the proxy settings libcurl reads, so nothing leaves this machine.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::setenv (name, "http://127.0.0.1:9", 1);
        ::unsetenv ("no_proxy");
        ::unsetenv ("NO_PROXY");
        auto* p = new DezeZevirAudioProcessor();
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
