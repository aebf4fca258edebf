/*
 * Keeps the user's scenes as files in one folder and describes them to the page. The file work is
 * left to UserPresetFiles, bound here to the scene extension and default name. Reading and
 * deleting both go through resolveUserScene, so a reference from the page must pass its folder
 * test first, whereas writing derives the target from the scene's name. addSceneSaveKeys changes
 * only the document in memory. Listing summarises each file in turn and fills gaps with fallbacks.
 */
#include "ambience/library/ZevirSceneFiles.h"

#include "suite/audio/RegularFiles.h"
#include "suite/state/TextGuards.h"
#include "suite/state/UserPresetFiles.h"

namespace deze::ambience
{
namespace
{
using namespace UserPresetFiles;

bool isSceneFileInFolder (const juce::File& folder, const juce::File& file)
{
    return isPresetFileInFolder (folder, file, sceneFileExtension);
}

// Gives null for anything but an object, arrays included, so callers test one pointer instead of
// the value's type.
const juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

// Counts only layers whose isLoaded is a real boolean true: of {"isLoaded": true}, {"isLoaded": 1}
// and null, one counts. Layers that are not an array count as 0.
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
    return UserPresetFiles::isoLocalTime (moment);
}

juce::String sceneFileName (const juce::String& name)
{
    return presetFileName (name, sceneFileExtension, "Untitled_Scene");
}

juce::String sceneTextForm (const juce::var& value)
{
    return textForm (value);
}

// The scene's object is changed in place, so other holders of the same object see the new keys. A
// key it already has gets the new value.
void addSceneSaveKeys (juce::var& scene, const juce::var& request, const juce::String& updatedAt)
{
    auto* document = scene.getDynamicObject();
    if (document == nullptr)
        return;
    const auto* fields = objectOf (request);
    const auto has = [fields] (const char* key) { return fields != nullptr && fields->hasProperty (key); };
    // Dereferences fields unchecked, so it may be called only after has returned true for the key.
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
    // A blank key is left out altogether, because userSceneSummary reports replacesFactoryKey
    // whenever the file contains it.
    if (has ("replacesFactoryKey"))
        if (const auto key = trimmed ("replacesFactoryKey"); key.isNotEmpty())
            document->setProperty ("replacesFactoryKey", key);
    document->setProperty ("updatedAt", updatedAt);
    if (has ("extraUi"))
        document->setProperty ("extraUi", value ("extraUi"));
}

// Names that become equal once made legal share one file: saving "Rain?" replaces the scene
// "Rain".
SceneWrite writeUserSceneFile (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    const auto written = writePresetFile (folder, sceneFileName (name), text);
    return {written.file, written.ok};
}

juce::File resolveUserScene (const juce::File& folder, const juce::String& reference)
{
    // Without a folder there is nothing to measure a reference against, so nothing resolves.
    if (reference.isEmpty() || folder.getFullPathName().isEmpty())
        return {};
    // Only "/" starts an absolute path here: "~" is a name like any other.
    auto candidate = reference.startsWithChar ('/') ? juce::File (reference) : childOf (folder, reference);
    // Second try for a bare scene name, cleaned as on saving: "Rain: Night" finds "Rain
    // Night.vbaurev".
    if (!isRegularFile (candidate) && !reference.endsWithIgnoreCase (sceneFileExtension))
        candidate = childOf (folder, juce::File::createLegalFileName (reference) + sceneFileExtension);
    // Whichever candidate is left, absolute or relative, passes this same test before a caller
    // gets it.
    return isSceneFileInFolder (folder, candidate) ? candidate : juce::File();
}

juce::String readUserSceneText (const juce::File& folder, const juce::String& reference)
{
    const auto file = resolveUserScene (folder, reference);
    return file == juce::File() ? juce::String() : readPresetText (file);
}

bool deleteUserSceneFile (const juce::File& folder, const juce::String& reference)
{
    const auto file = resolveUserScene (folder, reference);
    // JUCE's deleteFile also returns true for a file that does not exist, so the resolved file is
    // what makes true mean a scene was removed.
    return file != juce::File() && file.deleteFile() && !file.existsAsFile();
}

juce::var userSceneSummary (const juce::File& file)
{
    juce::var content;
    // A failed parse is reset to nothing, which leaves fields null and sends every key below to
    // its fallback.
    if (!TextGuards::parseJson (readPresetText (file), content).wasOk())
        content = juce::var();
    const auto* fields = objectOf (content);
    const auto* extraUi = fields != nullptr ? objectOf (fields->getProperty ("extraUi")) : nullptr;
    const auto has = [] (const juce::DynamicObject* o, const char* key)
    { return o != nullptr && o->hasProperty (key); };
    const auto text = [] (const juce::DynamicObject* o, const char* key)
    { return o != nullptr ? sceneTextForm (o->getProperty (key)).trim() : juce::String(); };

    auto* summary = new juce::DynamicObject();
    // Takes ownership of the new object at once, so it is released on any way out.
    juce::var result (summary);
    summary->setProperty ("fileName", file.getFileName());
    summary->setProperty ("filePath", file.getFullPathName());

    const auto name = text (fields, "name");
    summary->setProperty ("name", name.isNotEmpty() ? name : file.getFileNameWithoutExtension());
    const auto mood = text (fields, "mood");
    summary->setProperty ("mood", mood.isNotEmpty() ? mood : juce::String ("Custom"));

    // A blank category counts as missing here: the one in extraUi is tried next, then the fixed
    // text.
    auto category = text (fields, "category");
    if (category.isEmpty() && has (extraUi, "category"))
        category = text (extraUi, "category");
    summary->setProperty ("category", category.isNotEmpty() ? category : juce::String ("User Scenes"));

    // For tags and notes presence decides, not content: an empty list at the top level still hides
    // the one in extraUi.
    if (has (fields, "tags"))
        summary->setProperty ("tags", tagList (fields->getProperty ("tags")));
    else
        summary->setProperty ("tags", tagList (extraUi != nullptr ? extraUi->getProperty ("tags") : juce::var()));

    summary->setProperty ("notes", has (fields, "notes") ? text (fields, "notes") : text (extraUi, "notes"));

    // A stored meta wins even when blank. Otherwise three loaded layers give "3 Layers", and none
    // leaves the text empty.
    juce::String meta;
    if (has (fields, "meta"))
        meta = text (fields, "meta");
    else if (const int loaded = fields != nullptr ? loadedLayerCount (fields->getProperty ("layers")) : 0; loaded > 0)
        meta = juce::String (loaded) + " Layers";
    summary->setProperty ("meta", meta);

    // Files without a stored time show their last modification instead.
    const auto updatedAt = text (fields, "updatedAt");
    summary->setProperty ("updatedAt",
                          updatedAt.isNotEmpty() ? updatedAt : isoLocalTime (juce::Time (fileModificationTime (file))));
    if (has (fields, "replacesFactoryKey"))
        summary->setProperty ("replacesFactoryKey", text (fields, "replacesFactoryKey"));
    return result;
}

juce::var listUserScenes (const juce::File& folder)
{
    juce::Array<juce::var> summaries;
    // A file that does not parse still adds an entry, named after the file.
    for (const auto& file : presetFilesNewestFirst (folder, sceneFileExtension))
        summaries.add (userSceneSummary (file));
    return summaries;
}
} // namespace deze::ambience
