#pragma once

// A stand-in for the desktop's opener in tests: the suite starts "xdg-open" with an argument
// vector found on PATH, so a recording script first on PATH sees exactly what it was given.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace deze::test
{
/** An "xdg-open" first on PATH while it lives that appends one line per start to a record:
    its argument count, then each argument after a "|". */
struct RecordingDesktopOpener
{
    juce::TemporaryFile folderHolder;
    juce::File folder = folderHolder.getFile();
    juce::File record = folder.getChildFile ("record.txt");
    std::string previousPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";

    RecordingDesktopOpener()
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
                                "printf '\\n'; } >> '" +
                                    record.getFullPathName() + "'\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        ::setenv ("PATH", (folder.getFullPathName().toStdString() + ":" + previousPath).c_str(), 1);
    }

    ~RecordingDesktopOpener()
    {
        ::setenv ("PATH", previousPath.c_str(), 1);
        folder.deleteRecursively();
    }

    /** The recorded starts, sorted, once `count` have arrived (or after 10 s), and after a
        further wait in which no other start may arrive. */
    juce::StringArray startsOnceThere (int count)
    {
        for (int waited = 0; waited < 10000 && lines().size() < count; waited += 20)
            juce::Thread::sleep (20);
        juce::Thread::sleep (300);
        auto all = lines();
        all.sort (false);
        return all;
    }

    juce::StringArray lines() const
    {
        juce::StringArray result;
        result.addLines (record.loadFileAsString());
        result.removeEmptyStrings();
        return result;
    }
};
} // namespace deze::test
