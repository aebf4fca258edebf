#include "ambience/editor/ZevirSettingsNatives.h"

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

const juce::var* keyOf (juce::DynamicObject& object, const char* key)
{
    return object.hasProperty (key) ? object.getProperties().getVarPointer (key) : nullptr;
}

bool isNumber (const juce::var& value)
{
    return (value.isInt() || value.isInt64() || value.isDouble()) && std::isfinite ((double) value);
}
} // namespace

void writePluginSettings (SuiteState& state, const juce::var& object)
{
    auto* request = object.getDynamicObject();
    if (request == nullptr)
        return;

    std::lock_guard<std::mutex> lock (state.settingsMutex);
    auto& settings = state.settings;
    const auto& rules = settings.rules;

    if (const auto* value = keyOf (*request, "autoUpdateCatalog"))
        settings.autoUpdateCatalog = static_cast<bool> (*value);
    if (const auto* value = keyOf (*request, "luftsMode"))
        settings.luftsMode = value->toString();
    if (const auto* value = keyOf (*request, "swapSoundStyle"))
        if (value->toString().isNotEmpty())
            settings.swapSoundStyle = value->toString();
    if (const auto* value = keyOf (*request, "uiZoom"))
        settings.uiZoom = isNumber (*value) ? juce::jlimit (rules.minUiZoom, rules.maxUiZoom, (float) (double) *value)
                                            : rules.minUiZoom;
    if (const auto* value = keyOf (*request, "stemDurationSec"))
    {
        const int seconds = varToInt (*value);
        if (std::find (rules.stemDurationsSec.begin(), rules.stemDurationsSec.end(), seconds) !=
            rules.stemDurationsSec.end())
            settings.stemDurationSec = seconds;
    }
    if (const auto* value = keyOf (*request, "visualLatencyMs"))
        settings.visualLatencyMs = juce::jlimit (rules.minVisualLatencyMs, rules.maxVisualLatencyMs, varToInt (*value));

    settings.save (state.settingsFile, state.productSettingsFile);
}

juce::var zevirSettingsObject (SuiteState& state, bool withFolderStats)
{
    const auto settings = state.getSettingsSnapshot();

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("samplesDirectory", settings.samplesDirectory);
    object->setProperty ("zevirDirectory", state.getPresetsDirectory().getFullPathName());
    object->setProperty ("autoUpdateCatalog", settings.autoUpdateCatalog);
    object->setProperty ("luftsMode", settings.luftsMode);
    object->setProperty ("swapSoundStyle", settings.swapSoundStyle);
    object->setProperty ("uiZoom", (double) settings.uiZoom);
    object->setProperty ("stemDurationSec", settings.stemDurationSec);
    object->setProperty ("visualLatencyMs", settings.visualLatencyMs);
    if (withFolderStats)
    {
        const auto stats = state.samplesFolderStats();
        object->setProperty ("sampleFileCount", stats.count);
        object->setProperty ("sampleTotalBytes", stats.totalBytes);
    }
    return result;
}

platform::BridgeOptions withZevirSettingsNatives (const platform::BridgeOptions& options,
                                                  const ZevirSettingsNativeContext& context)
{
    auto* state = &context.state;
    auto* processor = &context.processor;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    return withSelectSamplesDirectoryNative (options, {context.state, context.editor, context.chooser})
        .withNativeFunction ("getPluginSettings",
                             [state, processor, editor] (const Args&, Completion done)
                             {
                                 if (editor != nullptr)
                                     replyWithSamplesFolderStats (processor->workers, *editor, *state,
                                                                  zevirSettingsObject (*state, false),
                                                                  std::move (done));
                             })
        .withNativeFunction ("setPluginSettings",
                             [state, processor] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty() && args.getReference (0).isObject())
                                 {
                                     writePluginSettings (*state, args.getReference (0));
                                     processor->applyMasterParams (args.getReference (0), false);
                                 }
                                 done (true);
                             });
}
} // namespace deze::ambience
