#include "ambience/editor/ZevirSceneNatives.h"

#include "ambience/library/ZevirSceneFiles.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "suite/state/JsonFile.h"
#include "suite/state/TextGuards.h"

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

bool isPageObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && !value.isArray();
}

juce::var saveScene (DezeZevirAudioProcessor& processor, const juce::File& folder, const Args& args)
{
    if (args.isEmpty() || !isPageObject (args.getReference (0)))
        return false;
    const auto& request = args.getReference (0);
    const auto* fields = request.getDynamicObject();
    const auto name = sceneTextForm (fields->getProperty ("name"));
    const auto mood = sceneTextForm (fields->getProperty ("mood"));

    auto updatedAt = sceneTextForm (fields->getProperty ("updatedAt")).trim();
    if (updatedAt.isEmpty())
        updatedAt = isoLocalTime (juce::Time::getCurrentTime());

    auto scene = processor.buildSceneJson (name, mood, false);
    addSceneSaveKeys (scene, request, updatedAt);
    const auto text = JsonFile::toJsonLine (scene);
    const auto written = writeUserSceneFile (folder, name, text);

    auto* reply = new juce::DynamicObject();
    juce::var result (reply);
    reply->setProperty ("ok", written.ok);
    reply->setProperty ("fileName", written.file.getFileName());
    reply->setProperty ("filePath", written.file.getFullPathName());
    reply->setProperty ("updatedAt", updatedAt);
    reply->setProperty ("sceneJson", text);
    return result;
}

juce::var loadScene (DezeZevirAudioProcessor& processor, const juce::File& folder, const Args& args)
{
    if (args.isEmpty())
        return {};
    const auto text = readUserSceneText (folder, sceneTextForm (args.getReference (0)));
    juce::var scene;
    if (text.isEmpty() || !TextGuards::parseJson (text, scene).wasOk())
        return {};
    if (isPageObject (scene))
        processor.applySceneJson (scene);
    return scene;
}
} // namespace

platform::BridgeOptions withZevirSceneNatives (const platform::BridgeOptions& options,
                                               const ZevirSceneNativeContext& context)
{
    auto* p = &context.processor;
    const auto folder = context.sceneFolder;

    return options
        .withNativeFunction ("getEngineSceneSnapshot",
                             [p] (const Args&, Completion done)
                             {
                                 auto scene = p->buildSceneJson ("Current Scene", "custom", true);
                                 p->parameterBridge.markAllValuesReported();
                                 done (scene);
                             })
        .withNativeFunction ("applyScenePresetObject",
                             [p] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty() && isPageObject (args.getReference (0)))
                                     p->applySceneJson (args.getReference (0));
                                 done (true);
                             })
        .withNativeFunction ("listLocalScenes",
                             [folder] (const Args&, Completion done) { done (listUserScenes (folder())); })
        .withNativeFunction ("saveLocalScene",
                             [p, folder] (const Args& args, Completion done) { done (saveScene (*p, folder(), args)); })
        .withNativeFunction ("loadLocalScene",
                             [p, folder] (const Args& args, Completion done) { done (loadScene (*p, folder(), args)); })
        .withNativeFunction (
            "deleteLocalScene", [folder] (const Args& args, Completion done)
            { done (!args.isEmpty() && deleteUserSceneFile (folder(), sceneTextForm (args.getReference (0)))); });
}
} // namespace deze::ambience
