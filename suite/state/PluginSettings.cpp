#include "suite/state/PluginSettings.h"

#include "suite/state/FileLock.h"
#include "suite/state/JsonFile.h"

namespace deze
{
bool isAbsoluteSettingsPath (const juce::String& path)
{
    return path.startsWithChar ('/');
}

juce::String normaliseFolderPath (const juce::String& path)
{
    auto result = path;
    while (result.length() > 1 && result.endsWithChar ('/'))
        result = result.dropLastCharacters (1);
    return result;
}

bool hasWavExtension (const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase (".wav");
}

juce::Array<juce::File> wavFilesIn (const juce::File& folder, bool recursive)
{
    juce::Array<juce::File> result;
    if (!folder.isDirectory())
        return result;

    // JUCE's wildcards are case-sensitive on Linux: list every file and filter here.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, "*", juce::File::findFiles))
        if (hasWavExtension (entry.getFile()))
            result.add (entry.getFile());
    return result;
}

namespace
{
float clampZoom (const juce::var& value, const SamplesFolderDefaults& d)
{
    return juce::jlimit (d.minUiZoom, d.maxUiZoom, static_cast<float> (static_cast<double> (value)));
}
} // namespace

void PluginSettings::load (const juce::File& suiteFile, const juce::File& productFile,
                           const SamplesFolderDefaults& defaults)
{
    const auto suite = JsonFile::readObject (suiteFile);
    if (auto* object = suite.getDynamicObject())
    {
        if (object->hasProperty ("samplesDirectory"))
            samplesDirectory = object->getProperty ("samplesDirectory").toString();
        if (object->hasProperty ("autoUpdateCatalog"))
            autoUpdateCatalog = static_cast<bool> (object->getProperty ("autoUpdateCatalog"));
        if (object->hasProperty ("luftsMode"))
            luftsMode = object->getProperty ("luftsMode").toString();
        if (object->hasProperty ("uiZoom"))
            uiZoom = clampZoom (object->getProperty ("uiZoom"), defaults);
    }

    const auto product = JsonFile::readObject (productFile);
    if (auto* object = product.getDynamicObject())
    {
        if (object->hasProperty ("luftsMode"))
            luftsMode = object->getProperty ("luftsMode").toString();
        if (object->hasProperty ("uiZoom"))
            uiZoom = clampZoom (object->getProperty ("uiZoom"), defaults);
    }

    const auto oldDefaultPath = defaults.oldDefaultFolder.getFullPathName();
    const bool replace = samplesDirectory.isEmpty() || !isAbsoluteSettingsPath (samplesDirectory) ||
                         (oldDefaultPath.isNotEmpty() && normaliseFolderPath (samplesDirectory) == oldDefaultPath);
    if (!replace)
        return;

    samplesDirectory = defaults.defaultFolder.getFullPathName();

    // WAV files left in the old default move to the new one, never over a file already there.
    if (oldDefaultPath.isNotEmpty() && defaults.oldDefaultFolder.isDirectory() &&
        defaults.defaultFolder.getFullPathName().isNotEmpty())
    {
        defaults.defaultFolder.createDirectory();
        for (const auto& wav : wavFilesIn (defaults.oldDefaultFolder, false))
        {
            const auto destination = defaults.defaultFolder.getChildFile (wav.getFileName());
            if (!destination.exists())
                wav.moveFileTo (destination);
        }
    }
}

juce::File PluginSettings::lockFileFor (const juce::File& suiteFile)
{
    return suiteFile.getSiblingFile (suiteFile.getFileName() + ".lock");
}

void PluginSettings::save (const juce::File& suiteFile, const juce::File& productFile) const
{
    if (suiteFile.getFullPathName().isNotEmpty())
    {
        suiteFile.getParentDirectory().createDirectory();

        // Every product of the suite, in every host, merges into the same file: the lock
        // keeps one writer's read-merge-write from overwriting another's keys.
        ScopedFileLock lock (lockFileFor (suiteFile));

        auto* merged = new juce::DynamicObject();
        juce::var mergedVar (merged);
        const auto existing = JsonFile::readObject (suiteFile);
        if (auto* object = existing.getDynamicObject())
        {
            for (const auto& property : object->getProperties())
                merged->setProperty (property.name, property.value);
        }
        else if (suiteFile.existsAsFile() && suiteFile.getSize() > 0)
        {
            // A file we cannot read (a hand edit gone wrong) may still hold other products'
            // keys: keep a copy beside it before it is replaced.
            suiteFile.copyFileTo (suiteFile.getSiblingFile (suiteFile.getFileName() + ".bad"));
        }

        merged->setProperty ("samplesDirectory", samplesDirectory);
        merged->setProperty ("autoUpdateCatalog", autoUpdateCatalog);
        JsonFile::writeAtomically (suiteFile, mergedVar);
    }

    if (productFile.getFullPathName().isNotEmpty())
    {
        auto* product = new juce::DynamicObject();
        juce::var productVar (product);
        product->setProperty ("luftsMode", luftsMode);
        product->setProperty ("uiZoom", static_cast<double> (uiZoom));
        JsonFile::writeAtomically (productFile, productVar);
    }
}
} // namespace deze
