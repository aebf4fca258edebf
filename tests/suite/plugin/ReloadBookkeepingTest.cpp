// The bookkeeping of a project's reload: saved records whose sound could not be brought back
// stay until the user changes their slot, and an offline block's wait for the loads under way.

#include "suite/plugin/OfflineLoadGate.h"
#include "suite/plugin/PendingSounds.h"
#include "suite/plugin/SoundReloadsReply.h"

#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
juce::var entry (const juce::String& title)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("soundId", "42");
    object->setProperty ("title", title);
    return juce::var (object);
}
} // namespace

TEST (ReloadBookkeeping, AFailedRecordStaysUntilItsSlotIsChangedOrRetried)
{
    deze::PendingSounds pending (3);
    pending.replaceAll (1, {entry ("Kick"), entry ("Snare"), entry ("Hat")});

    pending.clearFrom (0, 1);                      // loaded
    pending.markFailed (1, 1, "Snare: offline");   // could not be had
    pending.markFailed (2, 7, "not this restore"); // another restore's word changes nothing
    {
        const deze::PendingSounds::ClearAllWhenDone done{pending, 1};
    }
    EXPECT_TRUE (pending.get (0).isVoid());
    EXPECT_EQ (pending.get (1)["title"].toString(), "Snare") << "the failed record is still saved";
    EXPECT_TRUE (pending.get (2).isVoid());
    pending.clearFrom (1, 1);
    ASSERT_EQ (pending.failures().size(), 1u);
    EXPECT_EQ (pending.failures()[0].reason, "Snare: offline");

    // The page asks: the failure is listed; a retry hands it to a new reload, unmarked.
    const auto listed = deze::soundReloadsReply ({}, pending, [] { return true; });
    EXPECT_FALSE (static_cast<bool> (listed["retried"]));
    ASSERT_EQ (listed["failures"].size(), 1);
    EXPECT_EQ (static_cast<int> (listed["failures"][0]["slot"]), 1);
    EXPECT_EQ (listed["failures"][0]["reason"].toString(), "Snare: offline");
    const auto again = pending.restartAll (2);
    EXPECT_EQ (again[1]["title"].toString(), "Snare");
    EXPECT_TRUE (pending.failures().empty());
    EXPECT_TRUE (pending.isPendingFrom (1, 2));

    // Failed again, then the user loads another sound into the slot: the record goes.
    pending.markFailed (1, 2, "Snare: offline");
    pending.clear (1);
    EXPECT_TRUE (pending.get (1).isVoid());
    EXPECT_TRUE (pending.failures().empty());
}

TEST (ReloadBookkeeping, AnOfflineBlockWaitsUntilTheLastLoadEnds)
{
    deze::OfflineLoadGate gate ("Test");
    EXPECT_TRUE (gate.waitForLoads()) << "nothing under way: no wait";

    gate.begin (2);
    std::atomic<int> ended{0};
    std::thread loads (
        [&]
        {
            for (int i = 0; i < 2; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (30));
                ++ended;
                gate.end();
            }
        });
    EXPECT_TRUE (gate.waitForLoads());
    EXPECT_EQ (ended.load(), 2) << "the block went on before the loads ended";
    loads.join();
    EXPECT_FALSE (gate.busy());
}

TEST (ReloadBookkeeping, AWaitThatRunsOutOfBudgetPlaysOnWithoutWaitingAgain)
{
    // The reason is logged in the maker folder of a home of the test's own.
    deze::test::TempHome home;
    deze::OfflineLoadGate gate ("Test", std::chrono::milliseconds (1));
    gate.begin();
    EXPECT_FALSE (gate.waitForLoads());
    EXPECT_FALSE (gate.waitForLoads()) << "the spent budget is not waited again";
    gate.end();
    EXPECT_TRUE (gate.waitForLoads());
    // A new stretch of work gets the budget again (and ends at once here).
    gate.begin();
    gate.end();
    EXPECT_FALSE (gate.busy());
}

