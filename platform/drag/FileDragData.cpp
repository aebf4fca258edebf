/*
 * Turns file paths into a percent-encoded URI list and offers it to a drop target as one data
 * format, then judges where the mouse was released. The list is built first and wrapped in a data
 * object, which answers format queries and hands out the bytes, while an enumerator walks the
 * offered format. A release test yields a verdict, whose outcome is kept in one unsynchronised,
 * file-wide record until it is cleared or overwritten.
 */
#include "platform/drag/FileDragData.h"

namespace VerifiedExternalDrag
{
namespace
{
LastDrop record;

bool isUnreserved (uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}
} // namespace

juce::String buildUriList (const juce::StringArray& paths)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const auto& path : paths)
    {
        if (path.isEmpty())
            continue;
        out += "file://";
        for (const char* p = path.toRawUTF8(); *p != 0; ++p)
        {
            // The unsigned cast keeps bytes above 0x7f from becoming negative indices into hex. A
            // space (0x20) becomes "%20", and "é" (0xC3 0xA9) becomes "%C3%A9".
            const auto c = static_cast<uint8_t> (*p);
            if (isUnreserved (c))
                out += static_cast<char> (c);
            else
            {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        out += "\r\n";
    }
    return juce::String (out);
}

FileDataObject::FileDataObject (juce::String list)
    : uriList (std::move (list))
{
}

bool FileDataObject::queryGetData (const juce::String& type) const
{
    return type == uriListType && uriList.isNotEmpty();
}

FormatCallResult FileDataObject::queryGetData (const FormatEtc* format) const
{
    if (format == nullptr)
        return FormatCallResult::invalidArgument;
    const auto offered = offeredFormat();
    const bool sharesMedium = (format->media & offered.media) != 0;
    return sharesMedium && format->type == offered.type && format->aspect == offered.aspect
               ? FormatCallResult::ok
               : FormatCallResult::formatNotOffered;
}

std::optional<juce::MemoryBlock> FileDataObject::getData (const juce::String& type) const
{
    if (!queryGetData (type))
        return std::nullopt;
    // The size leaves out the terminating zero, so the target receives only the list's own bytes.
    return juce::MemoryBlock (uriList.toRawUTF8(), uriList.getNumBytesAsUTF8());
}

EnumFormatEtc::EnumFormatEtc (juce::StringArray t, int i)
    : types (std::move (t))
    , index (i)
{
}

juce::StringArray EnumFormatEtc::next (int count)
{
    juce::StringArray out;
    while (count-- > 0 && index < types.size())
        out.add (types[index++]);
    return out;
}

FormatCallResult EnumFormatEtc::next (int count, FormatEtc* formats, int* fetched)
{
    if (fetched != nullptr)
        *fetched = 0;
    else if (count != 1)
        return FormatCallResult::noMore;
    // The position is shared with the other next, so a type taken there also ends this
    // enumeration.
    if (index != 0 || count <= 0 || formats == nullptr)
        return FormatCallResult::noMore;
    formats[0] = FileDataObject::offeredFormat();
    index = 1;
    if (fetched != nullptr)
        *fetched = 1;
    return FormatCallResult::ok;
}

bool EnumFormatEtc::skip (int count)
{
    // Reaching the end exactly is refused too: with one type, skip (1) from 0 fails because 0 + 1
    // >= 1.
    if (count < 0 || index + count >= types.size())
        return false;
    index += count;
    return true;
}

ReleaseVerdict defaultReleaseTest (const ReleaseContext& context)
{
    if (!context.pluginWindow.has_value())
        return {};
    const auto r = *context.pluginWindow;
    // The right and bottom edges lie outside, as for any window rectangle.
    const bool inRect = r.contains (context.cursor);
    if (!inRect && !context.cursorOverPluginWindow)
        return {};
    const double width = r.getWidth() < 2 ? 1.0 : (double) r.getWidth();
    const double height = r.getHeight() < 2 ? 1.0 : (double) r.getHeight();
    // With a left edge of 100 and a width of 200, a cursor at 150 gives 0.25. A child window
    // reaching outside the rectangle can give values below 0 or above 1.
    return {true, (context.cursor.x - r.getX()) / width, (context.cursor.y - r.getY()) / height, true};
}

ReleaseVerdict cancelOnlyReleaseTest (const ReleaseContext& context)
{
    // positionKnown keeps its default of false.
    return {defaultReleaseTest (context).insidePlugin, 0, 0};
}

LastDrop lastDrop()
{
    return record;
}

void clearLastDrop()
{
    record = {};
}

void recordLastDrop (const ReleaseVerdict& verdict)
{
    // The position is marked known whatever verdict.positionKnown says.
    record = {verdict.insidePlugin, verdict.relX, verdict.relY, true};
}
} // namespace VerifiedExternalDrag
