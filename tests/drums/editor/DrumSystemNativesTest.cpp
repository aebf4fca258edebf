// The settings, system and HTTP natives of the drum page over a real processor and a suite
// state in a sandboxed home: the settings files read back, the engine following a setting at
// once, the samples-folder move with an injected chooser, the folders and addresses handed
// to a recording "xdg-open" first on PATH (its arguments as it received them), the window
// size posted to the editor, and real requests to an echo server on 127.0.0.1.

#include "drums/editor/DrumSystemNatives.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "platform/desktop/DesktopOpen.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"
#include "tests/common/RecordingDesktopOpener.h"
#include "tests/drums/plugin/DrumTestSupport.h"
#include "tests/suite/editor/RawHttpEchoServer.h"
#include "tests/suite/state/SuiteStateTestUtil.h"

#include <algorithm>
#include <cstdlib>

using namespace deze;
using namespace deze::test;
using deze::test::drums::object;

namespace
{
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

struct SystemNatives
{
    SandboxedSuite suite;
    DezeKitsAudioProcessor processor;
    juce::Component editor;
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    LiveResizeGuard resizeGuard;
    SamplesFolderChooser chooser;
    int spacesForwarded = 0;
    std::unique_ptr<platform::NativeDispatcher> dispatcher;

    SystemNatives()
    {
        suite.reset (SuiteProfile::drums());
        suite.state->initialise();
        editor.setSize (1180, 800);
        deze::drums::NativeBodies bodies;
        deze::drums::addSystemNatives (bodies, {*suite.state,
                                                processor,
                                                {editor, constrainer, resizeGuard, [] { return nullptr; }},
                                                chooser,
                                                platform::revealInFileManager,
                                                platform::openWebAddressWithDesktop,
                                                [this] (void*)
                                                {
                                                    ++spacesForwarded;
                                                    return true;
                                                }});
        dispatcher = std::make_unique<platform::NativeDispatcher> (deze::drums::withDrumNativeFunctions ({}, bodies));
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto made = startPageCall (*dispatcher, name, args);
        EXPECT_TRUE (made->answered) << name << " answers inside the call";
        return made->reply;
    }

    // A call answered later, on the message loop.
    juce::var callAndWait (const juce::String& name, const juce::Array<juce::var>& args, int ms = 20000)
    {
        const auto made = startPageCall (*dispatcher, name, args);
        pumpUntilAnswered ({made}, ms);
        EXPECT_TRUE (made->answered) << name;
        return made->reply;
    }

    juce::File drumSettingsFile() const { return suite.maker().getChildFile ("vodo_dere_settings.json"); }
};
} // namespace

