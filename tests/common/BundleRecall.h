#pragma once

// What the tests of a reopened host project share: the built bundle installed into a
// temporary home, a local media host (the catalog service on 127.0.0.1) that can go down and
// come back on its port, sine WAVs for it to serve, offline renders and null tests.

#include "tests/common/TempHome.h"
#include "tools/catalog_service/CatalogService.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

namespace deze::test
{
/** The bundle folder of a built module path (".../X.vst3/Contents/x86_64-linux/X.so"),
    copied into the home's ".vst3" folder as the set-up installs it; the installed bundle. */
inline juce::File installBundle (const TempHome& home, const char* modulePath)
{
    const juce::File module (modulePath);
    const auto built = module.getParentDirectory().getParentDirectory().getParentDirectory();
    const auto bundle = home.home().getChildFile (".vst3").getChildFile (built.getFileName());
    bundle.getParentDirectory().createDirectory();
    built.copyDirectoryTo (bundle);
    return bundle;
}

/** A 16-bit WAV: a sine of `hz` at half scale lasting `seconds`, stereo at `rate`. */
inline juce::MemoryBlock toneWav (double hz, double seconds, double rate = 48000.0)
{
    const int frames = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    writer.reset();
    return block;
}

/** The catalog's media host on 127.0.0.1: serves "<id>.wav" files at
    "/_media/sounds/<id>.wav", named in the suite settings as the media endpoint before any
    instance starts, so the bundles take it as their catalog's media host. */
class MediaHost
{
public:
    explicit MediaHost (const TempHome& home)
        : folder (home.home().getChildFile ("media-host"))
    {
        folder.createDirectory();
        service.setSoundsFolder (folder.getFullPathName().toStdString());
        std::string error;
        EXPECT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
        port = service.port();
        const auto maker = home.config().getChildFile ("Deze Audio");
        maker.createDirectory();
        maker.getChildFile ("settings.json").replaceWithText ("{\"mediaEndpoint\": \"" + endpoint() + "\"}");
    }

    juce::String endpoint() const { return "http://127.0.0.1:" + juce::String (port); }
    juce::String addressOf (const juce::String& id) const { return endpoint() + "/_media/sounds/" + id + ".wav"; }

    /** Serves `bytes` as the sound `id`. */
    void serve (const juce::String& id, const juce::MemoryBlock& bytes)
    {
        folder.getChildFile (id + ".wav").replaceWithData (bytes.getData(), bytes.getSize());
    }

    /** The host goes down: connections to its port are refused. */
    void stop() { service.stop(); }

    /** The host comes back on the same port. */
    bool restart()
    {
        std::string error;
        const bool started = service.start ("127.0.0.1", port, &error);
        EXPECT_TRUE (started) << error;
        return started;
    }

    int requests (const juce::String& id) const
    {
        return service.requestCount (("/sounds/" + id + ".wav").toStdString());
    }

    /** Bytes of the sound `id` sent so far. */
    std::int64_t bytesSent (const juce::String& id) const
    {
        return service.bytesSent (("/sounds/" + id + ".wav").toStdString());
    }

    /** The host misbehaves on the sound `id` (drips, holds, answers an error...). */
    void fault (const juce::String& id, const tools::ServedFault& fault)
    {
        service.setFault (("/sounds/" + id + ".wav").toStdString(), fault);
    }

    void clearFaults() { service.clearFaults(); }

private:
    juce::File folder;
    tools::CatalogService service;
    int port = 0;
};

/** Polls `done` until it holds or a minute passes (a loaded machine may be slow: this
    bounds a hang, it is no timing requirement). */
inline bool eventually (const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

/** The host deletes `plugin` on this thread. A delete that has not returned after a minute
    (a bound on a hang, no timing goal) fails the run: the process ends there. */
template <typename Instance> void deleteExpectingItReturns (std::unique_ptr<Instance> plugin, const char* what)
{
    std::atomic<bool> returned{false};
    std::thread watchdog (
        [&returned, what]
        {
            for (int waited = 0; waited < 600 && !returned.load(); ++waited)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            if (!returned.load())
            {
                std::fprintf (stderr, "FAILED: deleting the instance did not return (%s)\n", what);
                std::fflush (stderr);
                std::_Exit (1);
            }
        });
    plugin.reset();
    returned = true;
    watchdog.join();
}

/** The host switches the instance to offline processing and prepares it, as a bounce does. */
inline void prepareOffline (juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.setNonRealtime (true);
    host::preparePlugin (plugin, rate, block);
}

/** The samples of `a` and `b` (same shape) that differ by more than `tolerance`. */
inline int differingSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                             float tolerance = 1.0e-6f)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return -1;
    int differing = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            differing += std::abs (a.getSample (ch, i) - b.getSample (ch, i)) > tolerance ? 1 : 0;
    return differing;
}

