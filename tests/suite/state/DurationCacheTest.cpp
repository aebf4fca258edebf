#include "tests/suite/state/SuiteStateTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using deze::test::SandboxedSuite;
using deze::test::touchFile;

TEST (DurationCache, RoundsToTenthsAndRewritesTheFileOnlyOnChange)
{
    SandboxedSuite s;
    s.state->initialise();
    auto& state = *s.state;
    const auto file = s.durationsFile();

    state.setSoundDuration (7, 12.34, true);
    EXPECT_DOUBLE_EQ (state.getSoundDuration (7), 12.3);
    EXPECT_EQ (file.loadFileAsString(), "{\"7\": 12.3}");

    state.setSoundDuration (7, 12.36, true); // 12.4: differs by 0.1
    EXPECT_EQ (file.loadFileAsString(), "{\"7\": 12.4}");

    state.setSoundDuration (7, 12.33, true); // 12.3 again
    EXPECT_EQ (file.loadFileAsString(), "{\"7\": 12.3}");

    file.deleteFile();
    state.setSoundDuration (7, 12.25, true); // rounds to 12.3 (half away from zero): no change, no write
    EXPECT_FALSE (file.exists());

    state.setSoundDuration (8, 3.0, false); // stored, not written
    EXPECT_DOUBLE_EQ (state.getSoundDuration (8), 3.0);
    EXPECT_FALSE (file.exists());

    state.setSoundDuration (9, 0.06, true); // 0.06 -> 0.1
    EXPECT_EQ (file.loadFileAsString(), "{\"7\": 12.3, \"8\": 3.0, \"9\": 0.1}");
}

TEST (DurationCache, IgnoresInvalidIdsAndDurations)
{
    SandboxedSuite s;
    s.state->initialise();
    const struct
    {
        int id;
        double seconds;
    } ignored[] = {{0, 5.0}, {-5, 5.0}, {3, 0.05}, {3, 0.0}, {3, -1.0}, {3, std::nan ("")}, {3, INFINITY}};
    for (const auto& c : ignored)
        s.state->setSoundDuration (c.id, c.seconds, true);
    EXPECT_FALSE (s.durationsFile().exists());
    EXPECT_EQ (s.state->getSoundDurationsObject().getDynamicObject()->getProperties().size(), 0);
}

TEST (DurationCache, LoadsIdsTheWayAtoiReadsThem)
{
    SandboxedSuite s;
    touchFile (s.durationsFile());
    s.durationsFile().replaceWithText ("{\"12\": 4.04, \" 13abc\": 2.0, \"+14\": 1.26, \"abc15\": 9.0, "
                                       "\"-16\": 3.0, \"17\": 0.05, \"18\": \"7.5\", \"0\": 3.0}");
    s.state->initialise();

    EXPECT_DOUBLE_EQ (s.state->getSoundDuration (12), 4.0);
    EXPECT_DOUBLE_EQ (s.state->getSoundDuration (13), 2.0);
    EXPECT_DOUBLE_EQ (s.state->getSoundDuration (14), 1.3);
    EXPECT_DOUBLE_EQ (s.state->getSoundDuration (18), 7.5);
    EXPECT_LT (s.state->getSoundDuration (15), 0.0);
    EXPECT_LT (s.state->getSoundDuration (16), 0.0);
    EXPECT_LT (s.state->getSoundDuration (17), 0.0);
    EXPECT_EQ (s.state->getSoundDurationsObject().getDynamicObject()->getProperties().size(), 4);

    EXPECT_EQ (deze::leadingInteger ("  -42x"), -42);
    EXPECT_EQ (deze::leadingInteger ("x42"), 0);
    EXPECT_EQ (deze::leadingInteger ("99999999999"), 2147483647);
}

TEST (DurationCache, ConcurrentWritersLeaveTheNewestSnapshotOnDisk)
{
    SandboxedSuite s;
    s.state->initialise();

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back (
            [&, t]
            {
                for (int i = 1; i <= 50; ++i)
                    s.state->setSoundDuration (t * 1000 + i, 1.0 + i, true);
            });
    for (auto& w : writers)
        w.join();

    // Whatever order the writes ran in, the file ends up equal to the whole cache.
    EXPECT_EQ (s.durationsFile().loadFileAsString(), deze::JsonFile::toJsonLine (s.state->getSoundDurationsObject()));
    EXPECT_EQ (s.state->getSoundDurationsObject().getDynamicObject()->getProperties().size(), 200);
}
