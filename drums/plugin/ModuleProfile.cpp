#include "suite/state/SuiteProfile.h"

// The suite state, settings files and diagnostic log of this module are those of "Deze Drums".
deze::SuiteProfile deze::moduleSuiteProfile()
{
    SuiteProfile p = SuiteProfile::loops();
    p.productSettingsFileName = "vodo_dere_settings.json";
    p.durationsFileName = {};
    p.presetsFolderName = "Kits";
    p.auditionScratchFolderName = {};
    auto& settings = p.productSettings;
    settings.keys = {ProductSettingKey::luftsMode, ProductSettingKey::uiZoom, ProductSettingKey::visualLatencyMs};
    settings.productKeysInSuiteFile = false;
    settings.defaultLoudnessMode = "-14";
    settings.defaultVisualLatencyMs = 95;
    settings.minVisualLatencyMs = 0;
    settings.maxVisualLatencyMs = 250;
    p.countCatalog = nullptr;
    return p;
}
