#include "drums/library/DrumCatalog.h"

namespace deze
{
SuiteProfile SuiteProfile::drums()
{
    SuiteProfile p;
    p.makerFolderName = "Deze Audio";
    p.suiteSettingsFileName = "settings.json";
    p.productSettingsFileName = "vodo_dere_settings.json";
    p.durationsFileName = {}; // no sound-duration cache
    p.cacheFolderName = "Cache";
    p.catalogFileName = "catalog.db";
    p.catalogVersionFileName = "catalog_version.json";
    p.lastCheckFileName = "last_catalog_check.json";
    p.samplesFolderName = "Samples";
    p.presetsFolderName = "Kits"; // user kit files
    p.auditionScratchFolderName = {};
    p.indexesLocalWavs = false;

    auto& settings = p.productSettings;
    settings.keys = {ProductSettingKey::luftsMode, ProductSettingKey::uiZoom, ProductSettingKey::exportFxProcessed,
                     ProductSettingKey::visualLatencyMs};
    settings.productKeysInSuiteFile = false;
    settings.defaultLoudnessMode = "-14";
    settings.defaultUiZoom = 1.0f;
    settings.minUiZoom = 0.5f;
    settings.maxUiZoom = 2.0f;
    settings.defaultExportFxProcessed = true;
    settings.defaultVisualLatencyMs = 95;
    settings.minVisualLatencyMs = 0;
    settings.maxVisualLatencyMs = 250;
    settings.movesOldDefaultSamples = false; // the folder setting changes, the files stay

    p.fallbackSoundCount = 420968;
    p.fallbackPackCount = 0;
    p.fallbackProductSoundCount = 67898; // drum one-shots shown before the first count
    p.catalogCacheKiB = 65536;
    p.countCatalog = &drums::countDrumCatalog;

    p.catalogEndpoint = "https://catalog.dezeaudio.com";
    p.catalogLockFileName = "catalog.lock";
    p.mediaEndpoint = "https://media.dezeaudio.com";
    p.webSiteEndpoint = "https://dezeaudio.com";

    // The wording of "Deze Zevir"; an archive that arrives cut short or damaged is reported
    // as the invalid database it would unpack to.
    p.catalogUpdateTexts = CatalogUpdateTexts::zevir();
    p.catalogUpdateTexts.archiveIncomplete = p.catalogUpdateTexts.databaseInvalid;
    p.catalogUpdateTexts.archiveCorrupt = p.catalogUpdateTexts.databaseInvalid;

    // Its own staging names, so an update of another product in the same cache folder never
    // meets its files; no archive-size step and no status of its own for the unpacking.
    p.catalogUpdateSteps.partFileName = "catalog_kits.db.gz.part";
    p.catalogUpdateSteps.tmpFileName = "catalog_kits.db.tmp";
    p.catalogUpdateSteps.refusesSmallArchive = false;
    p.catalogUpdateSteps.reportsDecompression = false;
    return p;
}
} // namespace deze
