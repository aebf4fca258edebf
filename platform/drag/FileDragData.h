#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>

namespace VerifiedExternalDrag
{
/** The one type a file drag offers on X11. */
inline constexpr const char* uriListType = "text/uri-list";

/** The file list handed to the drop target: one "file://" URI per path, its bytes
    percent-encoded outside the unreserved characters and "/", each line ended by CR LF
    (the text/uri-list form). Empty paths are left out. Any thread.
*/
juce::String buildUriList (const juce::StringArray& paths);

/** The data a drag offers: the file list under one type. Any thread. */
class FileDataObject
{
public:
    explicit FileDataObject (juce::String uriList);

    /** The list of the given type; nothing for any other type. */
    std::optional<juce::MemoryBlock> getData (const juce::String& type) const;

    /** Whether `getData` would answer for `type`. */
    bool queryGetData (const juce::String& type) const;

    const juce::String& getUriList() const noexcept { return uriList; }

private:
    juce::String uriList;
};

/** Walks the offered types (one) for a target that asks for them one by one: `next`
    gives the type once, then nothing until `reset`; `skip` past the end fails and leaves
    the position. Any thread, one owner.
*/
class EnumFormatEtc
{
public:
    explicit EnumFormatEtc (juce::StringArray types = {uriListType}, int index = 0);

    /** Up to `count` types from the position; fewer (or none) at the end. */
    juce::StringArray next (int count);
    bool skip (int count);
    void reset() noexcept { index = 0; }
    EnumFormatEtc clone() const { return EnumFormatEtc (types, index); }

private:
    juce::StringArray types;
    int index;
};

/** What the release test sees when the mouse button is let go. Coordinates are screen
    pixels of the display (physical).
*/
struct ReleaseContext
{
    juce::Point<int> cursor;
    /** The rectangle of the plug-in's own window; nothing without one or when it cannot be read. */
    std::optional<juce::Rectangle<int>> pluginWindow;
    /** The window under the cursor is the plug-in window or one of its children. */
    bool cursorOverPluginWindow = false;
};

struct ReleaseVerdict
{
    bool insidePlugin = false;
    double relX = 0, relY = 0;
    /** relX and relY describe this release even outside the plug-in window (a release test
        that reports where every release happened); they are then recorded for a drop too. */
    bool positionKnown = false;
};

/** Decides whether a release happened over the plug-in's own window (a cancel, and where)
    or is a drop attempt. Products may keep their own variants.
*/
using ReleaseTest = std::function<ReleaseVerdict (const ReleaseContext&)>;

/** Inside when the cursor lies in the plug-in window's rectangle, or else when the window
    under it is the plug-in window or one of its children; the position is relative to the
    rectangle (widths and heights under 2 pixels count as 1), not clamped. Without a
    plug-in window every release is a drop attempt.
*/
ReleaseVerdict defaultReleaseTest (const ReleaseContext& context);

/** The outcome of the most recent drag of this module, read by the editor after
    `performVerifiedExternalFileDrag` returns. Cleared when a drag starts.
*/
struct LastDrop
{
    bool droppedInsidePlugin = false;
    double dropRelX = 0, dropRelY = 0;
    /** A release position was recorded (inside, or anywhere with a release test that knows
        it); false after Escape or a release with no plug-in window to measure against. */
    bool positionKnown = false;
};

/** Message thread. `recordLastDrop` keeps whether the release was inside and its position. */
LastDrop lastDrop();
void clearLastDrop();
void recordLastDrop (const ReleaseVerdict& verdict);
} // namespace VerifiedExternalDrag
