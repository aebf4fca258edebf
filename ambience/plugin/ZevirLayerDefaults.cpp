/*
 * Builds the starting state of a layer from a table with one row per role, and seeds the engines
 * and effect units the layer holds. The start-value routine goes from general to particular:
 * values shared by the four layers first, then the table row, then the few settings that belong to
 * a single role, so a later step can overwrite an earlier one. Preparing units and resetting
 * engines are each written once as a template, and thin overloads apply them to both live and
 * render layers, which therefore get the same seeds for the same index.
 */
#include "ambience/plugin/ZevirLayerDefaults.h"

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
namespace
{
// One row per layer, looked up by clamped index. The resonatorQ and waveDepth columns repeat the
// ResoQ and ResoWave defaults of the host parameter template (3.2 and 0.2 for layer A), so a
// change here needs the same change there.
struct RoleValues
{
    const char* role;
    std::int32_t engineMode;
    float hpfHz, lpfHz, resonatorQ, waveDepth, trimStart, trimEnd;
};

// Layers A..D: drone and nature on the sample player, foley and riser on the scatter engine.
constexpr RoleValues roleValues[4] = {
    {"drone", 0, 28.0f, 6500.0f, 3.2f, 0.2f, 0.08f, 0.92f},
    {"nature", 0, 110.0f, 16500.0f, 2.6f, 0.14f, 0.08f, 0.92f},
    {"foley", 2, 160.0f, 17500.0f, 2.4f, 0.1f, 0.0f, 1.0f},
    {"riser", 2, 65.0f, 19000.0f, 2.8f, 0.18f, 0.0f, 1.0f},
};

// The drone's resonator levels: full in the low and middle bands, falling towards the top.
constexpr std::array<float, numResonators> droneLevels{0.82f, 0.86f, 0.84f, 0.78f, 0.74f, 0.72f, 0.76f, 0.82f,
                                                       0.78f, 0.72f, 0.68f, 0.74f, 0.80f, 0.76f, 0.70f, 0.66f,
                                                       0.62f, 0.58f, 0.54f, 0.48f, 0.42f, 0.36f, 0.28f, 0.20f};

// Only the first value differs between the four bands; applyLayerStartValues gives them the same
// remaining settings.
constexpr float startBandFrequencies[numFilterBands] = {180.0f, 520.0f, 1450.0f, 3800.0f};
} // namespace

juce::String layerRoleName (int layerIndex)
{
    return roleValues[std::clamp (layerIndex, 0, 3)].role;
}

void applyLayerStartValues (ZevirLayer& layer, int layerIndex)
{
    // Clamped once and used for the table, the switch and both seeds, so an index of 7 gives a
    // complete riser layer rather than a mixture.
    const int index = std::clamp (layerIndex, 0, 3);
    const auto& values = roleValues[index];

    layer.role = values.role;
    resetLayerEngines (layer, index);

    for (int band = 0; band < numFilterBands; ++band)
        layer.filterBands[(size_t) band] = FilterBand{startBandFrequencies[band], 0.0f, 2.2f, true};
    // A flat level for every resonator; layer A replaces it with droneLevels in the switch below,
    // so this fill has to come first.
    layer.resonatorLevels.fill (0.75f);
    layer.flipGhostLevels.fill (0.0f);

    layer.fxOrder = defaultFxOrder;
    layer.selectedFxSlot = 0;
    layer.fractureParams = FractureParams{};
    layer.corrodeParams = CorrodeParams{};
    layer.vortexParams = VortexParams{};
    layer.gravityParams = GravityParams{};
    layer.voidParams = VoidParams{};

    layer.engineMode = values.engineMode;
    layer.hpfHz = values.hpfHz;
    layer.lpfHz = values.lpfHz;
    layer.resonatorQ = values.resonatorQ;
    layer.waveDepth = values.waveDepth;
    layer.trimStart = values.trimStart;
    layer.trimEnd = values.trimEnd;

    // Nature (index 1) has no case and keeps what the layer was constructed with. The foley
    // scatter values match the layer C defaults of the parameter template, for example 0.7 to 2.9
    // seconds.
    switch (index)
    {
        case 0:
            layer.midiPitchTrack = true;
            layer.curvePreset = 0;
            layer.resonatorLevels = droneLevels;
            break;
        case 2:
            layer.barSyncMode = 0;
            layer.scatterMinSec = 0.7f;
            layer.scatterMaxSec = 2.9f;
            layer.scatterPitchSt = 2.5f;
            layer.scatterPanWidth = 0.72f;
            break;
        case 3:
            layer.barSyncMode = 2;
            break;
        default:
            break;
    }

    // Clears the resonator's state too.
    prepareLayerUnits (layer, index, 44100.0);
}

namespace
{
// The live layers and the stem render's copies seed their units and engines alike.
template <typename Layer> void prepareUnits (Layer& layer, int layerIndex, double sampleRate)
{
    // Each unit sizes its own lines and seeds its own generator; the delay units allocate.
    layer.resonatorFx.reset();
    layer.fractureFx.prepare (sampleRate, layerIndex);
    layer.corrodeFx.prepare (sampleRate, layerIndex);
    layer.vortexFx.prepare (sampleRate);
    layer.gravityFx.prepare (sampleRate);
    layer.voidFx.prepare (sampleRate);
}

// Works on any layer type that has granular and scatter members. Adding one to the index gives
// layers A to D the seeds 1 to 4, so layer A does not pass zero.
template <typename Layer> void resetEngines (Layer& layer, int layerIndex) noexcept
{
    layer.granular.reset (layerIndex + 1);
    layer.scatter.reset (layerIndex + 1);
}
} // namespace

void prepareLayerUnits (ZevirLayer& layer, int layerIndex, double sampleRate)
{
    prepareUnits (layer, layerIndex, sampleRate);
}

void prepareLayerUnits (ZevirRenderLayer& layer, int layerIndex, double sampleRate)
{
    prepareUnits (layer, layerIndex, sampleRate);
}

void resetLayerEngines (ZevirLayer& layer, int layerIndex) noexcept
{
    resetEngines (layer, layerIndex);
}

void resetLayerEngines (ZevirRenderLayer& layer, int layerIndex) noexcept
{
    resetEngines (layer, layerIndex);
}
} // namespace deze::ambience
