#pragma once

#include "platform/drag/FileDragData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace VerifiedExternalDrag
{
/** How a drag ended, as the X11 drag loop saw it. */
enum class DragResult
{
    drop,       // the target was sent the drop and answered
    cancel,     // Escape, or a release over the plug-in's own window
    refused,    // released over no target, or one that did not accept the list
    noResponse, // the target did not finish the drop in time
    error       // no display, or the loop could not start
};

struct DragOutcome
{
    DragResult result = DragResult::error;
    bool effectCopy = false; // the target took the files (copy action)
    bool dropped = false;
};

/** The loop's tunables; the defaults suit a user's drag. */
struct DragOptions
{
    ReleaseTest releaseTest = defaultReleaseTest;
    int pollIntervalMs = 10;
    int finishTimeoutMs = 5000;
};

/** Hands `paths` (full file paths) to another application by X11 drag and drop (XDND,
    "text/uri-list"), and reports whether a target really took them.

    Called on the message thread while a mouse button is down; returns when the drag is
    over, pumping JUCE's message loop meanwhile so timers and other message-thread work go on.
    A release over `source`'s own window is a cancel and is recorded (`lastDrop`) with its
    position relative to that window; the record is cleared at the start of each drag. A
    diagnostic line is appended after each drag. Returns false without calling `onFinished`
    when the list is empty; otherwise calls `onFinished` (when set) with dropped and returns
    true.
*/
bool performVerifiedExternalFileDrag (const juce::StringArray& paths, juce::Component* source,
                                      std::function<void (bool dropped)> onFinished, const DragOptions& options = {});

/** The diagnostic line written after a drag. */
juce::String describeDrag (const DragOutcome& outcome);
} // namespace VerifiedExternalDrag
