#pragma once

#include "suite/state/CatalogUpdateTexts.h"

#include <juce_core/juce_core.h>

namespace deze
{
/** What differs between the products' module-wide states: file and folder names and the
    defaults of their settings. Each plug-in module passes its own profile; the code that
    uses it is shared.
*/
struct SuiteProfile
{
    juce::String makerFolderName;         // inside the application-data and documents folders
    juce::String suiteSettingsFileName;   // shared by every product of the suite
    juce::String productSettingsFileName; // this product's own settings
    juce::String durationsFileName;       // sound-duration cache; empty: no cache file
    juce::String cacheFolderName;         // inside the maker folder
    juce::String catalogFileName;
    juce::String catalogVersionFileName;
    juce::String lastCheckFileName;
    juce::String samplesFolderName;         // documents / maker / this
    juce::String presetsFolderName;         // documents / maker / this (loop stacks, scenes, ...)
    juce::String auditionScratchFolderName; // inside the user cache folder; empty: none
    bool indexesLocalWavs = true;

    // Product settings defaults.
    juce::String defaultLoudnessMode;
    float defaultUiZoom = 1.0f;
    float minUiZoom = 0.75f;
    float maxUiZoom = 1.5f;

    // Figures the catalog opener reports when a count cannot be taken.
    int fallbackLoopCount = 0;
    int fallbackLoopPackCount = 0;

    // How long the catalog opener's probes and counts may run before they are interrupted
    // (a hostile schema can make a count arbitrarily slow while it holds the catalog lock).
    int catalogProbeBudgetMs = 3000;

    // The largest catalog database an update may unpack (a few GiB): beyond it an archive is
    // treated as a decompression bomb.
    juce::int64 maxCatalogDatabaseBytes = juce::int64 (4) << 30;

    // Catalog updates: the service's default address (the suite settings key
    // "catalogEndpoint" overrides it), the install lock file in the cache folder, and the
    // updater's texts.
    juce::String catalogEndpoint;
    juce::String catalogLockFileName;
    // Where the catalog's sounds and artwork are served from (the suite settings key
    // "mediaEndpoint" overrides it).
    juce::String mediaEndpoint;
    CatalogUpdateTexts catalogUpdateTexts;

    /** "Deze Loops". */
    static SuiteProfile loops()
    {
        SuiteProfile p;
        p.makerFolderName = "Deze Audio";
        p.suiteSettingsFileName = "settings.json";
        p.productSettingsFileName = "loops_settings.json";
        p.durationsFileName = "sound_durations.json";
        p.cacheFolderName = "Cache";
        p.catalogFileName = "catalog.db";
        p.catalogVersionFileName = "catalog_version.json";
        p.lastCheckFileName = "last_catalog_check.json";
        p.samplesFolderName = "Samples";
        p.presetsFolderName = "Loops";
        p.auditionScratchFolderName = "DazoVozova_Auditions";
        p.indexesLocalWavs = true;
        p.defaultLoudnessMode = "off";
        p.defaultUiZoom = 1.0f;
        p.fallbackLoopCount = 192189;
        p.fallbackLoopPackCount = 1517;
        p.catalogEndpoint = "https://catalog.dezeaudio.com";
        p.catalogLockFileName = "catalog.lock";
        p.mediaEndpoint = "https://media.dezeaudio.com";
        p.catalogUpdateTexts = CatalogUpdateTexts::loops();
        return p;
    }
};

/** The profile of the plug-in module this code is linked into. The foundation's default is
    "Deze Loops"; another product's module defines this function to give its own.
*/
SuiteProfile moduleSuiteProfile();

/** The user's standard folders the suite builds its paths on. On Linux: application data
    is JUCE's user application-data folder (~/.config, or XDG_CONFIG_HOME), documents is
    JUCE's user documents folder and the cache is XDG_CACHE_HOME or ~/.cache. A folder the
    system does not report is an empty File, and paths built on it stay empty.
*/
struct SuiteFolders
{
    juce::File applicationData;
    juce::File documents;
    juce::File userCache;

    static SuiteFolders fromSystem();
};
} // namespace deze
