#include "platform/bridge/PageBridge.h"
#include "platform/workers/ReplyFromWorker.h"
#include "tests/platform/BridgeTestUtil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <future>

using namespace deze::platform;
using namespace std::chrono_literals;

namespace
{
// A bridge over a small UI folder written by the test, with a quick and a slow native
// function and one page-event listener.
class PageBridgeHttp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE (folder.getFile().createDirectory());
        uiFolder = folder.getFile().getChildFile ("ui");
        ASSERT_TRUE (uiFolder.createDirectory());
        uiFolder.getChildFile ("index.html")
            .replaceWithText ("<!DOCTYPE html><html><head><title>t</title></head><body>page</body></html>");
        uiFolder.getChildFile ("js/app.js").create();
        uiFolder.getChildFile ("js/app.js").replaceWithText ("console.log('app');");
        // Lies next to the UI folder, not in it, as the target of the "../outside.txt" requests.
        uiFolder.getParentDirectory().getChildFile ("outside.txt").replaceWithText ("secret neighbour");

        // Holds its own copy of the folder path and so does not depend on the fixture. An empty
        // optional means there is no such file, which the page sees as a 404.
        auto provider = [ui = uiFolder] (const juce::String& path) -> std::optional<Resource>
        {
            // A leading slash would make getChildFile take the path as absolute on some platforms.
            // "/js/app.js" becomes "js/app.js", and "/" becomes empty and then "index.html".
            auto relative = path.trimCharactersAtStart ("/");
            if (relative.isEmpty())
                relative = "index.html";
            // getChildFile resolves "..", so the result can lie outside the folder; the isAChildOf
            // test below turns such a path away.
            const auto file = ui.getChildFile (relative);
            if (!file.isAChildOf (ui) || !file.existsAsFile())
                return std::nullopt;
            juce::MemoryBlock block;
            file.loadFileAsData (block);
            return Resource{toBytes (block.getData(), block.getSize()), file.hasFileExtension ("html")
                                                                            ? "text/html; charset=utf-8"
                                                                            : "application/javascript; charset=utf-8"};
        };

