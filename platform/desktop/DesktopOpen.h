#pragma once

#include <juce_core/juce_core.h>

namespace deze::platform
{
/** Opens `target` (a folder, usually) with the desktop's default application through
    `xdg-open`, started with an argument vector: the path is one argument and no shell
    sees it, so no character of it is interpreted (JUCE's own `revealToUser` and
    `Process::openDocument` pass paths through `/bin/sh -c`). The opener runs detached, in a
    session of its own that the init process reaps, with its input from /dev/null and none
    of our descriptors; it is started with posix_spawn through util-linux's `setsid --fork`,
    so the host is never forked. Returns at once: false when it could not be started (no
    `xdg-open` on PATH, no `setsid`; a relative or empty path is refused). Any thread that
    holds no lock the audio thread takes; blocks only until the short-lived `setsid` has
    started the opener and exited.
*/
bool openWithDesktop (const juce::File& target);

/** Shows a file or folder in the desktop's file manager: a folder opens itself, a file
    opens the folder that holds it. Any thread; see `openWithDesktop`.
*/
bool revealInFileManager (const juce::File& target);

/** Opens a web address in the desktop's default browser through `xdg-open`, started like
    `openWithDesktop`: the address is one argument and no shell sees it. Only "http://" and
    "https://" addresses (scheme in any case) without spaces or control characters are
    opened; anything else (a file, a script scheme, an option-like text) returns false without
    starting anything. Any thread; see `openWithDesktop`.
*/
bool openWebAddressWithDesktop (const juce::String& address);
} // namespace deze::platform
