/*
 * Gathers the layer and master setting rows into one object, which the returned var keeps alive by
 * reference counting.
 */
#include "ambience/engine/ZevirEngineSettings.h"

namespace deze::ambience
{
juce::var zevirSettingsTable()
{
    auto* table = new juce::DynamicObject();
    table->setProperty ("layer", describeEngineSettings (zevirLayerSettings));
    table->setProperty ("master", describeEngineSettings (zevirMasterSettings));
    return juce::var (table);
}
} // namespace deze::ambience