        const auto options =
            BridgeOptions{}
                .withResourceProvider (provider)
                .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                     { done (juce::var (args)); })
                .withNativeFunction ("note",
                                     [this] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                     {
                                         // Calls to "note" and "pageSaid" events write to the same
                                         // list, so it shows the order across both kinds of
                                         // message.
                                         heard.add (args[0].toString());
                                         done (true);
                                     })
                .withNativeFunction ("hold", [this] (const juce::Array<juce::var>&, NativeFunctionCompletion done)
                                     { held = std::move (done); })
                // A page request to a slow server: answered when the test releases it.
                .withNativeFunction ("slowRequest",
                                     [this] (const juce::Array<juce::var>&, NativeFunctionCompletion done)
                                     { slowRequests.push_back (std::move (done)); })
                .withNativeFunction ("slow",
                                     [this] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                     {
                                         // Read here, before the worker starts, so the job carries
                                         // a plain int and does not touch the arguments.
                                         const auto value = (int) args[0];
                                         replyFromWorker (workers, editor, std::move (done),
                                                          [value] { return juce::var (value * 2); });
                                     })
                .withEventListener ("pageSaid",
                                    [this] (const juce::var& payload)
                                    {
                                        // Runs on whichever thread delivers the event, and records
                                        // whether that was the message thread.
                                        heardOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                                        heard.add (payload["text"].toString());
                                    })
                .withInitialisationData ("vendor", "Deze Audio");
        bridge = std::make_unique<PageBridge> (options, 8);

        const auto root = bridge->getResourceProviderRoot();
        // getSubPath leaves out the leading slash, so it is put back below. The result has the
        // form "/", 32 digits, "/", and the tests append file names to it directly.
        rootPath = juce::URL (root).getSubPath().toStdString();
        rootPath = "/" + rootPath;
        // The exact Host value and Origin the bridge accepts; the refusal cases vary one part of
        // these at a time.
        host = "127.0.0.1:" + std::to_string (bridge->getPort());
        origin = "http://" + host;
    }

    void TearDown() override
    {
        // The bridge goes first, so no further call to "slow" can hand work to a group that is
        // being stopped.
        bridge.reset();
        workers.stopAndWait();
    }

    // A new client for each request, so requests on different threads share no connection. The
    // read timeout of 20 seconds turns a missing answer into a failed test, not a hang.
    httplib::Client client() const
    {
        httplib::Client c ("127.0.0.1", bridge->getPort());
        c.set_read_timeout (20, 0);
        return c;
    }

    // Blocks until the response is there but keeps the message loop running. A plain Get on this
    // thread would wait for a provider that cannot run until the Get returns.
    httplib::Result get (const std::string& path, httplib::Headers headers = {})
    {
        return deze::test::runWhilePumping ([&] { return client().Get (path.c_str(), headers); });
    }

    httplib::Result post (const std::string& path, const std::string& body, httplib::Headers headers = {})
    {
        return deze::test::runWhilePumping (
            [&] { return client().Post (path.c_str(), headers, body, "application/json"); });
    }

    juce::TemporaryFile folder; // deleted recursively by its destructor
    juce::File uiFolder;
    WorkerGroup workers;
    juce::Component editor;
    // Empty until "hold" has run, so comparing it with nullptr tells whether the call got through.
    NativeFunctionCompletion held;
    std::vector<NativeFunctionCompletion> slowRequests; // message thread
    juce::StringArray heard;
    bool heardOnMessageThread = false;
    // Declared after the members its functions and listener use through this, and so destroyed
    // before them.
    std::unique_ptr<PageBridge> bridge;
    std::string rootPath, host, origin;
};

// Matches by prefix and without regard to case, so any Access-Control header counts. Such a header
// could let a page from another origin read the response.
bool hasCrossOriginHeaders (const httplib::Response& response)
{
    for (const auto& [name, value] : response.headers)
        if (juce::String (name).startsWithIgnoreCase ("Access-Control-"))
            return true;
    return false;
}
} // namespace

TEST_F (PageBridgeHttp, ServesTheProviderUnderTheSecretRootWithTheScriptInjected)
{
    const auto root = bridge->getResourceProviderRoot();
    EXPECT_TRUE (root.startsWith ("http://127.0.0.1:"));
    // One slash, 32 digits and a closing slash. The refusal test relies on this shape when it
    // changes index 5 and searches for substr (1, 32).
    ASSERT_EQ (rootPath.size(), 34u) << "a 32-digit secret as the first path segment";

    auto page = get (rootPath);
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_EQ (page->get_header_value ("Content-Type"), "text/html; charset=utf-8");
    // The script tag comes directly after the opening head tag, so the bridge is loaded before any
    // script of the page itself.
    EXPECT_NE (page->body.find ("<head><script src=\"" + rootPath + "__bridge__/bridge.js\"></script><title>"),
               std::string::npos);
    EXPECT_FALSE (hasCrossOriginHeaders (*page));

    // The script file comes back exactly as written; the tag is added to the HTML page, not to
    // this.
    auto js = get (rootPath + "js/app.js");
    ASSERT_TRUE (js);
    EXPECT_EQ (js->status, 200);
    EXPECT_EQ (js->body, "console.log('app');");

    // This path has no file in the UI folder. The bridge makes the script itself, with the
    // initialisation data and the function names, in the order they were registered, written into
    // it.
    auto script = get (rootPath + "__bridge__/bridge.js");
    ASSERT_TRUE (script);
    EXPECT_EQ (script->status, 200);
    EXPECT_NE (script->body.find ("\"vendor\": \"Deze Audio\""), std::string::npos);
    EXPECT_NE (script->body.find ("\"__juce__functions\": [\"echo\", \"note\", \"hold\", \"slowRequest\", \"slow\"]"),
               std::string::npos);

    auto missing = get (rootPath + "nothing.css");
    ASSERT_TRUE (missing);
    EXPECT_EQ (missing->status, 404);
}

