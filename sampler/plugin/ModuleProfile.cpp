#include "suite/state/SuiteProfile.h"

// The suite state, settings files and diagnostic log of this module are those of "Deze Sampler".
deze::SuiteProfile deze::moduleSuiteProfile()
{
    SuiteProfile p;
    p.makerFolderName = "Deze Audio";
    p.suiteSettingsFileName = "settings.json";
    p.productSettingsFileName = "sampler_settings.json";
    p.durationsFileName = {};
    p.cacheFolderName = "Cache";
    p.catalogFileName = "catalog.db";
    p.catalogVersionFileName = "catalog_version.json";
    p.lastCheckFileName = "last_catalog_check.json";
    p.samplesFolderName = "Samples";
    p.presetsFolderName = "Sampler";

    auto& settings = p.productSettings;
    settings.keys = {ProductSettingKey::luftsMode, ProductSettingKey::uiZoom, ProductSettingKey::visualLatencyMs};
    settings.productKeysInSuiteFile = false;
    settings.defaultLoudnessMode = "-14";
    settings.minUiZoom = 0.5f;
    settings.maxUiZoom = 2.0f;
    settings.defaultVisualLatencyMs = 80;
    settings.maxVisualLatencyMs = 250;
    return p;
}
