#pragma once

// The layer-loading and preview natives against the real processor and editor, with sound
// files made by sox and served by the local catalog service on 127.0.0.1.

#include "tests/ambience/editor/ZevirEditorTestSupport.h"

#include "suite/net/SoundFetch.h"
#include "suite/state/SuiteState.h"
#include "tests/common/MediaHostStandIn.h"
#include "tests/common/TestTimeouts.h"
#include "tools/catalog_service/CatalogService.h"

#include <functional>
#include <memory>
#include <optional>

namespace deze::test
{
/** One native call in flight: the call is made at once, its reply recorded when it comes. */
struct PendingCall
{
    bool answered = false;
    int answers = 0;
    juce::var reply;

    /** Whether the only answer was the bridge's own as the window closed (the call's own
        reply, from its worker, never came). */
    bool answeredOnlyByTheClosingBridge() const { return answers == 1 && reply["error"].toString() == "Editor closed"; }
};

inline std::shared_ptr<PendingCall> startNative (DezeZevirAudioProcessorEditor& editor, const juce::String& name,
                                                 const juce::Array<juce::var>& args)
{
    auto pending = std::make_shared<PendingCall>();
    editor.getBrowser()->getBridge().getDispatcher().call (name, args,
                                                           [pending] (const juce::var& r)
                                                           {
                                                               pending->reply = r;
                                                               pending->answered = true;
                                                               ++pending->answers;
                                                           });
    return pending;
}

/** Pumps the message loop until `done` holds or `ms` have passed; whether it held. The default
    only bounds a hang: a decode or a fetch on a worker can take many seconds on a loaded machine. */
inline bool pumpUntil (const std::function<bool()>& done,
                       int ms = (int) deze::test::scaledWait (std::chrono::milliseconds (60000)).count())
{
    for (int waited = 0; waited < ms; waited += 10)
    {
        if (done())
            return true;
        pump (10);
    }
    return done();
}

/** An object with the given properties, in order. */
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

/** The processor at 48 kHz with its editor open, a served sounds folder, the module's
    samples folder, and sox for the sounds. The module's sound cache starts empty. */
struct ZevirLoadingTest : ::testing::Test
{
    juce::TemporaryFile servedHolder{"zevir-served"};
    juce::File served = servedHolder.getFile();
    juce::File samples;
    tools::CatalogService service;
    std::optional<test::MediaHostStandIn> mediaHost;
    std::unique_ptr<DezeZevirAudioProcessor> processor;
    std::unique_ptr<OpenZevirEditor> open;

    void SetUp() override
    {
        ASSERT_TRUE (served.createDirectory());
        service.setSoundsFolder (served.getFullPathName().toStdString());
        std::string error;
        ASSERT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
        mediaHost.emplace (SuiteState::instance(), service.baseUrl());
        samples = SuiteState::instance().getSamplesDirectory();
        ASSERT_TRUE (samples.isDirectory());
        SoundFileCache::forModule().clear();

        processor = std::make_unique<DezeZevirAudioProcessor>();
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        open = std::make_unique<OpenZevirEditor> (*processor);
        ASSERT_NE (open->editor, nullptr);
    }

    void TearDown() override
    {
        open.reset();
        processor.reset();
        service.stop();
        served.deleteRecursively();
    }

    DezeZevirAudioProcessorEditor& editor() { return *open->editor; }

    /** A sine tone written by sox: `seconds` long at `rate` with `channels`, at half scale. */
    static void makeTone (const juce::File& file, double seconds, int rate = 44100, int channels = 2, double hz = 440.0)
    {
        file.getParentDirectory().createDirectory();
        juce::ChildProcess sox;
        const juce::StringArray command{"sox",
                                        "-n",
                                        "-r",
                                        juce::String (rate),
                                        "-c",
                                        juce::String (channels),
                                        "-b",
                                        "16",
                                        file.getFullPathName(),
                                        "synth",
                                        juce::String (seconds),
                                        "sine",
                                        juce::String (hz),
                                        "vol",
                                        "0.5"};
        ASSERT_TRUE (sox.start (command)) << "sox is needed for these tests";
        ASSERT_TRUE (sox.waitForProcessToFinish (30000));
        ASSERT_EQ (sox.getExitCode(), 0u) << sox.readAllProcessOutput();
        ASSERT_TRUE (file.existsAsFile());
    }

    /** A served tone and its address. */
    juce::String servedTone (const juce::String& name, double seconds, int rate = 44100, int channels = 2)
    {
        makeTone (served.getChildFile (name), seconds, rate, channels);
        return url (name);
    }

    juce::String url (const juce::String& name) const { return juce::String (service.baseUrl()) + "/sounds/" + name; }
    int requests (const juce::String& name) const { return service.requestCount ("/sounds/" + name.toStdString()); }

    /** Makes the service wait `ms` before answering `name`. */
    void delay (const juce::String& name, int ms)
    {
        tools::ServedFault fault;
        fault.delayMs = ms;
        service.setFault ("/sounds/" + name.toStdString(), fault);
    }

    /** Makes the service hold its answer for `name` until release (name): a download that
        ends when the test says so. */
    void hold (const juce::String& name)
    {
        tools::ServedFault fault;
        fault.held = true;
        service.setFault ("/sounds/" + name.toStdString(), fault);
    }
    void release (const juce::String& name) { service.setFault ("/sounds/" + name.toStdString(), {}); }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args, int waitMs = 15000)
    {
        return callNative (editor(), name, args, waitMs);
    }
};
} // namespace deze::test
