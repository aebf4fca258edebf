#include "suite/state/UserPresetFiles.h"

#include "suite/audio/RegularFiles.h"
#include "suite/state/JsonFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace deze::UserPresetFiles
{
namespace
{
// The real path of an existing file or folder (symbolic links and ".." resolved).
juce::String realPathOf (const juce::String& path)
{
    char resolved[PATH_MAX];
    if (path.isEmpty() || ::realpath (path.toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}
} // namespace

juce::String isoLocalTime (juce::Time moment)
{
    const auto ms = moment.toMilliseconds();
    const auto seconds = static_cast<std::time_t> (ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const auto millis = static_cast<int> (ms - static_cast<juce::int64> (seconds) * 1000);

    ::tzset(); // a TZ set after start-up counts
    std::tm local{};
    if (::localtime_r (&seconds, &local) == nullptr)
        return {};

    char text[64];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%06.03f", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec + millis / 1000.0);
    juce::String result (text);

    const long offsetMinutes = local.tm_gmtoff / 60;
    if (offsetMinutes == 0)
        return result + "Z";
    // The sign is written apart from the hours, so an offset under an hour keeps its sign.
    const long magnitude = std::labs (offsetMinutes);
    std::snprintf (text, sizeof (text), "%c%02ld:%02ld", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return result + juce::String (text);
}

juce::String presetFileName (const juce::String& name, const juce::String& extension, const juce::String& fallbackStem)
{
    auto fileName = juce::File::createLegalFileName (name.trim());
    if (fileName.isEmpty())
        fileName = fallbackStem;
    if (!fileName.endsWithIgnoreCase (extension))
        fileName += extension;
    return fileName;
}

juce::String textForm (const juce::var& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return (bool) value ? "true" : "false";
    if (value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();
    if (value.isObject() || value.isArray())
        return JsonFile::toJsonLine (value);
    return {};
}

juce::Array<juce::var> tagList (const juce::var& tags)
{
    juce::Array<juce::var> result;
    const auto addTrimmed = [&result] (const juce::String& tag)
    {
        if (const auto trimmed = tag.trim(); trimmed.isNotEmpty())
            result.add (trimmed);
    };

    if (const auto* array = tags.getArray())
    {
        for (const auto& tag : *array)
            addTrimmed (textForm (tag));
    }
    else if (tags.isString())
    {
        juce::StringArray pieces;
        pieces.addTokens (tags.toString(), ",", "");
        for (const auto& piece : pieces)
            addTrimmed (piece);
    }
    return result;
}

juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
}

bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool isPresetFileInFolder (const juce::File& folder, const juce::File& file, const juce::String& extension)
{
    if (!file.getFileName().endsWithIgnoreCase (extension) || !isRegularFile (file))
        return false;
    const auto realFolder = realPathOf (folder.getFullPathName());
    const auto realFile = realPathOf (file.getFullPathName());
    return realFolder.isNotEmpty() && realFile.startsWith (realFolder + "/") &&
           !realFile.substring (realFolder.length() + 1).containsChar ('/') && realFile.endsWithIgnoreCase (extension);
}

Write writePresetFile (const juce::File& folder, const juce::String& fileName, const juce::String& text)
{
    Write result;
    if (folder.getFullPathName().isEmpty() || fileName.isEmpty() || fileName.containsChar ('/'))
        return result;
    result.file = childOf (folder, fileName);
    const auto bytes = text.toStdString(); // UTF-8, no byte-order mark
    result.ok = folder.isDirectory() && JsonFile::writeBytesAtomically (result.file, bytes.data(), bytes.size()) &&
                isRegularFile (result.file);
    return result;
}

juce::String readPresetText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!readRegularFile (file.getFullPathName(), maximumPresetFileBytes, bytes))
        return {};
    // UTF-8 (a byte-order mark skipped) unless a UTF-16 mark says otherwise.
    return juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize()));
}

juce::Array<juce::File> presetFilesNewestFirst (const juce::File& folder, const juce::String& extension)
{
    // The extension is matched in any letter case, as loading and deleting match it: JUCE's
    // wildcards are case-sensitive here, so the folder's files are filtered by hand.
    struct Entry
    {
        juce::File file;
        juce::int64 time;
    };
    std::vector<Entry> entries;
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (isPresetFileInFolder (folder, file, extension))
                entries.push_back ({file, fileModificationTime (file)});

    std::sort (entries.begin(), entries.end(),
               [] (const Entry& a, const Entry& b)
               { return a.time != b.time ? a.time > b.time : a.file.getFileName() < b.file.getFileName(); });

    juce::Array<juce::File> files;
    for (const auto& entry : entries)
        files.add (entry.file);
    return files;
}
} // namespace deze::UserPresetFiles
