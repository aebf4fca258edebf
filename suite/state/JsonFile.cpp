#include "suite/state/JsonFile.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace deze::JsonFile
{
namespace
{
void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    const auto utf8 = text.toStdString();
    for (unsigned char c : utf8)
    {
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
                {
                    char buffer[8];
                    std::snprintf (buffer, sizeof (buffer), "\\u%04x", c);
                    out << buffer;
                }
                else
                {
                    out.writeByte (static_cast<char> (c));
                }
        }
    }
    out << '"';
}

// Shortest text that reads back as the same double, limited to 15 decimal places.
// Whole numbers keep one decimal ("1.0") so that they read back as doubles.
juce::String formatDouble (double d)
{
    if (!std::isfinite (d))
        return "null";

    if (d == std::floor (d) && std::abs (d) < 1.0e15)
        return juce::String (static_cast<juce::int64> (d)) + ".0";

    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision)
    {
        std::snprintf (buffer, sizeof (buffer), "%.*g", precision, d);
        if (std::strtod (buffer, nullptr) == d)
            break;
    }

    juce::String text (buffer);
    const bool exponent = text.containsAnyOf ("eE");
    const int decimals = text.contains (".") ? text.fromFirstOccurrenceOf (".", false, false).length() : 0;

    if (exponent || decimals > 15)
    {
        std::snprintf (buffer, sizeof (buffer), "%.15f", d);
        text = juce::String (buffer);
        if (text.contains ("."))
        {
            text = text.trimCharactersAtEnd ("0");
            if (text.endsWithChar ('.'))
                text << "0";
        }
    }
    return text;
}

void write (juce::MemoryOutputStream& out, const juce::var& v)
{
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
                out << ", ";
            write (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out << '{';
        const auto& props = object->getProperties();
        for (int i = 0; i < props.size(); ++i)
        {
            if (i > 0)
                out << ", ";
            writeString (out, props.getName (i).toString());
            out << ": ";
            write (out, props.getValueAt (i));
        }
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
    write (out, value);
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

    // The bytes reach the disk before the rename makes them the target, so a crash leaves
    // either the old file or the complete new one.
    syncFile (temp.getFile());
    return temp.overwriteTargetFileWithTemporary();
}

bool writeAtomically (const juce::File& target, const juce::var& value)
{
    const auto text = toJsonLine (value);
    return writeBytesAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::var readObject (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return {};

    juce::var parsed;
    if (juce::JSON::parse (file.loadFileAsString(), parsed).failed() || parsed.isArray() ||
        parsed.getDynamicObject() == nullptr)
        return {};
    return parsed;
}
} // namespace deze::JsonFile
