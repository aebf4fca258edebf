/*
 * Checks how calls from a page reach native functions and how page events reach their listeners,
 * without any HTTP in between. Each test hands a BridgeOptions to a NativeDispatcher, sends calls
 * or events from the test thread or a short-lived one, and reads what came back from a ReplyLog or
 * a local vector. Work sent from another thread waits for the message loop, which the tests drive
 * by hand with pumpUntil and pumpFor. Closing or destroying a dispatcher answers the calls that
 * are still open, so whatever receives replies has to outlive it.
 */
#include "platform/bridge/NativeDispatcher.h"
#include "tests/platform/BridgeTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace deze::platform;

namespace
{
// Records every reply a call gets, from whatever thread.
struct ReplyLog
{
    // Guards replies, because two completions may fire on different threads at the same moment.
    std::mutex mutex;
    std::vector<juce::var> replies;

    NativeDispatcher::ReplyCallback callback()
    {
        // Captures a plain pointer to the log, so the log must live longer than the dispatcher and
        // any completion that can still reply.
        return [this] (const juce::var& reply)
        {
            std::lock_guard<std::mutex> lock (mutex);
            replies.push_back (reply);
        };
    }

    size_t count()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return replies.size();
    }

    // Returns a copy, so nothing refers into the vector once the lock is released. An index out of
    // range throws, which is why the tests assert the count first.
    juce::var at (size_t i)
    {
        std::lock_guard<std::mutex> lock (mutex);
        return replies.at (i);
    }
};

juce::Array<juce::var> argsOf (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}
} // namespace

TEST (BridgeOptions, BuilderLeavesTheOriginalUnchanged)
{
    const BridgeOptions empty;
    const auto withOne =
        empty.withNativeFunction ("a", [] (const juce::Array<juce::var>&, NativeFunctionCompletion c) { c (1); });
    // A second function named "a" replaces the first, so the size stays 1 and the call below
    // answers 2, not 1.
    const auto replaced =
        withOne.withNativeFunction ("a", [] (const juce::Array<juce::var>&, NativeFunctionCompletion c) { c (2); })
            .withEventListener ("e", [] (const juce::var&) {})
            .withInitialisationData ("vendor", "Deze Audio");

    EXPECT_TRUE (empty.getNativeFunctions().empty());
    ASSERT_EQ (withOne.getNativeFunctions().size(), 1u);
    ASSERT_EQ (replaced.getNativeFunctions().size(), 1u);
    EXPECT_TRUE (withOne.getEventListeners().empty());
    EXPECT_EQ (replaced.getEventListeners().size(), 1u);
    EXPECT_EQ (replaced.getInitialisationData().size(), 1u);

    ReplyLog log;
    NativeDispatcher dispatcher (replaced);
    // The reply is checked without pumping: a call made on the message thread runs its function
    // before call returns.
    dispatcher.call ("a", {}, log.callback());
    ASSERT_EQ (log.count(), 1u);
    EXPECT_EQ ((int) log.at (0), 2);
}

TEST (NativeDispatcher, EveryCallGetsExactlyOneReply)
{
    // Filled by reference from "later", so it is declared before the dispatcher and outlives it.
    NativeFunctionCompletion kept;
    std::atomic<bool> ranOnMessageThread{false};

    const auto options = BridgeOptions{}
                             .withNativeFunction ("echoTwice",
                                                  [] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                                  {
                                                      done (args[0]);
                                                      done ("second answer");
                                                  })
                             .withNativeFunction ("later",
                                                  [&] (const juce::Array<juce::var>&, NativeFunctionCompletion done)
                                                  {
                                                      ranOnMessageThread =
                                                          juce::MessageManager::existsAndIsCurrentThread();
                                                      // Keeping the completion lets the function return
                                                      // without an answer; the call stays pending until
                                                      // kept is invoked.
                                                      kept = std::move (done);
                                                  })
                             .withNativeFunction ("throws", [] (const juce::Array<juce::var>&, NativeFunctionCompletion)
                                                  { throw std::runtime_error ("boom"); });
    NativeDispatcher dispatcher (options);

    // Answered at once; the second completion is ignored.
    ReplyLog echo;
    dispatcher.call ("echoTwice", argsOf ({"first"}), echo.callback());
    ASSERT_EQ (echo.count(), 1u);
    EXPECT_EQ (echo.at (0).toString(), "first");

    // Called from another thread: the function still runs on the message thread, and two
    // racing completions from two threads give one reply.
    ReplyLog late;
    // Joining only proves that the call was handed over. The function itself runs inside the
    // pumpUntil that follows.
    std::thread ([&] { dispatcher.call ("later", {}, late.callback()); }).join();
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return kept != nullptr; }));
    EXPECT_TRUE (ranOnMessageThread);
    EXPECT_EQ (dispatcher.getPendingCallCount(), 1u);
    // Either thread may win, so only the number of replies is checked, not which text arrived.
    std::thread a ([&] { kept ("from a"); });
    std::thread b ([&] { kept ("from b"); });
    a.join();
    b.join();
    ASSERT_EQ (late.count(), 1u);
    EXPECT_EQ (dispatcher.getPendingCallCount(), 0u);

    // Failures of the bridge itself are error replies, never silence.
    ReplyLog unknown, thrown;
    dispatcher.call ("noSuchFunction", {}, unknown.callback());
    dispatcher.call ("throws", {}, thrown.callback());
    ASSERT_EQ (unknown.count(), 1u);
    ASSERT_EQ (thrown.count(), 1u);
    // An unknown name is read back through "ok" and "error", while a function that throws is read
    // back through "success".
    EXPECT_FALSE ((bool) unknown.at (0)["ok"]);
    EXPECT_TRUE (unknown.at (0)["error"].toString().contains ("noSuchFunction"));
    EXPECT_FALSE ((bool) thrown.at (0)["success"]);
}

