#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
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

/** One offered format as a data object's callers describe it: the type, the aspect of the
    data (1: its content), an index into it (-1: all of it) and the storage media it can come
    in, as bits (1: one block of memory). The file list is offered as {uriListType, 1, -1, 1}.
*/
struct FormatEtc
{
    static constexpr int contentAspect = 1;
    static constexpr uint32_t memoryBlockMedium = 1;

    juce::String type = uriListType;
    int aspect = contentAspect;
    int index = -1;
    uint32_t media = memoryBlockMedium;
};

/** The answers of the data object's format calls, as a COM data object gives them. */
enum class FormatCallResult
{
    ok,               // S_OK
    noMore,           // S_FALSE: nothing (more) to give
    formatNotOffered, // DV_E_FORMATETC
    invalidArgument   // E_INVALIDARG
};

/** The data a drag offers: the file list under one type. Any thread. */
class FileDataObject
{
public:
    explicit FileDataObject (juce::String uriList);

    /** The list of the given type; nothing for any other type. */
    std::optional<juce::MemoryBlock> getData (const juce::String& type) const;

    /** Whether `getData` would answer for `type`. */
    bool queryGetData (const juce::String& type) const;

    /** Whether the object offers `format`: invalidArgument without one; ok when the type and
        the aspect are equal and the media share a bit with the offered format's; otherwise
        formatNotOffered. The index is not compared. */
    FormatCallResult queryGetData (const FormatEtc* format) const;

    /** The one format the object offers. */
    static FormatEtc offeredFormat() { return {}; }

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

    /** The enumeration step of a format enumerator that offers the one file-list format
        (`FileDataObject::offeredFormat`): `fetched`, when given, is set to 0 first; without it
        only a count of 1 is taken. At the start, with a count above 0 and somewhere to
        write, the format is written to `formats[0]`, the position moves past it, `fetched`
        becomes 1 and the answer is ok (also when more were asked for); every other call
        answers noMore and writes nothing, until `reset`. */
    FormatCallResult next (int count, FormatEtc* formats, int* fetched);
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

/** The variant without a position: a release over the plug-in window or one of its children
    cancels (as `defaultReleaseTest` decides it), and the verdict's position stays 0, 0. Used
    where a file dropped back on the plug-in has no place to go. */
ReleaseVerdict cancelOnlyReleaseTest (const ReleaseContext& context);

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
