#include "sampler/library/SamplerCatalog.h"

namespace deze
{
namespace
{
// The sampler's wording of the updater: its own texts for the check, the download and the
// unreachable service; the failures and the finished install read as those of "Deze Zevir".
CatalogUpdateTexts samplerUpdateTexts()
{
    auto t = CatalogUpdateTexts::zevir();
    t.checking = "Checking shared catalog version...";
    t.versionUnavailable = "Could not check remote catalog version";
    t.downloading = "Downloading shared catalog ({mb} MB)...";
    // A damaged archive shows up as an unusable database.
    t.archiveCorrupt = "Decompressed database invalid";
    return t;
}
} // namespace

SuiteProfile SuiteProfile::sampler()
{
    SuiteProfile p;
    p.makerFolderName = "Deze Audio";
    p.suiteSettingsFileName = "settings.json";
    p.productSettingsFileName = "sampler_settings.json";
    p.durationsFileName = {}; // no sound-duration cache
    p.cacheFolderName = "Cache";
    p.catalogFileName = "catalog.db";
    p.catalogVersionFileName = "catalog_version.json";
    p.lastCheckFileName = "last_catalog_check.json";
    p.samplesFolderName = "Samples";
    p.presetsFolderName = "Sampler"; // user patches
    p.auditionScratchFolderName = {};
    p.indexesLocalWavs = false;

    auto& settings = p.productSettings;
    settings.keys = {ProductSettingKey::luftsMode, ProductSettingKey::uiZoom, ProductSettingKey::visualLatencyMs,
                     ProductSettingKey::pitchBendRange};
    settings.productKeysInSuiteFile = false;
    settings.defaultLoudnessMode = "-14";
    settings.defaultUiZoom = 1.0f;
    settings.minUiZoom = 0.5f;
    settings.maxUiZoom = 2.0f;
    settings.defaultVisualLatencyMs = 80;
    settings.minVisualLatencyMs = 0;
    settings.maxVisualLatencyMs = 250;
    settings.pitchBendRanges = {2, 12};
    settings.defaultPitchBendRange = 2;
    settings.oldWavsFollowSamplesFolder = true;

    p.fallbackSoundCount = 421586;
    p.fallbackProductSoundCount = 39440; // tonal one-shots before the first count
    p.fallbackProductPackCount = 695;
    p.uncountedProductPackCount = 600;
    p.catalogCacheKiB = 16000;
    p.countCatalog = &sampler::countSamplerCatalog;

    p.catalogEndpoint = "https://catalog.dezeaudio.com";
    p.catalogLockFileName = "catalog.lock";
    p.mediaEndpoint = "https://media.dezeaudio.com";
    p.catalogUpdateTexts = samplerUpdateTexts();
    // Its own staging names, so an update of another product in the same cache folder never
    // meets its files; no archive-size step and no status of its own for the unpacking.
    p.catalogUpdateSteps.partFileName = "catalog_sampler.db.gz.part";
    p.catalogUpdateSteps.tmpFileName = "catalog_sampler.db.tmp";
    p.catalogUpdateSteps.refusesSmallArchive = false;
    p.catalogUpdateSteps.reportsDecompression = false;
    return p;
}
} // namespace deze
