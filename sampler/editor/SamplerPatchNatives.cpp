#include "sampler/editor/SamplerPatchNatives.h"

#include "sampler/library/LocalPatchLibrary.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"
#include "suite/state/UserPresetFiles.h"

namespace deze::sampler
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
namespace patches = LocalPatchLibrary;

juce::File presetsFolder()
{
    return SuiteState::instance().getPresetsDirectory();
}

juce::String textOf (const juce::var& value)
{
    return UserPresetFiles::textForm (value);
}

juce::var saveLocalPatch (DezeSamplerAudioProcessor& processor, const Args& args)
{
    if (args.isEmpty() || UserPresetFiles::objectOf (args.getReference (0)) == nullptr)
        return false;
    const auto& request = args.getReference (0);
    const auto name = textOf (request.getProperty ("name", {}));
    const auto category = textOf (request.getProperty ("category", {}));

    auto patch = processor.buildPresetJson (name, category, false);
    patches::addPatchSaveKeys (patch, request, juce::Time::getCurrentTime());
    const auto text = JsonFile::toJsonLine (patch);
    const auto written = patches::writePatchFile (presetsFolder(), name, text);

    auto* reply = new juce::DynamicObject();
    juce::var result (reply);
    // The write's own result: a file of the name left from before does not make a failed
    // save look done.
    reply->setProperty ("ok", written.ok);
    reply->setProperty ("fileName", written.file.getFileName());
    reply->setProperty ("filePath", written.file.getFullPathName());
    reply->setProperty ("patchJson", text);
    return result;
}

juce::var loadLocalPatch (DezeSamplerAudioProcessor& processor, const Args& args)
{
    if (args.isEmpty())
        return {};
    const auto text = patches::readPatchFileText (presetsFolder(), textOf (args.getReference (0)));
    if (text.isEmpty())
        return {};
    juce::var value;
    if (!TextGuards::parseJson (text, value).wasOk())
        return {};
    if (UserPresetFiles::objectOf (value) != nullptr)
        processor.applyPatchObject (value);
    return value;
}

juce::var deleteLocalPatch (const Args& args)
{
    juce::String target;
    if (!args.isEmpty())
    {
        const auto& first = args.getReference (0);
        if (const auto* object = UserPresetFiles::objectOf (first))
            target = textOf (object->getProperty (object->hasProperty ("fileName") ? "fileName" : "filePath"));
        else
            target = textOf (first);
    }
    auto* reply = new juce::DynamicObject();
    juce::var result (reply);
    reply->setProperty ("ok", patches::deletePatchFile (presetsFolder(), target));
    return result;
}
} // namespace

platform::BridgeOptions withSamplerPatchNatives (const platform::BridgeOptions& options,
                                                 DezeSamplerAudioProcessor& processor)
{
    auto* p = &processor;
    return options
        .withNativeFunction ("listLocalPatches",
                             [] (const Args&, Completion done) { done (patches::listPatchFiles (presetsFolder())); })
        .withNativeFunction ("saveLocalPatch",
                             [p] (const Args& args, Completion done) { done (saveLocalPatch (*p, args)); })
        .withNativeFunction ("loadLocalPatch",
                             [p] (const Args& args, Completion done) { done (loadLocalPatch (*p, args)); })
        .withNativeFunction ("deleteLocalPatch",
                             [] (const Args& args, Completion done) { done (deleteLocalPatch (args)); });
}
} // namespace deze::sampler