TEST_F (PageBridgeHttp, RefusesRequestsOutsideTheRootOrFromAnotherOriginOrHost)
{
    const auto port = std::to_string (bridge->getPort());
    // Index 0 is the slash, so index 5 is inside the secret. Choosing 'b' when the digit is 'a',
    // and 'a' otherwise, guarantees a different digit.
    auto wrongSecret = rootPath;
    wrongSecret[5] = wrongSecret[5] == 'a' ? 'b' : 'a';

    struct Case
    {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // A bad path gives 404, like a missing file, while a good path with the wrong Host or Origin
    // gives 403. Any ".." is refused as text, not resolved first: "js/../index.html" would lead to
    // an existing file and still gets 404. The Origin must match in scheme too, so https with the
    // right host and port is refused.
    const std::vector<Case> cases{
        {"no secret", "/index.html", {}, 404},
        {"bare slash", "/", {}, 404},
        {"wrong secret", wrongSecret + "index.html", {}, 404},
        {"secret without its slash", rootPath.substr (0, rootPath.size() - 1), {}, 404},
        {"dot-dot out of the folder", rootPath + "../outside.txt", {}, 404},
        {"dot-dot inside the root", rootPath + "js/../index.html", {}, 404},
        {"encoded dot-dot", rootPath + "%2e%2e/outside.txt", {}, 404},
        {"dot-dot in a name", rootPath + "notes..txt", {}, 404},
        {"foreign host", rootPath + "index.html", {{"Host", "evil.example:" + port}}, 403},
        {"localhost name", rootPath + "index.html", {{"Host", "localhost:" + port}}, 403},
        {"other port", rootPath + "index.html", {{"Host", "127.0.0.1:1"}}, 403},
        {"foreign origin", rootPath + "index.html", {{"Origin", "http://evil.example"}}, 403},
        {"opaque origin", rootPath + "index.html", {{"Origin", "null"}}, 403},
        {"same host, other scheme", rootPath + "index.html", {{"Origin", "https://" + host}}, 403},
    };

    for (const auto& c : cases)
    {
        auto response = get (c.path, c.headers);
        ASSERT_TRUE (response) << c.what;
        EXPECT_EQ (response->status, c.status) << c.what;
        // The 32 digits without their slashes. No refusal may repeat them, for instance by quoting
        // the requested path in its error text.
        EXPECT_EQ (response->body.find (rootPath.substr (1, 32)), std::string::npos) << c.what;
        EXPECT_FALSE (hasCrossOriginHeaders (*response)) << c.what;
    }

    // The page's own origin is fine.
    auto own = get (rootPath + "index.html", {{"Origin", origin}});
    ASSERT_TRUE (own);
    EXPECT_EQ (own->status, 200);

    // A cross-site page cannot call a native function or send an event.
    auto call = post (rootPath + "__bridge__/call/hold", "[]", {{"Origin", "http://evil.example"}});
    auto event = post (rootPath + "__bridge__/event", R"({"eventId":"pageSaid","payload":{"text":"x"}})",
                       {{"Origin", "http://evil.example"}});
    ASSERT_TRUE (call && event);
    EXPECT_EQ (call->status, 403);
    EXPECT_EQ (event->status, 403);
    // Gives a call or event that was let through by mistake the time to reach the message thread,
    // where the checks below would notice it.
    deze::test::pumpFor (20ms);
    EXPECT_EQ (held, nullptr);
    EXPECT_TRUE (heard.isEmpty());
}

TEST_F (PageBridgeHttp, NativeCallsAnswerWithJsonReplies)
{
    auto echo = post (rootPath + "__bridge__/call/echo", R"([1, "two", {"three": 3}])", {{"Origin", origin}});
    ASSERT_TRUE (echo);
    EXPECT_EQ (echo->status, 200);
    // Both sides are parsed and printed the same way, so differences in spacing do not matter.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (echo->body), true),
               juce::JSON::toString (juce::JSON::parse (R"([1, "two", {"three": 3}])"), true));

    // Sent without an Origin header, which is accepted: the header is checked when present but not
    // required. The answer, 21 times 2, comes from a worker thread.
    auto slow = post (rootPath + "__bridge__/call/slow", "[21]");
    ASSERT_TRUE (slow);
    EXPECT_EQ (slow->body, "42");

    // Over HTTP an unknown function is a 404, but the body is still a JSON error reply that the
    // page can read.
    auto unknown = post (rootPath + "__bridge__/call/nothing", "[]");
    ASSERT_TRUE (unknown);
    EXPECT_EQ (unknown->status, 404);
    EXPECT_FALSE ((bool) juce::JSON::parse (unknown->body)["ok"]);

    // The body becomes the argument list, so valid JSON that is not an array is refused with 400.
    auto notArray = post (rootPath + "__bridge__/call/echo", R"({"a":1})");
    ASSERT_TRUE (notArray);
    EXPECT_EQ (notArray->status, 400);

    auto event = post (rootPath + "__bridge__/event", R"({"eventId":"pageSaid","payload":{"text":"hello"}})");
    ASSERT_TRUE (event);
    // 204 says only that the event was accepted. The listener may run later, hence the pumping
    // before heard is checked.
    EXPECT_EQ (event->status, 204);
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return heard.size() == 1; }));
    EXPECT_EQ (heard[0], "hello");
    EXPECT_TRUE (heardOnMessageThread);
}

