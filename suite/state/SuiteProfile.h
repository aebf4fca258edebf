#pragma once

#include "suite/state/CatalogUpdateTexts.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

struct sqlite3;

namespace deze
{
class SuiteState;

/** A key of a product's own settings file. */
enum class ProductSettingKey
{
    luftsMode,        // text, kept as it is
    swapSoundStyle,   // text; only a non-empty text replaces the value
    uiZoom,           // number, clamped to the zoom range
    stemDurationSec,  // integer, one of the allowed stem lengths, else the default
    visualLatencyMs,  // integer, clamped to the latency range
    pitchBendRange,   // integer, snapped down to one of the allowed ranges
    exportFxProcessed // boolean, kept as it is
};

/** How a product's own settings file is read and written, and the defaults of its values.
    The file is always written whole, with exactly `keys` in that order.
*/
struct ProductSettingsRules
{
    std::vector<ProductSettingKey> keys{ProductSettingKey::luftsMode, ProductSettingKey::uiZoom};

    // Earlier versions kept the product keys in the suite file: read them there first (the
    // product file wins).
    bool productKeysInSuiteFile = true;

    juce::String defaultLoudnessMode = "off";
    float defaultUiZoom = 1.0f;
    float minUiZoom = 0.75f;
    float maxUiZoom = 1.5f;
    juce::String defaultSwapSoundStyle;
    std::vector<int> stemDurationsSec;
    int defaultStemDurationSec = 0;
    int defaultVisualLatencyMs = 0;
    int minVisualLatencyMs = 0;
    int maxVisualLatencyMs = 0;
    // Pitch-bend ranges in semitones, ascending: a value takes the largest range not above
    // it, and a value below them all the smallest.
    std::vector<int> pitchBendRanges;
    int defaultPitchBendRange = 0;
    // WAV files in the old default samples folder move to whichever samples folder is set
    // (otherwise only when the default replaces the setting).
    bool oldWavsFollowSamplesFolder = false;
    bool defaultExportFxProcessed = true;

    // Whether the WAV files of the old default samples folder move to the new default when
    // the setting is replaced (products that never kept files there leave them alone).
    bool movesOldDefaultSamples = true;
};

/** A product's probes and counts of a freshly opened catalog connection. The opener has
    opened the file read-only, set its pragmas and read the local version document
    (`versionInfo`: the parsed "catalog_version.json", or a void var); the step fills the
    state's schema flags and counts. Called with the state's `catalogMutex` held, under the
    opener's time budget (a statement may come back interrupted).
*/
using CatalogCountingStep = void (*) (SuiteState& state, sqlite3* db, const juce::var& versionInfo);

/** "Deze Loops": the `loop_count` column of packs, the loop and loop-pack counts. */
void countLoopCatalog (SuiteState& state, sqlite3* db, const juce::var& versionInfo);
/** The steps of a catalog update that differ between products: where the archive and the
    unpacked database are staged in the cache folder (beside the catalog), whether an archive
    under 1 MiB is refused before it is unpacked, and whether the unpacking has a status text
    and progress of its own (otherwise both keep their last download values).
*/
struct CatalogUpdateSteps
{
    // A profile that names no staging files of its own stages under the foundation's names.
    juce::String partFileName{"catalog.db.gz.part"}; // the archive while it downloads
    juce::String tmpFileName{"catalog.db.tmp"};      // the unpacked database before it is checked and moved into place
    bool refusesSmallArchive = true;
    bool reportsDecompression = true;
};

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

    // The product settings file: its keys, their rules and defaults.
    ProductSettingsRules productSettings;

    // Figures the catalog opener reports when a count cannot be taken.
    int fallbackLoopCount = 0;
    int fallbackLoopPackCount = 0;
    int fallbackSoundCount = 0;        // all sounds of the catalog
    int fallbackPackCount = 0;         // all packs of the catalog
    int fallbackProductSoundCount = 0; // this product's sounds, before the first count

    // The catalog opener's page cache (kibibytes) and its product counting step.
    int catalogCacheKiB = 65536;
    CatalogCountingStep countCatalog = nullptr;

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
    // The maker's web site, where a pack's page lies (the suite settings key
    // "webSiteEndpoint" overrides it).
    juce::String webSiteEndpoint{"https://dezeaudio.com"};
    CatalogUpdateTexts catalogUpdateTexts;
    CatalogUpdateSteps catalogUpdateSteps;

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
        p.productSettings.defaultLoudnessMode = "off";
        p.productSettings.defaultUiZoom = 1.0f;
        p.fallbackLoopCount = 192189;
        p.fallbackLoopPackCount = 1517;
        p.countCatalog = &countLoopCatalog;
        p.catalogEndpoint = "https://catalog.dezeaudio.com";
        p.catalogLockFileName = "catalog.lock";
        p.mediaEndpoint = "https://media.dezeaudio.com";
        p.catalogUpdateTexts = CatalogUpdateTexts::loops();
        p.catalogUpdateSteps.partFileName = "catalog.db.gz.part";
        p.catalogUpdateSteps.tmpFileName = "catalog.db.tmp";
        p.catalogUpdateSteps.refusesSmallArchive = true;
        p.catalogUpdateSteps.reportsDecompression = true;
        return p;
    }

    /** "Deze Zevir". Defined by the ambience library (`deze_ambience_library`), which holds
        its catalog counting step and its sound filters: a module that uses this profile
        links that library.
    */
    static SuiteProfile zevir();

    /** "Deze Sampler". Defined by the sampler library (`deze_sampler_library`) beside its
        catalog counting step and its tonal one-shot condition: a module that uses this
        profile links that library.
    */
    static SuiteProfile sampler();

    // The packs holding this product's sounds: the figure before the first count, and the
    // one that stands in when no count finds any.
    int fallbackProductPackCount = 0;
    int uncountedProductPackCount = 0;
    /** "Deze Drums". Defined by the drums library (`deze_drums_library`), which holds its
        catalog counting step and its role function: a module that uses this profile links
        that library.
    */
    static SuiteProfile drums();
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
