/*
 * Puts the engine setting rows and the runtime lock rows into one object with four lists, which
 * the page reads. Static checks tie the name lists to the filter modes and the lane count, so a
 * list that falls out of step stops the build.
 */
#include "drums/engine/KitSettings.h"

#include "drums/engine/DrumVoiceUnits.h"
#include "drums/engine/KitModel.h"

#include <cmath>
#include <iterator>

namespace deze::drums
{
static_assert ((int) std::size (filterModeNames) == StereoSvf::highPass + 1, "one name per filter mode");
static_assert ((int) std::size (outputBusNames) == numLanes + 1, "the main output and one output per lane");
static_assert (triggerNoteSetting.defaultValue == 36.0, "lane 1's note");

namespace
{
// A float of the lock table as the decimal it was written as (0.95f, not 0.949999988).
double written (float value)
{
    // 0.95f widens to 0.949999988; scaled it is 949999.988, which rounds to 950000 and divides
    // back to 0.95.
    return std::round ((double) value * 1.0e6) / 1.0e6;
}
} // namespace

juce::var kitSettingsTable()
{
    juce::Array<juce::var> locks;
    for (const auto& row : pLockParams())
    {
        auto lock =
            describeEngineSetting (numberSetting (row.key, row.label, written (row.minValue), written (row.maxValue),
                                                  written (row.step), written (row.defaultValue), row.unit));
        lock.getDynamicObject()->setProperty ("lane", row.laneKey);
        locks.add (lock);
    }
    // The returned var holds a counted reference to this object, so the raw pointer is never
    // deleted by hand.
    auto* table = new juce::DynamicObject();
    table->setProperty ("lane", describeEngineSettings (laneSettings));
    table->setProperty ("step", describeEngineSettings (stepSettings));
    table->setProperty ("master", describeEngineSettings (masterSettings));
    table->setProperty ("locks", locks);
    return juce::var (table);
}
} // namespace deze::drums