// A browser sends a page's messages over several connections: a call can reach the server
// before an event the page sent first. Each still reaches the message thread in the page's order.
TEST_F (PageBridgeHttp, APagesCallsAndEventsReachThePlugInInTheOrderThePageSentThem)
{
    const auto call = rootPath + "__bridge__/call/note";
    // Started with std::async because post would not return: this call gets no answer until the
    // message before it has arrived.
    auto second = std::async (std::launch::async,
                              [&] {
                                  // The part before the colon is the same for all messages of this
                                  // page, and the number is the message's place in its order,
                                  // counted from 0. Number 1 is sent here first and number 0
                                  // follows below.
                                  return client().Post (call.c_str(), {{"X-Bridge-Order", "0a1b2c3d:1"}},
                                                        R"(["second"])", "application/json");
                              });
    // Long enough for the call to have reached the message thread, were it not held.
    deze::test::pumpFor (300ms);
    auto first = post (rootPath + "__bridge__/event", R"({"eventId":"pageSaid","payload":{"text":"first"}})",
                       {{"X-Bridge-Order", "0a1b2c3d:0"}});
    ASSERT_TRUE (first);
    EXPECT_EQ (first->status, 204);
    // Polls with a zero wait so the message loop keeps turning. Calling get here at once would
    // block the thread that "note" needs to run on.
    ASSERT_TRUE (deze::test::pumpUntil (
        [&] { return second.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 60s));
    auto reply = second.get();
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->body, "true");
    EXPECT_EQ (heard, juce::StringArray ({"first", "second"}));

    // A refused message of the page (its body too large) holds none of the later ones up:
    // they go at once, without the wait for a message that never comes.
    const std::string tooLarge (PageBridge::maxRequestBodyBytes + 1, ' ');
    // The refused message still uses up number 2; otherwise number 3 would be held back waiting
    // for it.
    auto refused = post (call, tooLarge, {{"X-Bridge-Order", "0a1b2c3d:2"}});
    ASSERT_TRUE (refused);
    EXPECT_EQ (refused->status, 413);
    auto after = post (call, R"(["after"])", {{"X-Bridge-Order", "0a1b2c3d:3"}});
    ASSERT_TRUE (after);
    EXPECT_EQ (heard, juce::StringArray ({"first", "second", "after"}));
}