/** The peak of the first two channels over [start, start + length). */
inline float peakOver (const juce::AudioBuffer<float>& audio, int start, int length)
{
    length = std::min (length, audio.getNumSamples() - start);
    if (length <= 0)
        return 0.0f;
    return std::max (audio.getMagnitude (0, start, length), audio.getMagnitude (1, start, length));
}

/** The amplitude of the `hz` component of one channel over [start, start + length): the
    correlation with a sine and a cosine of that frequency. Tells which of two test tones a
    lane or layer plays. */
inline double toneLevel (const juce::AudioBuffer<float>& audio, int channel, double hz, double rate, int start = 0,
                         int length = -1)
{
    if (length < 0 || start + length > audio.getNumSamples())
        length = audio.getNumSamples() - start;
    if (channel >= audio.getNumChannels() || length <= 0)
        return 0.0;
    double re = 0.0, im = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * hz * (double) i / rate;
        const double x = audio.getSample (channel, start + i);
        re += x * std::cos (phase);
        im += x * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) length;
}

/** The plug-in's JSON state: the text up to its first zero byte, or the whole block (a
    record of the wrapper's may follow the JSON). */
inline juce::var parseStateJson (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*> (block.getData());
    size_t length = 0;
    while (length < block.getSize() && data[length] != 0)
        ++length;
    juce::var state;
    juce::JSON::parse (juce::String::fromUTF8 (data, (int) length), state);
    return state;
}

/** The bundle loaded through JUCE's VST3 hosting; a failure to load fails the test. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double rate, int block)
{
    juce::String error;
    auto plugin = host::loadPlugin (bundle, rate, block, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

/** What a product's reopened project is checked by: when its streamed sounds count as
    loaded, and which saved records must come back as the project holds them. */
struct RecallChecks
{
    double rate = 48000.0;
    int block = 512;
    std::function<bool (juce::AudioPluginInstance&)> loaded;
    std::function<void (const juce::var& saved, const juce::var& expected)> expectRecords;
};

/** A new instance, prepared in real time and given `state`, once its sounds have loaded; it
    must then hold the records of `project`. Null (and a failure naming `what`) when the
    bundle did not load or the sounds did not come. */
inline std::unique_ptr<juce::AudioPluginInstance> restoreLoaded (const juce::File& bundle, const RecallChecks& checks,
                                                                 const juce::MemoryBlock& state,
                                                                 const juce::MemoryBlock& project, const char* what)
{
    auto plugin = loadBundle (bundle, checks.rate, checks.block);
    if (plugin == nullptr)
        return nullptr;
    host::preparePlugin (*plugin, checks.rate, checks.block);
    host::setComponentState (*plugin, state);
    if (!eventually ([&] { return checks.loaded (*plugin); }))
    {
        ADD_FAILURE() << what;
        return nullptr;
    }
    checks.expectRecords (parseStateJson (host::getComponentState (*plugin)), parseStateJson (project));
    return plugin;
}

/** A bounce started at once after a restore, with the instance prepared for offline
    processing before the restore or after it (each of `prepareFirst`), renders `reference`
    sample for sample: the blocks wait for the reloads. */
inline void expectBounceAfterRestore (const juce::File& bundle, const RecallChecks& checks,
                                      const juce::MemoryBlock& project, int blocks, const juce::MidiBuffer& midi,
                                      const juce::AudioBuffer<float>& reference,
                                      std::initializer_list<bool> prepareFirst = {true, false})
{
    for (const bool first : prepareFirst)
    {
        auto bounced = loadBundle (bundle, checks.rate, checks.block);
        if (bounced == nullptr)
            return;
        if (first)
            prepareOffline (*bounced, checks.rate, checks.block);
        host::setComponentState (*bounced, project);
        if (!first)
            prepareOffline (*bounced, checks.rate, checks.block);
        const auto render = host::renderBlocks (*bounced, checks.rate, checks.block, blocks, midi);
        EXPECT_EQ (differingSamples (render, reference), 0) << "prepared first: " << first;
    }
}

} // namespace deze::test
