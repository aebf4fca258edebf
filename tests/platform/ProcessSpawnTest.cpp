// Programs the plug-ins start (JUCE's ChildProcess, which its file chooser uses, and the
// desktop opener) are spawned, never forked from the host: a fork would make every page a
// host's audio thread writes afterwards take a copy-on-write fault. ChildProcess still hands
// over the output it was asked for and the exit code.

#include "platform/desktop/DesktopOpen.h"
#include "tests/common/ForkCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (ProcessSpawn, ChildProcessSpawnsWithTheOutputItWasAskedFor)
{
    struct Case
    {
        int streams;
        const char* expected;
    };
    const Case cases[] = {{juce::ChildProcess::wantStdOut, "out\n"},
                          {juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr, "out\nerr\n"},
                          {juce::ChildProcess::wantStdErr, "err\n"}};
    const auto forksBefore = deze::test::forkCount();
    for (const auto& c : cases)
    {
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray{"sh", "-c", "echo out; echo err >&2; exit 3"}, c.streams));
        EXPECT_EQ (child.readAllProcessOutput(), c.expected) << c.streams;
        EXPECT_TRUE (child.waitForProcessToFinish (30000));
        EXPECT_EQ (child.getExitCode(), 3u);
    }

    // A program that does not exist is not started at all.
    juce::ChildProcess missing;
    EXPECT_FALSE (missing.start (juce::StringArray{"deze-no-such-program-here"}));
    EXPECT_EQ (deze::test::forkCount(), forksBefore);
}

TEST (ProcessSpawn, DesktopOpenerIsSpawned)
{
    // An opener of the test's own on PATH, which only records that it ran.
    const auto folder = juce::File::createTempFile ("opener");
    ASSERT_TRUE (folder.createDirectory());
    const auto opener = folder.getChildFile ("xdg-open");
    opener.replaceWithText ("#!/bin/sh\necho \"$1\" > \"$0.ran.tmp\" && mv \"$0.ran.tmp\" \"$0.ran\"\n", false, false,
                            "\n");
    opener.setExecutePermission (true);
    const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (folder.getFullPathName() + ":" + juce::String (oldPath)).toRawUTF8(), 1);

    const auto forksBefore = deze::test::forkCount();
    EXPECT_TRUE (deze::platform::openWithDesktop (folder));
    EXPECT_EQ (deze::test::forkCount(), forksBefore);

    const auto ran = folder.getChildFile ("xdg-open.ran");
    for (const auto end = juce::Time::getMillisecondCounter() + 30000;
         !ran.existsAsFile() && juce::Time::getMillisecondCounter() < end;)
        juce::Thread::sleep (10);
    EXPECT_EQ (ran.loadFileAsString(), folder.getFullPathName() + "\n");

    ::setenv ("PATH", oldPath.c_str(), 1);
    folder.deleteRecursively();
}
