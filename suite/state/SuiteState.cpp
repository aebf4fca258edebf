#include "suite/state/SuiteState.h"

#include "suite/state/JsonFile.h"
#include "suite/state/WavFolderWalk.h"

#include <sqlite3.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <filesystem>
#include <locale.h>
#include <vector>
#include <wctype.h>

namespace deze
{
// The profile of the module this code is linked into. "Deze Loops" is the default; each
// other product's module defines its own.
__attribute__ ((weak)) SuiteProfile moduleSuiteProfile()
{
    return SuiteProfile::loops();
}

SuiteState::SuiteState (SuiteProfile p, SuiteFolders f)
    : profile (std::move (p))
    , folders (std::move (f))
{
    settings = PluginSettings (profile.productSettings);
    zevirCount = profile.fallbackProductSoundCount;
    tonalOneShotCount = profile.fallbackProductSoundCount;
    samplerPackCount = profile.fallbackProductPackCount;
    oneShotCount = drumCount = profile.fallbackProductSoundCount;
    if (folders.applicationData.getFullPathName().isNotEmpty())
        makerFolder = folders.applicationData.getChildFile (profile.makerFolderName);
}

SuiteState& SuiteState::instance()
{
    static SuiteState state (moduleSuiteProfile(), SuiteFolders::fromSystem());
    return state;
}

SuiteState::~SuiteState()
{
    shuttingDown.store (true);
    transferCanceller.cancel();

    {
        std::lock_guard<std::mutex> lock (updateThreadMutex);
        if (updateThread.joinable())
            updateThread.join();
    }
    stopCatalogWarmups();

    std::lock_guard<std::mutex> lock (catalogMutex);
    closeCatalogDatabase();
}

//==============================================================================
void SuiteState::initialise()
{
    // call_once makes late callers wait until the first caller's start-up work is done, so
    // nobody reads the settings or the index half-made.
    std::call_once (initialiseOnce, [this] { runInitialise(); });
}

void SuiteState::runInitialise()
{
    if (initialised.exchange (true))
        return;

    const auto scratch = getAuditionScratchFolder();
    if (scratch.isDirectory())
        scratch.deleteRecursively();

    if (makerFolder.getFullPathName().isNotEmpty())
        makerFolder.createDirectory();

    {
        std::lock_guard<std::mutex> lock (settingsMutex);
        if (makerFolder.getFullPathName().isNotEmpty())
        {
            settingsFile = makerFolder.getChildFile (profile.suiteSettingsFileName);
            productSettingsFile = makerFolder.getChildFile (profile.productSettingsFileName);
        }
        settings.load (settingsFile, productSettingsFile, samplesFolderDefaults());
        settings.save (settingsFile, productSettingsFile);

        const auto suiteSettings = JsonFile::readObject (settingsFile);
        if (auto* object = suiteSettings.getDynamicObject())
        {
            const auto media = object->getProperty ("mediaEndpoint").toString().trim();
            if (media.startsWithIgnoreCase ("http://") || media.startsWithIgnoreCase ("https://"))
                mediaEndpoint = media.trimCharactersAtEnd ("/");
            const auto site = object->getProperty ("webSiteEndpoint").toString().trim();
            if (site.startsWithIgnoreCase ("http://") || site.startsWithIgnoreCase ("https://"))
                webSiteEndpoint = site.trimCharactersAtEnd ("/");
        }
    }

    if (makerFolder.getFullPathName().isNotEmpty() && profile.durationsFileName.isNotEmpty())
        durationsFile = makerFolder.getChildFile (profile.durationsFileName);
    loadSoundDurations();

    if (makerFolder.getFullPathName().isNotEmpty())
    {
        cacheFolder = makerFolder.getChildFile (profile.cacheFolderName);
        cacheFolder.createDirectory();
        catalogDbFile = cacheFolder.getChildFile (profile.catalogFileName);
        catalogVersionFile = cacheFolder.getChildFile (profile.catalogVersionFileName);
        lastCheckFile = cacheFolder.getChildFile (profile.lastCheckFileName);
    }

    {
        std::lock_guard<std::mutex> lock (catalogMutex);
        catalogSeed = juce::Random().nextInt (1000000) + 1;
    }

    getSamplesDirectory();
    getLoopStacksDirectory();

    if (profile.indexesLocalWavs)
        indexLocalSamples();

    if (catalogDbFile.getFullPathName().isNotEmpty() && !catalogDbFile.isDirectory() &&
        catalogDbFile.getSize() > minimumCatalogBytes)
    {
        std::lock_guard<std::mutex> lock (catalogMutex);
        if (catalogDb == nullptr)
            openCatalogDatabase();
    }

    initialiseFinished.store (true);
}

//==============================================================================
SamplesFolderDefaults SuiteState::samplesFolderDefaults() const
{
    SamplesFolderDefaults d;
    if (folders.documents.getFullPathName().isNotEmpty())
        d.defaultFolder =
            folders.documents.getChildFile (profile.makerFolderName).getChildFile (profile.samplesFolderName);
    if (makerFolder.getFullPathName().isNotEmpty())
        d.oldDefaultFolder = makerFolder.getChildFile (profile.samplesFolderName);
    return d;
}

juce::File SuiteState::samplesDirectoryLocked() const
{
    // A path that is not absolute cannot name a folder safely (it would depend on the
    // host's working directory): the default samples folder stands in for it.
    if (isAbsoluteSettingsPath (settings.samplesDirectory))
        return juce::File (settings.samplesDirectory);
    return samplesFolderDefaults().defaultFolder;
}

juce::File SuiteState::getSamplesDirectory()
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    auto folder = samplesDirectoryLocked();
    if (folder.getFullPathName().isNotEmpty() && !folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File SuiteState::getLoopStacksDirectory() const
{
    if (folders.documents.getFullPathName().isEmpty())
        return {};
    auto folder = folders.documents.getChildFile (profile.makerFolderName).getChildFile (profile.presetsFolderName);
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File SuiteState::getAuditionScratchFolder() const
{
    if (folders.userCache.getFullPathName().isEmpty() || profile.auditionScratchFolderName.isEmpty())
        return {};
    return folders.userCache.getChildFile (profile.auditionScratchFolderName);
}

//==============================================================================
std::string localWavIndexKey (const juce::String& fileName)
{
    // Lower-cases every letter Unicode lower-cases, whatever locale the host runs in: the
    // plain "C" locale of most hosts would leave "Ü" alone.
    static const locale_t utf8Locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));

    juce::String lower;
    lower.preallocateBytes (fileName.getNumBytesAsUTF8());
    for (auto p = fileName.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = static_cast<wint_t> (*p);
        lower += static_cast<juce::juce_wchar> (
            utf8Locale != static_cast<locale_t> (nullptr) ? towlower_l (c, utf8Locale) : towlower (c));
    }
    return lower.toStdString();
}

void SuiteState::indexLocalSamples()
{
    const auto folder = getSamplesDirectory();

    std::unordered_set<std::string> names;
    if (folder.isDirectory())
    {
        const auto wavs = wavFilesIn (folder, false);
        names.reserve (static_cast<size_t> (wavs.size()) + 16);
        for (const auto& wav : wavs)
            names.insert (localWavIndexKey (wav.getFileName()));
    }

    std::lock_guard<std::mutex> lock (localWavIndexMutex);
    localWavNames.swap (names);
}

void SuiteState::addLocalWavToIndex (const juce::String& path)
{
    const auto name = path.fromLastOccurrenceOf ("/", false, false);
    if (name.isEmpty())
        return;

    std::lock_guard<std::mutex> lock (localWavIndexMutex);
    localWavNames.insert (localWavIndexKey (name));
}

bool SuiteState::isLocalWavIndexed (const juce::String& fileName)
{
    const auto key = localWavIndexKey (fileName);
    std::lock_guard<std::mutex> lock (localWavIndexMutex);
    return localWavNames.count (key) > 0;
}

SuiteState::FolderStats SuiteState::samplesFolderStats (const juce::String& leftOut)
{
    // Each folder is counted once however many links lead to it, and the walk is bounded in
    // depth and entries (walkWavFiles): a link cycle in the folder ends no count in a loop.
    // Worker threads: it reads the disk (up to about 100,000 directory entries).
    FolderStats stats;
    const auto folder = getSamplesDirectory();
    const auto skipped = leftOut.isNotEmpty() ? folder.getChildFile (leftOut) : juce::File();
    walkWavFiles (folder, true,
                  [&stats, &skipped] (const juce::File& file, juce::int64 bytes)
                  {
                      if (skipped != juce::File() && file.isAChildOf (skipped))
                          return;
                      ++stats.count;
                      stats.totalBytes += std::max<juce::int64> (0, bytes);
                  });
    return stats;
}

namespace
{
// Two paths name one folder when they resolve to the same canonical path: a symbolic link to
// the current samples folder, or a path spelled with "." or "..", is that folder. Paths
// that cannot be resolved are compared as they are written.
bool isSameFolder (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    const auto same =
        std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
    return error ? a.getFullPathName() == b.getFullPathName() : same;
}
} // namespace

int SuiteState::moveSamplesFolderWavs (const juce::String& newFolderPath, int* skippedOut)
{
    juce::File oldFolder;
    {
        std::lock_guard<std::mutex> lock (settingsMutex);
        oldFolder = samplesDirectoryLocked();
        settings.samplesDirectory = newFolderPath;
        settings.save (settingsFile, productSettingsFile);
    }

    int moved = 0, skipped = 0;
    if (isAbsoluteSettingsPath (newFolderPath))
    {
        const juce::File newFolder (newFolderPath);
        if (!newFolder.isDirectory())
            newFolder.createDirectory();

        if (oldFolder.isDirectory() && newFolder.isDirectory() && !isSameFolder (oldFolder, newFolder))
        {
            for (const auto& wav : wavFilesIn (oldFolder, false))
            {
                const auto destination = newFolder.getChildFile (wav.getFileName());

                // A file of the same name in the new folder may be another sound: keep both.
                if (destination.exists())
                {
                    ++skipped;
                    continue;
                }

                if (wav.moveFileTo (destination))
                    ++moved;
                else if (wav.copyFileTo (destination))
                {
                    wav.deleteFile();
                    ++moved;
                }
            }
        }
    }

    if (profile.indexesLocalWavs)
        indexLocalSamples();

    if (skippedOut != nullptr)
        *skippedOut = skipped;
    return moved;
}

//==============================================================================
PluginSettings SuiteState::getSettingsSnapshot()
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    return settings;
}

