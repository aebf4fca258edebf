#pragma once

// The part the state fuzz targets share: one processor per target, made once in a scratch
// home, that each input is restored into, rendered (the output must stay finite) and then
// saved from again.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace deze::fuzz
{
/** Points HOME and XDG_CACHE_HOME at a scratch folder: the module-wide state writes settings
    files, which must stay out of the real home. DISPLAY names no display, so that nothing
    reaches an X server on ":0.0" (JUCE's fall-back without DISPLAY). Fuzzer thread, before
    any processor exists. */
inline void enterScratchHome()
{
    ::setenv ("DISPLAY", "none", 1);
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-fuzz-home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");
}

/** A mutated state can name any address: every download goes to a closed local port through
    the proxy settings libcurl reads, so nothing leaves this machine. Fuzzer thread, before any
    processor exists. */
inline void routeDownloadsToClosedPort()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::setenv (name, "http://127.0.0.1:9", 1);
    ::unsetenv ("no_proxy");
    ::unsetenv ("NO_PROXY");
}

/** Renders a few blocks with a note held, then released, and aborts (a crash libFuzzer
    reports with its input) at the first sample that is not a finite number: whatever a state
    holds, the plug-in must never hand the host NaN or infinity. Fuzzer thread. */
inline void renderAndCheckFinite (juce::AudioProcessor& processor)
{
    constexpr int blockSize = 512;
    static juce::AudioBuffer<float> buffer;
    buffer.setSize (std::max (2, processor.getTotalNumOutputChannels()), blockSize, false, false, true);
    for (int block = 0; block < 6; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
        if (block == 4)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (!std::isfinite (buffer.getSample (channel, i)))
                {
                    std::fprintf (stderr, "non-finite output: block %d, channel %d, sample %d\n", block, channel, i);
                    std::abort();
                }
    }
}

/** Restores `data` as a state into the target's one `Processor` (prepared at 48 kHz, 512
    samples), renders a few blocks that must be finite, then saves the state again. The
    processor is made on the first call, after `closeNetwork` routed downloads to a closed
    port when set. When `settled` is given, the call returns once it answers true for the
    processor (its reload jobs have ended; they fail fast against the closed port), or after
    ten seconds: libFuzzer's leak check after each input must not see a job's memory while
    the job still runs. Fuzzer thread. */
template <typename Processor>
int restoreThenSave (const std::uint8_t* data, std::size_t size, bool closeNetwork,
                     bool (*settled) (const Processor&) = nullptr)
{
    // Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juceGlobals = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceGlobals);
    static Processor* instance = [closeNetwork]
    {
        enterScratchHome();
        if (closeNetwork)
            routeDownloadsToClosedPort();
        auto* p = new Processor();
        p->prepareToPlay (48000.0, 512);
        return p;
    }();

    instance->setStateInformation (data, static_cast<int> (size));
    renderAndCheckFinite (*instance);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    for (int waited = 0; settled != nullptr && !settled (*instance) && waited < 10000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return 0;
}
} // namespace deze::fuzz
