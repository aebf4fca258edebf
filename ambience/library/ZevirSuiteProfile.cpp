#include "ambience/library/ZevirCatalog.h"

namespace deze
{
SuiteProfile SuiteProfile::zevir()
{
    SuiteProfile p;
    p.makerFolderName = "Deze Audio";
    p.suiteSettingsFileName = "settings.json";
    p.productSettingsFileName = "zevir_settings.json";
    p.durationsFileName = {}; // no sound-duration cache
    p.cacheFolderName = "Cache";
    p.catalogFileName = "catalog.db";
    p.catalogVersionFileName = "catalog_version.json";
    p.lastCheckFileName = "last_catalog_check.json";
    p.samplesFolderName = "Samples";
    p.presetsFolderName = "Zevir"; // scenes and stems
    p.auditionScratchFolderName = {};
    p.indexesLocalWavs = true;

    auto& settings = p.productSettings;
    settings.keys = {ProductSettingKey::luftsMode, ProductSettingKey::swapSoundStyle, ProductSettingKey::uiZoom,
                     ProductSettingKey::stemDurationSec, ProductSettingKey::visualLatencyMs};
    settings.productKeysInSuiteFile = false;
    settings.defaultLoudnessMode = "-14";
    settings.defaultUiZoom = 1.0f;
    settings.minUiZoom = 0.5f;
    settings.maxUiZoom = 2.0f;
    settings.defaultSwapSoundStyle = "long_mix";
    settings.stemDurationsSec = {8, 16, 30};
    settings.defaultStemDurationSec = 16;
    settings.defaultVisualLatencyMs = 80;
    settings.minVisualLatencyMs = 0;
    settings.maxVisualLatencyMs = 250;

    p.fallbackSoundCount = 421586;
    p.fallbackPackCount = 313;
    p.fallbackProductSoundCount = 109764;
    p.catalogCacheKiB = 16384;
    p.countCatalog = &ambience::countZevirCatalog;

    p.catalogEndpoint = "https://catalog.dezeaudio.com";
    p.catalogLockFileName = "catalog.lock";
    p.mediaEndpoint = "https://media.dezeaudio.com";
    p.catalogUpdateTexts = CatalogUpdateTexts::zevir();
    // Its own staging names, so an update of another product in the same cache folder never
    // meets its files; no archive-size step and no status of its own for the unpacking.
    p.catalogUpdateSteps.partFileName = "catalog_zevir.db.gz.part";
    p.catalogUpdateSteps.tmpFileName = "catalog_zevir.db.tmp";
    p.catalogUpdateSteps.refusesSmallArchive = false;
    p.catalogUpdateSteps.reportsDecompression = false;
    return p;
}
} // namespace deze