TEST (DrumSystemNatives, SettingsAreClampedSavedAndFollowedByTheEngine)
{
    SystemNatives f;
    const auto kits = f.suite.home.documents().getChildFile ("Deze Audio/Kits");
    kits.deleteRecursively();

    const auto settings = f.call ("getPluginSettings");
    EXPECT_EQ (keysOf (settings), juce::StringArray ({"samplesDirectory", "kitsDirectory", "autoUpdateCatalog",
                                                      "luftsMode", "uiZoom", "exportFxProcessed", "visualLatencyMs"}));
    EXPECT_EQ (settings["kitsDirectory"].toString(), kits.getFullPathName());
    EXPECT_TRUE (kits.isDirectory()) << "asking for the settings creates the kits folder";
    EXPECT_EQ (settings["samplesDirectory"].toString(), f.suite.defaultSamples().getFullPathName());

    struct Case
    {
        const char* key;
        juce::var value;
        juce::var expected;
    };
    const Case cases[] = {
        {"uiZoom", 5, 2.0},
        {"uiZoom", 0.1, 0.5},
        {"uiZoom", 1.25, 1.25},
        {"visualLatencyMs", 300, 250},
        {"visualLatencyMs", -4, 0},
        {"visualLatencyMs", 120.7, 120},
        {"exportFxProcessed", false, false},
        {"autoUpdateCatalog", true, true},
        {"luftsMode", "-18", "-18"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (f.call ("setPluginSettings", {object ({{c.key, c.value}})}), juce::var (true));
        EXPECT_EQ (f.call ("getPluginSettings")[c.key], c.expected) << c.key;
        // The settings files as a new state reads them ("autoUpdateCatalog" is the suite's).
        const auto file = juce::String (c.key) == "autoUpdateCatalog" ? f.suite.settingsFile() : f.drumSettingsFile();
        EXPECT_EQ (JsonFile::readObject (file)[c.key], c.expected) << c.key << " in the file";
    }
    EXPECT_EQ (f.processor.visualLatencyMs.load(), 120) << "the engine follows at once";
    f.call ("setPluginSettings", {object ({{"visualLatencyMs", 300}})});
    EXPECT_EQ (f.processor.visualLatencyMs.load(), 250);
    EXPECT_EQ (f.processor.luftsMode.load(), 2) << "-18 LUFS";

    // Nothing usable: true, and nothing changes (the samples folder only through its chooser).
    const auto before = juce::JSON::toString (f.call ("getPluginSettings"));
    for (const auto& unusable :
         {juce::var (3), juce::var (juce::Array<juce::var>{juce::var (1)}), object ({{"samplesDirectory", "/tmp/x"}})})
        EXPECT_EQ (f.call ("setPluginSettings", {unusable}), juce::var (true));
    EXPECT_EQ (f.call ("setPluginSettings"), juce::var (true));
    EXPECT_EQ (juce::JSON::toString (f.call ("getPluginSettings")), before);
}

TEST (DrumSystemNatives, ANewSamplesFolderTakesTheWavFilesWithoutReplacingAny)
{
    SystemNatives f;
    juce::File pick;
    f.chooser.setLauncher ([&pick] (juce::FileChooser&, SamplesFolderChooser::Closed closed) { closed (pick); });
    const auto old = f.suite.state->getSamplesDirectory();
    touchFile (old.getChildFile ("Kick.WAV"), 10);
    touchFile (old.getChildFile ("snare.wav"), 20);
    touchFile (old.getChildFile ("notes.txt"), 5);
    touchFile (old.getChildFile ("Sub/hat.wav"), 30);

    pick = old; // the current folder: nothing moves
    auto reply = f.callAndWait ("selectSamplesDirectory", {});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["movedFiles"], 0);
    EXPECT_TRUE (old.getChildFile ("Kick.WAV").existsAsFile());

    pick = juce::File(); // cancelled
    EXPECT_EQ (juce::JSON::toString (f.callAndWait ("selectSamplesDirectory", {}), true), "{\"ok\": false}");

    const auto fresh = f.suite.home.home().getChildFile ("New Samples");
    touchFile (fresh.getChildFile ("snare.wav"), 99); // a name already taken there
    pick = fresh;
    reply = f.callAndWait ("selectSamplesDirectory", {});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["samplesDirectory"].toString(), fresh.getFullPathName());
    EXPECT_EQ ((int) reply["movedFiles"], 1);
    EXPECT_EQ (fresh.getChildFile ("Kick.WAV").getSize(), 10) << "the upper-case extension moves too";
    EXPECT_EQ (fresh.getChildFile ("snare.wav").getSize(), 99) << "never replaced";
    EXPECT_EQ (old.getChildFile ("snare.wav").getSize(), 20) << "stays in the old folder";
    EXPECT_TRUE (old.getChildFile ("Sub/hat.wav").existsAsFile()) << "subfolders stay";
    EXPECT_TRUE (old.getChildFile ("notes.txt").existsAsFile());
    EXPECT_EQ (f.call ("getPluginSettings")["samplesDirectory"].toString(), fresh.getFullPathName());
}

