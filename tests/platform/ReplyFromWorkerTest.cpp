#include "platform/workers/ReplyFromWorker.h"
#include "platform/bridge/NativeDispatcher.h"
#include "tests/platform/BridgeTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace deze::platform;
using namespace std::chrono_literals;

namespace
{
juce::var replyWith (const juce::String& key, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (key, value);
    return juce::var (object);
}
} // namespace

TEST (ReplyFromWorker, RepliesOnTheMessageThreadOncePerCall)
{
    WorkerGroup workers;
    juce::Component editor;

    constexpr int calls = 40;
    std::atomic<int> replies{0};
    std::atomic<int> offMessageThread{0};
    std::atomic<int> jobsOnMessageThread{0};
    std::vector<int> values (calls, -1);

    for (int i = 0; i < calls; ++i)
    {
        replyFromWorker (
            workers, editor,
            [&, i] (juce::var reply)
            {
                if (!juce::MessageManager::existsAndIsCurrentThread())
                    ++offMessageThread;
                values[(size_t) i] = (int) reply["value"];
                ++replies;
            },
            [&, i]
            {
                if (juce::MessageManager::existsAndIsCurrentThread())
                    ++jobsOnMessageThread;
                return replyWith ("value", i * 10);
            });
    }

    ASSERT_TRUE (deze::test::pumpUntil ([&] { return replies.load() == calls; }));
    deze::test::pumpFor (20ms);
    EXPECT_EQ (replies.load(), calls);
    EXPECT_EQ (offMessageThread.load(), 0);
    EXPECT_EQ (jobsOnMessageThread.load(), 0);
    for (int i = 0; i < calls; ++i)
        EXPECT_EQ (values[(size_t) i], i * 10);
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return workers.getRunningCount() == 0; }));
}

// The editor closes while its worker is still busy: the page's call is answered once (with
// the close error), the worker's late reply is dropped without touching the editor.
TEST (ReplyFromWorker, EditorDestroyedWhileTheWorkerRunsDropsTheReply)
{
    WorkerGroup processorWorkers;
    auto editor = std::make_unique<juce::Component>();

    std::promise<void> gate;
    auto gateOpened = gate.get_future().share();
    std::atomic<bool> jobStarted{false}, jobEnded{false};
    std::atomic<int> workerCompletions{0};

    auto* editorForClosure = editor.get();
    auto dispatcher = std::make_unique<NativeDispatcher> (BridgeOptions{}.withNativeFunction (
        "searchCatalog",
        [&, editorForClosure] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
        {
            const auto request = args[0];
            replyFromWorker (
                processorWorkers, *editorForClosure,
                [&workerCompletions, done] (juce::var reply)
                {
                    ++workerCompletions;
                    done (reply);
                },
                [&, request]
                {
                    jobStarted = true;
                    gateOpened.wait();
                    jobEnded = true;
                    return replyWith ("success", request["query"].toString() == "kick");
                });
        }));

    std::vector<juce::var> pageReplies;
    auto* query = new juce::DynamicObject();
    query->setProperty ("query", "kick");
    dispatcher->call ("searchCatalog", juce::Array<juce::var>{juce::var (query)},
                      [&] (const juce::var& r) { pageReplies.push_back (r); });
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return jobStarted.load(); }));
    EXPECT_TRUE (pageReplies.empty());

    // What the editor's destructor does: close the bridge, then go.
    dispatcher->close();
    dispatcher.reset();
    editor.reset();
    ASSERT_EQ (pageReplies.size(), 1u);
    EXPECT_EQ (pageReplies[0]["error"].toString(), "Editor closed");

    gate.set_value();
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return jobEnded.load() && processorWorkers.getRunningCount() == 0; }));
    deze::test::pumpFor (50ms);
    EXPECT_EQ (workerCompletions.load(), 0) << "the posted reply must find the editor gone";
    EXPECT_EQ (pageReplies.size(), 1u);
}

// A processor waits for its workers when it goes away; they see the stop request at their
// long steps and never touch the processor after its destructor has returned.
TEST (WorkerGroup, OwnerDestructionStopsAndWaitsForItsWorkers)
{
    struct FakeProcessor
    {
        std::vector<float> samples = std::vector<float> (1024, 0.0f);
        WorkerGroup workers; // last member: stopped and joined before the samples go

        ~FakeProcessor() { workers.stopAndWait(); }
    };

    std::atomic<int> sawStop{0}, running{0};
    auto processor = std::make_unique<FakeProcessor>();
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE (processor->workers.start (
            [&, p = processor.get(), i] (const WorkerStop& stop)
            {
                // Each worker uses its own quarter of the processor's samples.
                const auto first = p->samples.begin() + i * 256;
                ++running;
                while (!stop.requested())
                {
                    for (auto s = first; s != first + 256; ++s)
                        *s += 1.0f;
                    std::this_thread::sleep_for (1ms);
                }
                std::this_thread::sleep_for (20ms); // finishing step, still using the processor
                *first = -1.0f;
                ++sawStop;
            }));
    }
    ASSERT_TRUE (deze::test::pumpUntil ([&] { return running.load() == 4; }));

    processor.reset();
    EXPECT_EQ (sawStop.load(), 4) << "the destructor returned before its workers did";

    // A stopped group starts nothing, and a worker native answers at once instead.
    WorkerGroup stopped;
    stopped.stopAndWait();
    EXPECT_FALSE (stopped.start ([] (const WorkerStop&) {}));

    juce::Component editor;
    std::vector<juce::var> replies;
    replyFromWorker (
        stopped, editor, [&] (juce::var r) { replies.push_back (r); }, [] { return juce::var (true); });
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_FALSE ((bool) replies[0]["ok"]);
}
