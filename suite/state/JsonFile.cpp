#include "suite/state/JsonFile.h"

#include "suite/audio/RegularFiles.h"
#include "suite/state/TextGuards.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deze::JsonFile
{
namespace
{
void writeEscape (juce::MemoryOutputStream& out, juce::juce_wchar c)
{
    char buffer[8];
    std::snprintf (buffer, sizeof (buffer), "\\u%04x", static_cast<unsigned int> (c));
    out << buffer;
}

void writeUtf8 (juce::MemoryOutputStream& out, juce::juce_wchar c)
{
    const auto byte = [&out] (juce::uint32 b) { out.writeByte (static_cast<char> (b)); };
    const auto u = static_cast<juce::uint32> (c);
    if (u < 0x80)
        byte (u);
    else if (u < 0x800)
    {
        byte (0xc0 | (u >> 6));
        byte (0x80 | (u & 0x3f));
    }
    else if (u < 0x10000)
    {
        byte (0xe0 | (u >> 12));
        byte (0x80 | ((u >> 6) & 0x3f));
        byte (0x80 | (u & 0x3f));
    }
    else
    {
        byte (0xf0 | (u >> 18));
        byte (0x80 | ((u >> 12) & 0x3f));
        byte (0x80 | ((u >> 6) & 0x3f));
        byte (0x80 | (u & 0x3f));
    }
}

bool isHighSurrogate (juce::juce_wchar c)
{
    return c >= 0xd800 && c <= 0xdbff;
}
bool isLowSurrogate (juce::juce_wchar c)
{
    return c >= 0xdc00 && c <= 0xdfff;
}

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        // JUCE's parser turns "\ud83e\udd41" into two characters, one per half: a pair is
        // one character again, a lone half cannot be UTF-8 and stays an escape.
        if (isHighSurrogate (c) && isLowSurrogate (*p))
        {
            const auto low = p.getAndAdvance();
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        }
        else if (isHighSurrogate (c) || isLowSurrogate (c))
        {
            writeEscape (out, c);
            continue;
        }
        else if (static_cast<juce::uint32> (c) > 0x10ffff)
        {
            c = 0xfffd;
        }

        switch (c)
        {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            case '\b':
                out << "\\b";
                break;
            case '\f':
                out << "\\f";
                break;
            default:
                if (c < 0x20)
                    writeEscape (out, c);
                else
                    writeUtf8 (out, c);
        }
    }
    out << '"';
}

// The shortest text that reads back as the same double, locale-independent. Whole numbers
// keep one decimal ("1.0") so that they read back as doubles; the plain decimal form is
// used up to 15 decimal places, the exponent form beyond (1e+300, 5e-324).
juce::String formatDouble (double d)
{
    if (!std::isfinite (d))
        return "null";
    if (d == 0.0)
        return std::signbit (d) ? "-0.0" : "0.0";
    if (d == std::floor (d) && std::abs (d) < 1.0e15)
        return juce::String (static_cast<juce::int64> (d)) + ".0";

    char buffer[400]; // the plain form of the smallest subnormal has 325 decimal places
    const auto toText = [&buffer, d] (std::chars_format format)
    {
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), d, format);
        return result.ec == std::errc() ? std::string (buffer, result.ptr) : std::string();
    };

    const auto plain = toText (std::chars_format::fixed);
    const auto point = plain.find ('.');
    if (point != std::string::npos && plain.size() - point - 1 <= 15)
        return juce::String (plain);

    return juce::String (toText (std::chars_format::scientific));
}

void newLine (juce::MemoryOutputStream& out, int indent)
{
    out << '\n';
    for (int i = 0; i < indent; ++i)
        out << ' ';
}

// `indent` below 0 writes one line; otherwise every member and element goes on a line of
// its own, two spaces deeper than its container, which starts at `indent`.
void write (juce::MemoryOutputStream& out, const juce::var& v, int indent)
{
    const bool multiLine = indent >= 0;
    if (v.isString())
        writeString (out, v.toString());
    else if (v.isBool())
        out << (static_cast<bool> (v) ? "true" : "false");
    else if (v.isInt() || v.isInt64())
        out << juce::String (static_cast<juce::int64> (v));
    else if (v.isDouble())
        out << formatDouble (static_cast<double> (v));
    else if (auto* array = v.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << (multiLine ? "," : ", ");
            if (multiLine)
                newLine (out, indent + 2);
            write (out, array->getReference (i), multiLine ? indent + 2 : -1);
        }
        if (multiLine && !array->isEmpty())
            newLine (out, indent);
        out << ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out << '{';
        const auto& props = object->getProperties();
        for (int i = 0; i < props.size(); ++i)
        {
            if (i > 0)
                out << (multiLine ? "," : ", ");
            if (multiLine)
                newLine (out, indent + 2);
            writeString (out, props.getName (i).toString());
            out << ": ";
            write (out, props.getValueAt (i), multiLine ? indent + 2 : -1);
        }
        if (multiLine && props.size() > 0)
            newLine (out, indent);
        out << '}';
    }
    else
        out << "null";
}

bool syncFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}
} // namespace

juce::String toJsonLine (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value, -1);
    return out.toUTF8();
}

juce::String toJsonText (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value, 0);
    return out.toUTF8();
}

bool writeBytesAtomically (const juce::File& target, const void* data, size_t size)
{
    if (target.getFullPathName().isEmpty())
        return false;

    target.getParentDirectory().createDirectory();
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream stream (temp.getFile());
        if (!stream.openedOk() || !stream.write (data, size))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }
    // JUCE's stream flush ignores a short write (a full disk, the file size limit): only a
    // temporary file of the full length may replace the target.
    if (temp.getFile().getSize() != static_cast<juce::int64> (size))
        return false;

    // The bytes reach the disk before the rename makes them the target, so a crash leaves
    // either the old file or the complete new one.
    syncFile (temp.getFile());
    return temp.overwriteTargetFileWithTemporary();
}

bool writeAtomically (const juce::File& target, const juce::var& value)
{
    if (isRefusedDocument (target))
        return false;
    const auto text = toJsonLine (value);
    return writeBytesAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool isRefusedDocument (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info
    {
    };
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return false; // missing (or a dangling link): nothing to protect
    return !S_ISREG (info.st_mode) || info.st_size < 0 || (std::uint64_t) info.st_size > maximumDocumentBytes;
}

juce::var readObject (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!readRegularFile (file.getFullPathName(), maximumDocumentBytes, bytes))
        return {};

    // Decoded as JUCE decodes a file's text (a UTF-16 or UTF-8 byte-order mark is honoured).
    juce::MemoryInputStream in (bytes, false);
    juce::var parsed;
    if (TextGuards::parseJson (in.readEntireStreamAsString(), parsed).failed() || parsed.isArray() ||
        parsed.getDynamicObject() == nullptr)
        return {};
    return parsed;
}
} // namespace deze::JsonFile