TEST (NativeDispatcher, CloseAnswersWhatNeverAnsweredAndIgnoresLateCompletions)
{
    std::vector<NativeFunctionCompletion> kept;
    // Serves as a probe: its use count tells whether the dispatcher still holds the lambda that
    // captured it.
    auto captured = std::make_shared<int> (0);
    NativeDispatcher dispatcher (BridgeOptions{}.withNativeFunction (
        "never", [&kept, captured] (const juce::Array<juce::var>&, NativeFunctionCompletion done)
        { kept.push_back (std::move (done)); }));

    ReplyLog first, second;
    dispatcher.call ("never", {}, first.callback());
    dispatcher.call ("never", {}, second.callback());
    EXPECT_EQ (first.count() + second.count(), 0u);
    // Two owners: this variable and the function kept by the dispatcher. The temporary
    // BridgeOptions is already gone.
    EXPECT_EQ (captured.use_count(), 2);

    // Both open calls are answered before close returns, since the counts are checked with no
    // pumping.
    dispatcher.close();
    ASSERT_EQ (first.count(), 1u);
    ASSERT_EQ (second.count(), 1u);
    EXPECT_EQ (first.at (0)["error"].toString(), "Editor closed");
    EXPECT_EQ (captured.use_count(), 1) << "closing releases what the functions captured";

    // The functions' completions outlive the close, and invoking them must not add a second reply.
    for (auto& done : kept)
        done ("too late");
    EXPECT_EQ (first.count(), 1u);
    EXPECT_EQ (second.count(), 1u);

    ReplyLog afterClose;
    dispatcher.call ("never", {}, afterClose.callback());
    ASSERT_EQ (afterClose.count(), 1u);
    EXPECT_EQ (afterClose.at (0)["error"].toString(), "Editor closed");
}

TEST (NativeDispatcher, CallPostedFromAnotherThreadIsAnsweredWhenClosedBeforeItRuns)
{
    std::atomic<int> runs{0};
    const auto options =
        BridgeOptions{}.withNativeFunction ("f",
                                            [&] (const juce::Array<juce::var>&, NativeFunctionCompletion done)
                                            {
                                                ++runs;
                                                done (1);
                                            });
    ReplyLog log;
    {
        // The inner scope ends the dispatcher while its call is still queued. The log sits outside
        // because the destructor writes the reply to it.
        NativeDispatcher dispatcher (options);
        std::thread ([&] { dispatcher.call ("f", {}, log.callback()); }).join();
        // A call counts as pending from the moment it is posted, before its function has run.
        ASSERT_EQ (dispatcher.getPendingCallCount(), 1u);
    } // destroyed before the message loop ran the posted call

    ASSERT_EQ (log.count(), 1u);
    EXPECT_EQ (log.at (0)["error"].toString(), "Editor closed");
    // Runs what was left in the queue: it must neither start the function nor reply again.
    deze::test::pumpFor (std::chrono::milliseconds (50));
    EXPECT_EQ (runs.load(), 0);
    EXPECT_EQ (log.count(), 1u);
}

TEST (NativeDispatcher, PageEventsReachTheirListenersOnTheMessageThreadUntilClosed)
{
    // Needs no lock as long as the listeners run on this thread, which allOnMessageThread checks.
    std::vector<juce::String> heard;
    bool allOnMessageThread = true;
    auto record = [&] (const juce::String& tag)
    {
        // The tag is copied because the parameter is gone by the time the listener runs; the two
        // results are shared by reference.
        return [&, tag] (const juce::var& payload)
        {
            allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            heard.push_back (tag + ":" + payload.toString());
        };
    };
    // Listeners for the same event add up and run in the order they were registered, unlike
    // functions, where the last one wins.
    const auto options = BridgeOptions{}
                             .withEventListener ("requestHostState", record ("a"))
                             .withEventListener ("requestHostState", record ("b"))
                             .withEventListener ("other", record ("o"));
    NativeDispatcher dispatcher (options);

    dispatcher.deliverPageEvent ("requestHostState", 1);
    std::thread ([&] { dispatcher.deliverPageEvent ("requestHostState", 2); }).join();
    // Two events times two listeners make four entries. The second event needs the pumping because
    // it came from another thread.
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return heard.size() >= 4; }));
    EXPECT_EQ (heard, (std::vector<juce::String>{"a:1", "b:1", "a:2", "b:2"}));
    EXPECT_TRUE (allOnMessageThread);

    // An event nobody listens for and one sent after the close both leave the four entries as they
    // are.
    dispatcher.deliverPageEvent ("unheard", 3);
    dispatcher.close();
    dispatcher.deliverPageEvent ("requestHostState", 4);
    deze::test::pumpFor (std::chrono::milliseconds (20));
    EXPECT_EQ (heard.size(), 4u);
}