void SuiteState::setLuftsModeSetting (const juce::String& mode)
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    settings.luftsMode = mode;
    settings.save (settingsFile, productSettingsFile);
}

int leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;
    while (p.isDigit())
    {
        value = value * 10 + (*p - '0');
        if (value > 0x7fffffffLL + 1)
            value = 0x7fffffffLL + 1; // saturate; such ids are out of range anyway
        ++p;
    }
    value = negative ? -value : value;
    return static_cast<int> (juce::jlimit<juce::int64> (-0x7fffffffLL - 1, 0x7fffffffLL, value));
}

double roundToTenth (double seconds)
{
    return std::round (seconds * 10.0) / 10.0;
}

void SuiteState::loadSoundDurations()
{
    const auto parsed = JsonFile::readObject (durationsFile);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;

    std::lock_guard<std::mutex> lock (durationsMutex);
    for (const auto& property : object->getProperties())
    {
        const int id = leadingInteger (property.name.toString());
        const double seconds = static_cast<double> (property.value);
        if (id > 0 && seconds > 0.05 && std::isfinite (seconds))
            soundDurations[id] = roundToTenth (seconds);
    }
}

void SuiteState::setSoundDuration (int soundId, double seconds, bool persist)
{
    if (soundId <= 0 || !(seconds > 0.05) || !std::isfinite (seconds))
        return;

    const double rounded = roundToTenth (seconds);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock (durationsMutex);
        auto it = soundDurations.find (soundId);
        if (it == soundDurations.end() || std::abs (it->second - rounded) >= 0.05 - 1.0e-9)
        {
            soundDurations[soundId] = rounded;
            changed = true;
        }
    }

    if (!changed || !persist || durationsFile.getFullPathName().isEmpty())
        return;

    // Snapshot and write under one lock, so an older snapshot never replaces a newer file.
    std::lock_guard<std::mutex> writeLock (durationsWriteMutex);
    JsonFile::writeAtomically (durationsFile, getSoundDurationsObject());
}

juce::var SuiteState::getSoundDurationsObject()
{
    std::vector<std::pair<int, double>> entries;
    {
        std::lock_guard<std::mutex> lock (durationsMutex);
        entries.reserve (soundDurations.size());
        for (const auto& entry : soundDurations)
            if (entry.first > 0 && entry.second > 0.05)
                entries.push_back (entry);
    }
    std::sort (entries.begin(), entries.end());

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& [id, seconds] : entries)
        object->setProperty (juce::Identifier (juce::String (id)), seconds);
    return result;
}

double SuiteState::getSoundDuration (int soundId)
{
    std::lock_guard<std::mutex> lock (durationsMutex);
    auto it = soundDurations.find (soundId);
    return it == soundDurations.end() ? -1.0 : it->second;
}
} // namespace deze
