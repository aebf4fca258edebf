#pragma once

#include <juce_core/juce_core.h>

namespace deze::platform
{
/** Opens `target` (a folder, usually) with the desktop's default application through
    `xdg-open`, started with an argument vector: the path is one argument and no shell
    sees it, so no character of it is interpreted (JUCE's own `revealToUser` and
    `Process::openDocument` pass paths through `/bin/sh -c`). The opener runs detached, in a
    process of its own that the init process reaps, with its input from /dev/null and none
    of our descriptors. Returns at once: false when it could not be started (no `xdg-open` on PATH;
    a relative or empty path is refused). Any thread; blocks only for the fork of a short-lived helper.
*/
bool openWithDesktop (const juce::File& target);

/** Shows a file or folder in the desktop's file manager: a folder opens itself, a file
    opens the folder that holds it. Any thread; see `openWithDesktop`.
*/
bool revealInFileManager (const juce::File& target);
} // namespace deze::platform
