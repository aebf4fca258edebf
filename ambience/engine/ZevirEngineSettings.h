#pragma once

// The engine settings of "Deze Zevir" that no host parameter carries and the page shows as
// lists: a layer's engine and the master's orbit figure. The setters clamp each value by
// its row here, the layer voice and the orbit decode the values in this order, and the page
// builds its lists from the same rows ("getEngineSettingsTable").

#include "ambience/engine/MorphOrbit.h"
#include "suite/plugin/EngineSettings.h"

#include <iterator>

namespace deze::ambience
{
// The layer voice's engines by `engineMode`: 0 the sample player, 1 the granular engine,
// 2 the scatter engine.
inline constexpr const char* engineModeNames[] = {"Player", "Grains", "Scatter"};
// The orbit figures by `orbitShape`: 0 leaves the morph point where it is put, 1..5 the fixed
// figures, 6 the drawn path.
inline constexpr const char* orbitShapeNames[] = {"Still",   "Orbit 1", "Orbit 2",   "Orbit 3",
                                                  "Orbit 4", "Orbit 5", "Drawn path"};
static_assert ((int) std::size (orbitShapeNames) == customOrbitShape + 1,
               "one name per orbit figure, the drawn path last");

inline constexpr EngineSetting engineModeSetting = choiceSetting ("engineMode", "Engine", engineModeNames);
inline constexpr EngineSetting orbitShapeSetting = choiceSetting ("orbitShape", "Orbit", orbitShapeNames);

inline constexpr EngineSetting zevirLayerSettings[] = {engineModeSetting};
inline constexpr EngineSetting zevirMasterSettings[] = {orbitShapeSetting};

/** The table as the page reads it: {"layer": [...], "master": [...]}, each list the rows of
    describeEngineSetting in the order above. */
juce::var zevirSettingsTable();
} // namespace deze::ambience