// JUCE's JSON parser recurses once per level: these bodies would take the host down.
TEST_F (PageBridgeHttp, DeeplyNestedCallsAndEventsAreRefusedWithoutParsing)
{
    // 100,000 levels in 200,000 characters. The expected status is 400 and not 413, so it is the
    // depth that gets refused, not the size.
    const std::string deep = std::string (100000, '[') + std::string (100000, ']');

    auto call = post (rootPath + "__bridge__/call/echo", deep);
    ASSERT_TRUE (call);
    EXPECT_EQ (call->status, 400);
    EXPECT_FALSE ((bool) juce::JSON::parse (call->body)["ok"]);

    // Here the nesting sits inside the payload of an otherwise valid event, so the depth check has
    // to cover the whole body and not just its first character.
    auto event = post (rootPath + "__bridge__/event", R"({"eventId":"pageSaid","payload":)" + deep + "}");
    ASSERT_TRUE (event);
    EXPECT_EQ (event->status, 400);

    // Three levels are ordinary nesting and must still pass.
    auto echo = post (rootPath + "__bridge__/call/echo", "[[[1]]]");
    ASSERT_TRUE (echo);
    EXPECT_EQ (echo->status, 200); // the bridge still serves
    // Time for a listener to run, had the deep event been delivered after all.
    deze::test::pumpFor (std::chrono::milliseconds (50));
    EXPECT_TRUE (heard.isEmpty());
}

// Twenty page requests wait on a slow server, more than the workers that run calls: the
// page's own files, the bridge script and a new event stream are still served at once, and
// every waiting call gets its answer once released.
TEST_F (PageBridgeHttp, PageFilesAreServedWhileTwentySlowPageRequestsWait)
{
    constexpr int slowCount = 20;
    std::vector<std::future<httplib::Result>> calls;
    for (int i = 0; i < slowCount; ++i)
        calls.push_back (std::async (std::launch::async,
                                     [this]
                                     {
                                         // Waits up to 120 seconds instead of 20, because these
                                         // calls stay unanswered during all the checks below.
                                         auto c = client();
                                         c.set_read_timeout (120, 0);
                                         return c.Post ((rootPath + "__bridge__/call/slowRequest").c_str(), "[]",
                                                        "application/json");
                                     }));
    // Every worker that runs calls now holds one; the rest wait for a worker.
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return slowRequests.size() >= 16; }, 60s));

    for (const auto* path : {"", "js/app.js", "__bridge__/bridge.js"})
    {
        // If a file had to queue behind the calls, this would run into the client's 20 second
        // timeout and come back without a response.
        auto response = get (rootPath + path);
        ASSERT_TRUE (response) << "no answer for '" << path << "' while page requests wait";
        EXPECT_EQ (response->status, 200) << path;
    }
    int streamStatus = 0;
    auto stream = deze::test::runWhilePumping (
        [&]
        {
            // An event stream does not end by itself, so the request is broken off as soon as its
            // headers are in. Returning false from the header handler makes httplib report
            // Canceled, which is the expected result here.
            return client().Get ((rootPath + "__bridge__/events").c_str(),
                                 [&] (const httplib::Response& head)
                                 {
                                     streamStatus = head.status;
                                     return false; // the stream is open: enough
                                 },
                                 [] (const char*, size_t) { return true; });
        });
    EXPECT_EQ (stream.error(), httplib::Error::Canceled);
    EXPECT_EQ (streamStatus, 200) << "the event stream did not open";
    // A call still waiting for a worker has not reached the dispatcher, so the pending calls are
    // exactly those whose completion is stored.
    EXPECT_EQ (bridge->getDispatcher().getPendingCallCount(), slowRequests.size());

    size_t answered = 0;
    ASSERT_TRUE (deze::test::pumpUntil (
        [&]
        {
            // The index carries over between polls, so each completion is invoked once. If 16
            // calls are stored, the first pass answers 0 to 15; that frees workers for the other
            // four, which are stored during the pumping and answered as 16 to 19 in later passes.
            for (; answered < slowRequests.size(); ++answered)
                slowRequests[answered](juce::var ((int) answered));
            return std::all_of (calls.begin(), calls.end(),
                                [] (auto& call) { return call.wait_for (0s) == std::future_status::ready; });
        },
        60s));
    EXPECT_EQ (answered, (size_t) slowCount);
    for (auto& call : calls)
    {
        auto response = call.get();
        ASSERT_TRUE (response);
        EXPECT_EQ (response->status, 200);
    }
}

