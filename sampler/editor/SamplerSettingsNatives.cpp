#include "sampler/editor/SamplerSettingsNatives.h"
#include "sampler/editor/SamplerDownloadNatives.h"

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/state/SuiteState.h"

namespace deze::sampler
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
} // namespace

void writeSamplerSettings (SuiteState& state, const juce::var& object)
{
    const auto* request = object.isArray() ? nullptr : object.getDynamicObject();
    if (request == nullptr)
        return;

    std::lock_guard<std::mutex> lock (state.settingsMutex);
    auto& settings = state.settings;
    if (request->hasProperty ("autoUpdateCatalog"))
        settings.autoUpdateCatalog = static_cast<bool> (request->getProperty ("autoUpdateCatalog"));
    settings.takeProductKeys (*request);
    settings.save (state.settingsFile, state.productSettingsFile);
}

juce::var samplerSettingsObject (SuiteState& state, bool withFolderStats)
{
    const auto settings = state.getSettingsSnapshot();

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("samplesDirectory", settings.samplesDirectory);
    object->setProperty ("presetsDirectory", state.getPresetsDirectory().getFullPathName());
    object->setProperty ("autoUpdateCatalog", settings.autoUpdateCatalog);
    object->setProperty ("luftsMode", settings.luftsMode);
    object->setProperty ("uiZoom", (double) settings.uiZoom);
    object->setProperty ("visualLatencyMs", settings.visualLatencyMs);
    object->setProperty ("pitchBendRange", settings.pitchBendRange);
    if (withFolderStats)
    {
        const auto stats = state.samplesFolderStats (patchCopiesFolder);
        object->setProperty ("sampleFileCount", stats.count);
        object->setProperty ("sampleTotalBytes", stats.totalBytes);
    }
    return result;
}

platform::BridgeOptions withSamplerSettingsNatives (const platform::BridgeOptions& options,
                                                    const SamplerSettingsNativeContext& context)
{
    auto* state = &context.state;
    auto* processor = &context.processor;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    return withSelectSamplesDirectoryNative (options, {context.state, context.editor, context.chooser})
        .withNativeFunction ("getPluginSettings",
                             [state, processor, editor] (const Args&, Completion done)
                             {
                                 if (editor != nullptr)
                                     replyWithSamplesFolderStats (processor->getWorkers(), *editor, *state,
                                                                  samplerSettingsObject (*state, false),
                                                                  std::move (done), patchCopiesFolder);
                             })
        .withNativeFunction ("setPluginSettings",
                             [state, processor] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty() && args.getReference (0).isObject())
                                 {
                                     writeSamplerSettings (*state, args.getReference (0));
                                     processor->applySynthParams (args.getReference (0), false);
                                 }
                                 done (true);
                             });
}
} // namespace deze::sampler