TEST (DrumSystemNatives, FoldersAndWebAddressesOpenAsOneArgumentEach)
{
    RecordingDesktopOpener opener;
    SystemNatives f;
    const auto samples = f.suite.state->getSamplesDirectory();
    samples.deleteRecursively();
    EXPECT_EQ (f.call ("openFolderInOs"), juce::var (true));
    EXPECT_TRUE (samples.isDirectory()) << "the samples folder is created to be opened";
    const auto wav = samples.getChildFile ("Sub dir;echo $(id) `id`/Kick.wav");
    touchFile (wav, 8);

    const juce::var calls[][2] = {
        {"openFolderInOs", ""},
        {"openFolderInOs", wav.getFullPathName()},
        {"openFolderInOs", samples.getChildFile ("missing.wav").getFullPathName()},
        {"openFolderInOs", "relative/folder"},
        {"openExternalUrl", "http://127.0.0.1/a?b=1&c=$(x)"},
        {"openExternalUrl", "https://127.0.0.1/s"},
        {"openExternalUrl", "HTTPS://127.0.0.1/UP"},
        {"openExternalUrl", "mailto:someone@127.0.0.1"},
        {"openExternalUrl", "file:///etc/hostname"},
        {"openExternalUrl", "http://127.0.0.1/\nsecond"},
        {"openExternalUrl", juce::var()},
    };
    for (const auto& c : calls)
        EXPECT_EQ (f.call (c[0].toString(), c[1].isVoid() ? juce::Array<juce::var>() : juce::Array<juce::var>{c[1]}),
                   juce::var (true))
            << c[0].toString() << " " << c[1].toString();

    juce::StringArray expected{"1|" + samples.getFullPathName(),
                               "1|" + samples.getFullPathName(),
                               "1|" + wav.getParentDirectory().getFullPathName(),
                               "1|http://127.0.0.1/a?b=1&c=$(x)",
                               "1|https://127.0.0.1/s",
                               "1|HTTPS://127.0.0.1/UP"};
    expected.sort (false);
    EXPECT_EQ (opener.startsOnceThere (expected.size()), expected);
}

TEST (DrumSystemNatives, WindowSizeFollowsTheWidthAtItsAspect)
{
    SystemNatives f;
    struct Case
    {
        juce::Array<juce::var> args;
        int width, height;
    };
    const Case cases[] = {
        {{object ({{"width", 2000}})}, 1770, 1200},
        {{object ({{"width", 1000}})}, 1000, 678},
        {{object ({{"width", 100}})}, 885, 600},
        {{object ({})}, 885, 600},
        {{}, 1180, 800},
        {{juce::var (1500)}, 1180, 800},
        {{object ({{"width", 1475}})}, 1475, 1000},
    };
    for (const auto& c : cases)
    {
        f.editor.setSize (900, 610);
        EXPECT_EQ (f.call ("setWindowSize", c.args), juce::var (true));
        EXPECT_EQ (f.editor.getWidth(), 900) << "the resize is posted";
        pump (30);
        EXPECT_EQ (f.editor.getWidth(), c.width);
        EXPECT_EQ (f.editor.getHeight(), c.height);
    }

    // Space reaches the host only from an editor on screen.
    EXPECT_EQ (f.call ("forwardSpaceToHost", {}), juce::var (true));
    pump (30);
    EXPECT_EQ (f.spacesForwarded, 0);
}