TEST_F (PageBridgeHttp, ClosingAnswersAWaitingCallAndStopsTheServer)
{
    auto pending =
        std::async (std::launch::async, [&]
                    { return client().Post ((rootPath + "__bridge__/call/hold").c_str(), "[]", "application/json"); });
    // Closing earlier could overtake the request before it reached the function, and the test
    // would then check something else.
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return held != nullptr; }));

    // The waiting call must get its error reply out before the server stops, or the client would
    // see a broken connection and not "Editor closed".
    bridge->close();
    auto response = pending.get();
    ASSERT_TRUE (response);
    EXPECT_EQ (juce::JSON::parse (response->body)["error"].toString(), "Editor closed");

    held ("too late"); // ignored
    // Needs no pumping, as no server is left to ask for the message thread. The bridge object
    // still exists, so client can read its port.
    auto after = client().Get (rootPath.c_str());
    EXPECT_FALSE (after) << "the server no longer listens";
}

// A file request waits for the message thread, which closes the bridge instead: the request
// ends, and when the message loop later runs the posted request it must neither reach the
// provider (whose captures belong to a closed editor) nor the destroyed bridge.
TEST_F (PageBridgeHttp, ResourceRequestPendingAtCloseNeverReachesTheProviderAfterwards)
{
    // Shared with the provider, so the count can still be read after the bridge and its options
    // are gone.
    auto providerCalls = std::make_shared<std::atomic<int>> (0);
    auto options = BridgeOptions{}.withResourceProvider (
        [providerCalls] (const juce::String&) -> std::optional<Resource>
        {
            ++*providerCalls;
            return Resource{toBytes ("x"), "text/plain"};
        });
    // A bridge of its own, beside the fixture's, so the test can destroy it in the middle of a
    // request.
    auto closing = std::make_unique<PageBridge> (options);
    const auto port = closing->getPort();
    const auto path = juce::URL (closing->getResourceProviderRoot()).getSubPath().toStdString();

    // Captures copies of the port and path only, because the bridge is destroyed while this thread
    // is still waiting.
    auto request = std::async (std::launch::async,
                               [port, path]
                               {
                                   httplib::Client c ("127.0.0.1", port);
                                   return c.Get (("/" + path + "file.txt").c_str());
                               });
    std::this_thread::sleep_for (300ms); // the request thread posts to the (not pumped) message thread
    // The destructor has to release the waiting request itself. Waiting for the posted work would
    // never end, since the thread that would run it is this one.
    closing.reset();

    auto response = request.get();
    // A dropped connection and an error status are both fine; a 200 would mean that the provider's
    // content got through.
    EXPECT_TRUE (!response || response->status != 200);
    deze::test::pumpFor (50ms); // runs the posted request against the closed bridge
    EXPECT_EQ (providerCalls->load(), 0);
}

