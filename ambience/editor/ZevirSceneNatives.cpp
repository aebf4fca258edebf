#include "ambience/editor/ZevirSceneNatives.h"

#include "ambience/library/ZevirSceneFiles.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "suite/plugin/RequestValues.h"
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

// The keys whose values a scene applies: the master settings, the orbit path, the layers.
bool holdsSceneSettings (const juce::DynamicObject& scene)
{
    static const char* const masterKeys[] = {
        "morphX",     "morphY",       "motionSpeed",  "masterFilterTilt", "globalFreeze",       "shimmerMix",
        "tapeAge",    "stereoWidth",  "masterVolume", "reverbMode",       "orbitShape",         "orbitBars",
        "syncToHost", "midiGateMode", "scenePlaying", "visualLatencyMs",  "morphMacroCoupling", "luftsMode",
        "bpm"};
    for (const auto* key : masterKeys)
        if (scene.hasProperty (key))
            return true;
    if (scene.getProperty ("customOrbitPath").isArray())
        return true;
    if (const auto* layers = scene.getProperty ("layers").getArray())
        for (const auto& layer : *layers)
            if (isPageObject (layer))
                return true;
    return false;
}

juce::var refused (const juce::String& reason)
{
    return makeObject ({{"ok", false}, {"error", reason}});
}

juce::var loadScene (DezeZevirAudioProcessor& processor, const juce::File& folder, const Args& args)
{
    if (args.isEmpty())
        return refused ("no scene was named");
    const auto file = resolveUserScene (folder, sceneTextForm (args.getReference (0)));
    if (file == juce::File() || !file.existsAsFile())
        return refused ("there is no such scene file in the scenes folder");
    const auto text = readUserSceneText (folder, sceneTextForm (args.getReference (0)));
    juce::var scene;
    if (text.trim().isEmpty() || !TextGuards::parseJson (text, scene).wasOk())
        return refused ("its file holds no JSON text");
    // A file that holds none of a scene's settings would change nothing: it is no scene.
    if (!isPageObject (scene) || !holdsSceneSettings (*scene.getDynamicObject()))
        return refused ("its file is no scene: it holds no master, orbit or layer settings");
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