TEST (DrumSystemNatives, HttpRequestsReachTheServerAsThePageGaveThem)
{
    RawHttpEchoServer server;
    ASSERT_GT (server.port(), 0);
    SystemNatives f;

    // 200 with a JSON object: every key, the text and its reading.
    auto reply = f.callAndWait ("nativeHttpRequest", {object ({{"url", server.url ("/echo?a=1&b=two")}})});
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "status", "body", "json"}));
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["status"], 200);
    EXPECT_EQ (reply["json"]["method"].toString(), "GET");
    EXPECT_EQ (reply["json"]["target"].toString(), "/echo?a=1&b=two");
    EXPECT_EQ (juce::JSON::parse (reply["body"].toString())["target"], reply["json"]["target"]);

    reply = f.callAndWait ("nativeHttpRequest", {object ({{"url", server.url ("/no-content")}})});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["status"], 204);
    EXPECT_EQ (reply["body"].toString(), "");
    EXPECT_TRUE (reply["json"].isVoid());

    reply = f.callAndWait ("nativeHttpRequest", {object ({{"url", server.url ("/not-found")}})});
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["status"], 404);
    EXPECT_TRUE (reply["body"].toString().contains ("Not here"));

    // A POST carries its body and keeps the query in the address; a PUT sends no body.
    reply = f.callAndWait ("nativeHttpRequest",
                           {object ({{"url", server.url ("/post?q=1")}, {"method", "post"}, {"body", "{\"a\": 1}"}})});
    EXPECT_EQ (reply["json"]["method"].toString(), "POST");
    EXPECT_EQ (reply["json"]["target"].toString(), "/post?q=1");
    EXPECT_EQ (reply["json"]["body"].toString(), "{\"a\": 1}");
    reply = f.callAndWait ("nativeHttpRequest",
                           {object ({{"url", server.url ("/put")}, {"method", "PUT"}, {"body", "dropped"}})});
    EXPECT_EQ (reply["json"]["method"].toString(), "PUT");
    EXPECT_EQ (reply["json"]["body"].toString(), "");

    // One header from the page: one line, name, colon and blank, value.
    f.callAndWait ("nativeHttpRequest", {object ({{"url", server.url ("/headers")},
                                                  {"headers", object ({{"Content-Type", "application/json"}})}})});
    const auto requests = server.requests();
    ASSERT_FALSE (requests.empty());
    const auto& last = requests.back();
    EXPECT_EQ (last.target, "/headers");
    EXPECT_EQ (last.headerValues ("Content-Type"), std::vector<std::string> ({"application/json"}));

    // Nobody listening: no response, status 0.
    int closedPort = 0;
    {
        RawHttpEchoServer gone;
        closedPort = gone.port();
    }
    reply = f.callAndWait ("nativeHttpRequest",
                           {object ({{"url", "http://127.0.0.1:" + juce::String (closedPort) + "/x"}})});
    EXPECT_EQ (juce::JSON::toString (reply, true),
               "{\"ok\": false, \"status\": 0, \"error\": \"Network request failed\"}");
    reply = f.callAndWait ("nativeHttpRequest", {object ({{"url", "file:///etc/hostname"}})});
    EXPECT_EQ (reply["error"].toString(), "Network request failed");

    // Answered at once: nothing to request, or a header that would start a line of its own.
    EXPECT_TRUE (f.call ("nativeHttpRequest").isVoid());
    EXPECT_TRUE (f.call ("nativeHttpRequest", {"http://127.0.0.1/"}).isVoid());
    reply = f.call ("nativeHttpRequest",
                    {object ({{"url", server.url ("/x")}, {"headers", object ({{"X-A", "1\r\nX-B: 2"}})}})});
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["status"], 0);
    const auto count = server.requests().size();
    pump (100);
    EXPECT_EQ (server.requests().size(), count) << "a refused request is never sent";
}

TEST (DrumSystemNatives, ARequestOutlivesItsWindowAndItsReplyIsDropped)
{
    RawHttpEchoServer server;
    ASSERT_GT (server.port(), 0);
    SandboxedSuite suite;
    suite.reset (SuiteProfile::drums());
    DezeKitsAudioProcessor processor;
    auto editor = std::make_unique<juce::Component>();
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    LiveResizeGuard resizeGuard;
    SamplesFolderChooser chooser;
    const deze::drums::DrumSystemContext context{
        *suite.state, processor, {*editor, constrainer, resizeGuard, {}}, chooser, {}, {}, {}};

    bool answered = false;
    deze::drums::drumNativeHttpRequest (context, {object ({{"url", server.url ("/stall/300")}})},
                                        [&answered] (const juce::var&) { answered = true; });
    editor.reset(); // the window closes while the request runs
    for (int waited = 0; waited < 10000 && server.completedStalls() < 1; waited += 10)
        pump (10);
    pump (300);
    EXPECT_EQ (server.completedStalls(), 1) << "the request ran to its end";
    EXPECT_FALSE (answered);
}