TEST_F (PageBridgeHttp, EventsReachAnOpenEventStreamAndAreDroppedWithoutOne)
{
    // The event is counted as dropped and not kept: the stream opened below must start with the
    // next event, as the exact comparison shows.
    bridge->emitEvent ("hostStateChange", 1); // nobody listens yet
    EXPECT_EQ (bridge->getEventStream().getDroppedCount(), 1u);

    std::mutex mutex;
    std::string received;
    std::atomic<bool> stop{false};
    auto reader = std::async (std::launch::async,
                              [&]
                              {
                                  auto c = client();
                                  return c.Get ((rootPath + "__bridge__/events").c_str(),
                                                [&] (const char* data, size_t length)
                                                {
                                                    std::lock_guard<std::mutex> lock (mutex);
                                                    received.append (data, length);
                                                    return !stop.load();
                                                });
                              });
    // Events sent before the stream is registered would be dropped, so the test waits for the
    // subscriber first.
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return bridge->getEventStream().getSubscriberCount() == 1; }));

    // The var made from this pointer below takes shared ownership, so the object is not deleted by
    // hand.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("bpm", 120.5);
    bridge->emitEvent ("hostStateChange", juce::var (payload));
    bridge->emitEvent ("hostRealtimeTick", juce::var (juce::Array<juce::var>{1, 2}));

    // Each event is one "data: " line of JSON followed by an empty line, which marks the end of a
    // message in an event stream. The order is that of the two emitEvent calls.
    const std::string expected = "data: {\"eventId\": \"hostStateChange\", \"payload\": {\"bpm\": 120.5}}\n\n"
                                 "data: {\"eventId\": \"hostRealtimeTick\", \"payload\": [1, 2]}\n\n";
    ASSERT_TRUE (deze::test::pumpUntil (
        [&]
        {
            // The lock is held for one poll only, so the reader can append between polls.
            std::lock_guard<std::mutex> lock (mutex);
            return received.size() >= expected.size();
        }));
    {
        std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (received, expected);
    }

    // Closing the bridge ends the stream.
    bridge->close();
    // Returns because the close ended the stream; the reader itself never asks to stop here.
    reader.get();
    EXPECT_EQ (bridge->getEventStream().getSubscriberCount(), 0u);
}

// A page that stops reading its event stream (busy, or gone without closing the connection)
// must not make the 41 ms pushes pile up: the sender never waits, and all but the newest few
// events are dropped.
TEST_F (PageBridgeHttp, EventsForAPageThatStoppedReadingAreDroppedNotQueued)
{
    // Holds the reader inside its data callback until the test lets it go.
    std::promise<void> resume;
    auto resumed = resume.get_future().share();
    std::atomic<bool> firstChunk{false};
    auto reader = std::async (std::launch::async,
                              [&]
                              {
                                  auto c = client();
                                  return c.Get ((rootPath + "__bridge__/events").c_str(),
                                                [&] (const char*, size_t)
                                                {
                                                    firstChunk = true;
                                                    // While the callback blocks, the client takes
                                                    // nothing more from the socket, so the buffers fill
                                                    // up and the server can send no further.
                                                    resumed.wait(); // stops reading the socket
                                                    return false;
                                                });
                              });
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return bridge->getEventStream().getSubscriberCount() == 1; }));

    const juce::String bulk = juce::String::repeatedString ("x", 4096);
    constexpr int pushes = 4000; // about 16 MB, far beyond the socket buffers
    // Runs on the message thread with nobody reading, so it finishes only if emitEvent does not
    // wait for the page.
    for (int i = 0; i < pushes; ++i)
        bridge->emitEvent ("hostRealtimeTick", bulk);

    const auto dropped = bridge->getEventStream().getDroppedCount();
    // More than 2,000 of the 4,000 must be gone. The bound is loose because the number that still
    // fits depends on the size of the socket buffers.
    EXPECT_GT (dropped, (size_t) pushes / 2);
    // Shows that the reader did receive something and then stalled, and was not merely slow to
    // connect.
    EXPECT_TRUE (firstChunk.load());

    // The reader has to leave its callback before get can return, so it is released before the
    // bridge is closed and the thread is collected.
    resume.set_value();
    bridge->close();
    reader.get();
}
