#include "ambience/engine/ZevirEngineSettings.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/SettingKeys.h"
#include "ambience/plugin/ZevirParameters.h"

#include <vector>

using namespace deze::ambience;
using namespace deze::ambience::setting_keys;

//==============================================================================
void DezeZevirAudioProcessor::applyMasterParams (const juce::var& object, bool onlyIfChanged)
{
    const auto* properties = object.getDynamicObject();
    if (properties == nullptr)
        return;
    // A value that is not a finite number is refused: the setting keeps what it holds (the
    // bridge refuses such a value for the host parameters set as they come).
    const auto finiteKey = [properties] (const char* key) -> const juce::var*
    {
        const auto* value = findKey (*properties, key);
        return value != nullptr && isFiniteSetting (*value) ? value : nullptr;
    };

    // The master host parameters; the bridge clamps each into its range.
    for (const auto* id : {"morphX", "morphY", "motionSpeed", "masterFilterTilt"})
        if (const auto* value = finiteKey (id))
            setHostParameter (id, (float) (double) *value, onlyIfChanged);
    if (const auto* freeze = finiteKey ("globalFreeze"))
        setHostParameter ("globalFreeze", (bool) *freeze ? 1.0f : 0.0f, onlyIfChanged);
    for (const auto* id : {"shimmerMix", "tapeAge", "stereoWidth"})
        if (const auto* value = finiteKey (id))
            setHostParameter (id, (float) (double) *value, onlyIfChanged);
    if (const auto* volume = finiteKey ("masterVolume"))
        setHostParameter ("masterVolume", numberIn (*volume, 0.0, 1.4), onlyIfChanged);

    if (const auto* v = finiteKey ("scenePlaying"))
        scenePlaying = (bool) *v;
    if (const auto* v = finiteKey ("syncToHost"))
        syncToHost = (bool) *v;
    if (const auto* v = finiteKey ("midiGateMode"))
        midiGateMode = (bool) *v;
    if (const auto* v = finiteKey ("morphMacroCoupling"))
        morphMacroCoupling = (bool) *v;
    if (const auto* v = finiteKey ("orbitShape"))
        orbitShape = integerIn (*v, (int) orbitShapeSetting.minimum, (int) orbitShapeSetting.maximum);
    if (const auto* v = finiteKey ("orbitBars"))
        orbitBars = juce::jlimit (0.25, 32.0, numberOf (*v));
    if (const auto* v = finiteKey ("reverbMode"))
        reverbMode = integerIn (*v, 0, 5);
    if (const auto* v = finiteKey ("visualLatencyMs"))
        visualLatencyMs = integerIn (*v, 0, 250);
    if (const auto* v = finiteKey ("bpm"))
        bpm = juce::jlimit (30.0, 300.0, numberOf (*v));

    if (const auto* v = finiteKey ("luftsMode"))
    {
        luftsMode = loudnessModeFromSetting (v->toString());
        // Loaded or not, every layer follows the new target at once.
        for (auto& layer : layers)
            layer.loudnessGain = loudnessNormalisationGain (layer.loudnessLufs);
    }
}

void DezeZevirAudioProcessor::setCustomOrbitPath (const juce::var& points)
{
    // Built before the lock: the audio thread is kept out only for the swap.
    std::vector<OrbitPoint> path;
    if (const auto* elements = points.getArray())
    {
        path.reserve (juce::jmin ((size_t) elements->size(), maxOrbitPathPoints));
        for (const auto& element : *elements)
        {
            if (path.size() >= maxOrbitPathPoints)
                break;
            if (const auto* point = element.getDynamicObject())
            {
                const auto* x = findKey (*point, "x");
                const auto* y = findKey (*point, "y");
                path.push_back (
                    {x != nullptr ? numberIn (*x, 0.0, 1.0) : 0.0f, y != nullptr ? numberIn (*y, 0.0, 1.0) : 0.0f});
            }
            else if (const auto* pair = element.getArray(); pair != nullptr && pair->size() >= 2)
            {
                path.push_back (
                    {numberIn (pair->getReference (0), 0.0, 1.0), numberIn (pair->getReference (1), 0.0, 1.0)});
            }
        }
    }

    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        customOrbitPath.swap (path);
        if (customOrbitPath.size() >= 2)
            orbitShape = customOrbitShape;
    }
    // `path` now holds the old points and frees them here, outside the lock.
}
