#include "ambience/library/ZevirSceneFiles.h"

#include "suite/audio/RegularFiles.h"
#include "suite/state/JsonFile.h"
#include "suite/state/TextGuards.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace deze::ambience
{
namespace
{
bool hasSceneExtension (const juce::String& name)
{
    return name.endsWithIgnoreCase (sceneFileExtension);
}

// The real path of an existing file or folder (symbolic links and ".." resolved).
juce::String realPathOf (const juce::String& path)
{
    char resolved[PATH_MAX];
    if (path.isEmpty() || ::realpath (path.toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}

// `name` inside `folder`, joined as text: JUCE's getChildFile would take a name beginning
// with "~" for a home folder.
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

// Whether `file` is an existing regular scene file whose real path lies directly in the
// real path of `folder`.
bool isSceneFileInFolder (const juce::File& folder, const juce::File& file)
{
    if (!hasSceneExtension (file.getFileName()) || !isRegularFile (file))
        return false;
    const auto realFolder = realPathOf (folder.getFullPathName());
    const auto realFile = realPathOf (file.getFullPathName());
    return realFolder.isNotEmpty() && realFile.startsWith (realFolder + "/") &&
           !realFile.substring (realFolder.length() + 1).containsChar ('/') && hasSceneExtension (realFile);
}

juce::String readSceneText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!readRegularFile (file.getFullPathName(), maximumSceneFileBytes, bytes))
        return {};
    juce::MemoryInputStream in (bytes, false);
    return in.readEntireStreamAsString();
}

juce::Array<juce::var> tagsOf (const juce::var& tags)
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
            addTrimmed (sceneTextForm (tag));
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

const juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

int loadedLayerCount (const juce::var& layers)
{
    int count = 0;
    if (const auto* array = layers.getArray())
        for (const auto& layer : *array)
            if (const auto* object = objectOf (layer))
                if (const auto& loaded = object->getProperty ("isLoaded"); loaded.isBool() && (bool) loaded)
                    ++count;
    return count;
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

juce::String sceneFileName (const juce::String& name)
{
    auto fileName = juce::File::createLegalFileName (name.trim());
    if (fileName.isEmpty())
        fileName = "Untitled_Scene";
    if (!hasSceneExtension (fileName))
        fileName += sceneFileExtension;
    return fileName;
}

juce::String sceneTextForm (const juce::var& value)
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

void addSceneSaveKeys (juce::var& scene, const juce::var& request, const juce::String& updatedAt)
{
    auto* document = scene.getDynamicObject();
    if (document == nullptr)
        return;
    const auto* fields = objectOf (request);
    const auto has = [fields] (const char* key) { return fields != nullptr && fields->hasProperty (key); };
    const auto value = [fields] (const char* key) { return fields->getProperty (key); };
    const auto trimmed = [&value] (const char* key) { return sceneTextForm (value (key)).trim(); };

    if (has ("category"))
        document->setProperty ("category", trimmed ("category"));
    if (has ("tags"))
        document->setProperty ("tags", value ("tags"));
    if (has ("notes"))
        document->setProperty ("notes", trimmed ("notes"));
    if (has ("meta"))
        document->setProperty ("meta", trimmed ("meta"));
    if (has ("replacesFactoryKey"))
        if (const auto key = trimmed ("replacesFactoryKey"); key.isNotEmpty())
            document->setProperty ("replacesFactoryKey", key);
    document->setProperty ("updatedAt", updatedAt);
    if (has ("extraUi"))
        document->setProperty ("extraUi", value ("extraUi"));
}

SceneWrite writeUserSceneFile (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    SceneWrite result;
    if (folder.getFullPathName().isEmpty())
        return result;
    result.file = childOf (folder, sceneFileName (name));
    const auto bytes = text.toStdString(); // UTF-8, no byte-order mark
    result.ok = folder.isDirectory() && JsonFile::writeBytesAtomically (result.file, bytes.data(), bytes.size()) &&
                isRegularFile (result.file);
    return result;
}

juce::File resolveUserScene (const juce::File& folder, const juce::String& reference)
{
    if (reference.isEmpty() || folder.getFullPathName().isEmpty())
        return {};
    // Only "/" starts an absolute path here: "~" is a name like any other.
    auto candidate = reference.startsWithChar ('/') ? juce::File (reference) : childOf (folder, reference);
    if (!isRegularFile (candidate) && !hasSceneExtension (reference))
        candidate = childOf (folder, juce::File::createLegalFileName (reference) + sceneFileExtension);
    return isSceneFileInFolder (folder, candidate) ? candidate : juce::File();
}

juce::String readUserSceneText (const juce::File& folder, const juce::String& reference)
{
    const auto file = resolveUserScene (folder, reference);
    return file == juce::File() ? juce::String() : readSceneText (file);
}

bool deleteUserSceneFile (const juce::File& folder, const juce::String& reference)
{
    const auto file = resolveUserScene (folder, reference);
    return file != juce::File() && file.deleteFile() && !file.existsAsFile();
}

juce::var userSceneSummary (const juce::File& file)
{
    juce::var content;
    if (!TextGuards::parseJson (readSceneText (file), content).wasOk())
        content = juce::var();
    const auto* fields = objectOf (content);
    const auto* extraUi = fields != nullptr ? objectOf (fields->getProperty ("extraUi")) : nullptr;
    const auto has = [] (const juce::DynamicObject* o, const char* key)
    { return o != nullptr && o->hasProperty (key); };
    const auto text = [] (const juce::DynamicObject* o, const char* key)
    { return o != nullptr ? sceneTextForm (o->getProperty (key)).trim() : juce::String(); };

    auto* summary = new juce::DynamicObject();
    juce::var result (summary);
    summary->setProperty ("fileName", file.getFileName());
    summary->setProperty ("filePath", file.getFullPathName());

    const auto name = text (fields, "name");
    summary->setProperty ("name", name.isNotEmpty() ? name : file.getFileNameWithoutExtension());
    const auto mood = text (fields, "mood");
    summary->setProperty ("mood", mood.isNotEmpty() ? mood : juce::String ("Custom"));

    auto category = text (fields, "category");
    if (category.isEmpty() && has (extraUi, "category"))
        category = text (extraUi, "category");
    summary->setProperty ("category", category.isNotEmpty() ? category : juce::String ("User Scenes"));

    if (has (fields, "tags"))
        summary->setProperty ("tags", tagsOf (fields->getProperty ("tags")));
    else
        summary->setProperty ("tags", tagsOf (extraUi != nullptr ? extraUi->getProperty ("tags") : juce::var()));

    summary->setProperty ("notes", has (fields, "notes") ? text (fields, "notes") : text (extraUi, "notes"));

    juce::String meta;
    if (has (fields, "meta"))
        meta = text (fields, "meta");
    else if (const int loaded = fields != nullptr ? loadedLayerCount (fields->getProperty ("layers")) : 0; loaded > 0)
        meta = juce::String (loaded) + " Layers";
    summary->setProperty ("meta", meta);

    const auto updatedAt = text (fields, "updatedAt");
    summary->setProperty ("updatedAt",
                          updatedAt.isNotEmpty() ? updatedAt : isoLocalTime (juce::Time (fileModificationTime (file))));
    if (has (fields, "replacesFactoryKey"))
        summary->setProperty ("replacesFactoryKey", text (fields, "replacesFactoryKey"));
    return result;
}

juce::var listUserScenes (const juce::File& folder)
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
            if (isSceneFileInFolder (folder, file))
                entries.push_back ({file, fileModificationTime (file)});

    std::sort (entries.begin(), entries.end(),
               [] (const Entry& a, const Entry& b)
               { return a.time != b.time ? a.time > b.time : a.file.getFileName() < b.file.getFileName(); });

    juce::Array<juce::var> summaries;
    for (const auto& entry : entries)
        summaries.add (userSceneSummary (entry.file));
    return summaries;
}
} // namespace deze::ambience
