// The editor's parts plugged into the page bridge over real HTTP on 127.0.0.1: the resource
// provider answers the page's requests, and a full state push reaches the page's event
// stream as exactly the text of its golden file.
#include "loops/editor/HostStateEvents.h"
#include "loops/editor/LoopsPageProfile.h"
#include "platform/bridge/PageBridge.h"
#include "tests/common/TempHome.h"
#include "tests/platform/BridgeTestUtil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>

using namespace deze::loops;
using namespace std::chrono_literals;

namespace
{
// Serves a small page folder through a real bridge, so the tests see what a browser would get over
// HTTP. The fixture writes a page and a script into a temporary home, starts a bridge on that
// folder and keeps the path its requests begin with. One test fetches files with single requests;
// the other holds the event stream open on a second thread while the test thread pumps and emits.
class UiBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui = home.home().getChildFile ("ui");
        // Creating the script first also makes "ui" and "ui/js", which the writes below need.
        ASSERT_TRUE (ui.getChildFile ("js/app.js").create());
        ASSERT_TRUE (ui.getChildFile ("index.html")
                         .replaceWithText ("<!DOCTYPE html><html><head></head><body>page</body></html>"));
        ASSERT_TRUE (ui.getChildFile ("js/app.js").replaceWithText ("console.log('app');"));
        bridge = std::make_unique<deze::platform::PageBridge> (deze::platform::BridgeOptions{}.withResourceProvider (
            deze::makeUiResourceProvider (loopsUiResourceRules(), ui)));
        // JUCE gives the sub-path without its leading slash, which an HTTP request path needs: a
        // root ending in "/x/" becomes "/x/". Tests append file names directly, so the closing
        // slash matters.
        rootPath = "/" + juce::URL (bridge->getResourceProviderRoot()).getSubPath().toStdString();
    }

    void TearDown() override { bridge.reset(); }

    httplib::Result get (const std::string& path)
    {
        // Port and path are captured by value, so the request itself never touches the fixture.
        // The result tests false when no response came, hence the assertion before each
        // dereference.
        return deze::test::runWhilePumping (
            [port = bridge->getPort(), path]
            {
                httplib::Client client ("127.0.0.1", port);
                return client.Get (path.c_str());
            });
    }

    deze::test::TempHome home;
    juce::File ui;
    std::unique_ptr<deze::platform::PageBridge> bridge;
    std::string rootPath;
};
} // namespace

TEST_F (UiBridge, ThePageAndItsFilesComeFromTheUiFolder)
{
    auto page = get (rootPath + "index.html?v=2.2.3_1700000000000");
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_EQ (page->get_header_value ("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE (page->body.find ("<body>page</body>"), std::string::npos);
    EXPECT_NE (page->body.find ("__bridge__/bridge.js"), std::string::npos); // the bridge script is injected

    auto root = get (rootPath);
    ASSERT_TRUE (root);
    EXPECT_EQ (root->body, page->body);

    auto script = get (rootPath + "js/app.js");
    ASSERT_TRUE (script);
    EXPECT_EQ (script->status, 200);
    EXPECT_EQ (script->body, "console.log('app');");
    EXPECT_EQ (script->get_header_value ("Content-Type"), "application/javascript; charset=utf-8");

    auto missing = get (rootPath + "js/missing.js");
    ASSERT_TRUE (missing);
    EXPECT_EQ (missing->status, 404);

    // Without its page the folder gives the built-in page at the root.
    ASSERT_TRUE (ui.getChildFile ("index.html").deleteFile());
    // The same bridge keeps running, so this shows the page is looked up per request. The answer
    // is 200 with a built-in page, unlike the 404 for a missing script.
    auto broken = get (rootPath);
    ASSERT_TRUE (broken);
    EXPECT_EQ (broken->status, 200);
    EXPECT_NE (broken->body.find ("Deze Loops UI Resources Missing"), std::string::npos);
}

TEST_F (UiBridge, AFullPushReachesThePageAsItsGoldenText)
{
    // Guards the received text, which the reader's thread appends to while the test thread
    // compares it.
    std::mutex mutex;
    std::string received;
    std::atomic<bool> stop{false};
    auto reader = std::async (std::launch::async,
                              [&]
                              {
                                  httplib::Client client ("127.0.0.1", bridge->getPort());
                                  return client.Get ((rootPath + "__bridge__/events").c_str(),
                                                     [&] (const char* data, size_t length)
                                                     {
                                                         std::lock_guard<std::mutex> lock (mutex);
                                                         received.append (data, length);
                                                         return !stop.load();
                                                     });
                              });
    // The event must not go out before the reader has subscribed.
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return bridge->getEventStream().getSubscriberCount() == 1; }));

    EngineSnapshot fresh;
    fresh.instanceSeed = 1;
    bridge->emitEvent (HostStateEventIds::hostStateChange.toString(), makeHostStatePayload (fresh, {}));

    // A line break at the file's end would otherwise land before the closing brace of the expected
    // text.
    const auto golden = juce::File (DEZE_SOURCE_DIR)
                            .getChildFile ("tests/loops/editor/golden/host_state_fresh.json")
                            .loadFileAsString()
                            .trimEnd()
                            .toStdString();
    const auto expected = "data: {\"eventId\": \"hostStateChange\", \"payload\": " + golden + "}\n\n";
    ASSERT_TRUE (deze::test::pumpUntil (
        [&]
        {
            std::lock_guard<std::mutex> lock (mutex);
            // At least, not exactly, the expected length: surplus text then fails the comparison
            // below instead of timing out here.
            return received.size() >= expected.size();
        }));
    {
        std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (received, expected);
    }
    // The flag is only read when data arrives, so a quiet stream also needs the close before the
    // reader can be joined.
    stop = true;
    bridge->close();
    reader.get();
}