TEST (ReloadBookkeeping, ALaterRenderWaitsAgainAfterAnEarlierOneSpentItsBudget)
{
    deze::test::TempHome home;
    // Two seconds to spend, and renders told apart by a pause of a tenth of a second.
    deze::OfflineLoadGate gate ("Test", std::chrono::milliseconds (2000), std::chrono::milliseconds (100));
    gate.begin();
    EXPECT_FALSE (gate.waitForLoads()) << "the first render spends its budget";
    EXPECT_FALSE (gate.waitForLoads()) << "and plays on without waiting again";

    // A later render, begun by a new prepare or after a pause, waits for the load, which
    // ends meanwhile: without a budget of its own it would go on at once.
    for (const bool prepared : {true, false})
    {
        EXPECT_FALSE (gate.waitForLoads()); // the render before still has no budget
        if (prepared)
            gate.renderStarts();
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
        std::thread load (
            [&]
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                gate.end();
            });
        EXPECT_TRUE (gate.waitForLoads()) << "prepared: " << prepared;
        load.join();
        gate.begin();
        EXPECT_FALSE (gate.waitForLoads()) << "that render spends its own budget";
    }
    gate.end();
}

// A load that keeps moving on holds the render for longer than the stall limit, however
// long it takes; one that stops moving is given up on once, and the product is told, until
// it moves on again.
TEST (ReloadBookkeeping, AnOfflineBlockWaitsWhileTheLoadsMoveOnAndGivesUpOnlyWhenTheyStall)
{
    deze::test::TempHome home;
    deze::OfflineLoadGate gate ("Test", std::chrono::milliseconds (2000), std::chrono::hours (1));
    std::atomic<int> stalls{0};
    gate.onStall = [&stalls] { ++stalls; };

    // Three seconds of work, moving on every 10 ms: longer than the limit.
    gate.begin();
    std::atomic<bool> ended{false};
    std::thread load (
        [&]
        {
            for (int step = 0; step < 300; ++step)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                gate.progressed();
            }
            ended = true;
            gate.end();
        });
    EXPECT_TRUE (gate.waitForLoads());
    EXPECT_TRUE (ended.load()) << "the block went on while the load still moved on";
    EXPECT_EQ (stalls.load(), 0);
    load.join();

    // Work that stops moving: given up on once, not waited for again until it moves on.
    gate.begin();
    EXPECT_FALSE (gate.waitForLoads());
    EXPECT_EQ (stalls.load(), 1);
    EXPECT_FALSE (gate.waitForLoads());
    EXPECT_EQ (stalls.load(), 1) << "a stall is reported once";
    gate.progressed();
    EXPECT_FALSE (gate.waitForLoads()) << "moved on, then stalled again";
    EXPECT_EQ (stalls.load(), 2);
    gate.end();
    EXPECT_TRUE (gate.waitForLoads());
}

TEST (ReloadBookkeeping, RetriesThatReachTheRecordsOutOfOrderKeepThemWithTheNewest)
{
    // Retry 6 numbered itself after retry 5 but got to the records first: 5 is superseded and
    // must neither take the records nor, when its job ends, drop them.
    deze::PendingSounds pending (2);
    pending.replaceAll (4, {entry ("Kick"), entry ("Snare")});
    pending.markFailed (0, 4, "offline");
    EXPECT_EQ (pending.restartAll (6)[1]["title"].toString(), "Snare");
    const auto late = pending.restartAll (5);
    EXPECT_TRUE (late[0].isVoid() && late[1].isVoid()) << "a superseded retry gets nothing to reload";
    pending.replaceAll (5, {});
    {
        const deze::PendingSounds::ClearAllWhenDone ended{pending, 5};
    }
    EXPECT_TRUE (pending.isPendingFrom (0, 6));
    EXPECT_TRUE (pending.isPendingFrom (1, 6));

    // Many retries at once, each numbered then handed the records in whatever order the
    // threads run, each job dropping what it left when it ends: every record stays.
    std::atomic<std::uint64_t> numbers{6};
    std::vector<std::thread> retries;
    for (int t = 0; t < 8; ++t)
        retries.emplace_back (
            [&]
            {
                for (int i = 0; i < 250; ++i)
                {
                    const auto generation = ++numbers;
                    pending.restartAll (generation);
                    const deze::PendingSounds::ClearAllWhenDone ended{pending, generation - 1};
                }
            });
    for (auto& thread : retries)
        thread.join();
    EXPECT_FALSE (pending.get (0).isVoid());
    EXPECT_FALSE (pending.get (1).isVoid());
}
