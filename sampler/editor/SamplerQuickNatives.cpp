#include "sampler/editor/SamplerQuickNatives.h"

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/editor/InstanceStateNatives.h"
#include "suite/plugin/RequestValues.h"

#include <cmath>

namespace deze::sampler
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// A page number as a float; text and other shapes read as 0, as a var converts them.
float toFloat (const juce::var& value)
{
    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? (float) number : 0.0f;
}

// The note of {note, ...} or of a bare number.
int noteOf (const juce::var& value)
{
    return varToInt (value.isObject() ? value.getProperty ("note", -1) : value);
}

// The external WAV import answers the same refusal under both of its names.
void refuseExternalWav (const Args&, Completion done)
{
    done (makeObject ({{"ok", false}, {"error", "External WAV import is disabled."}}));
}
} // namespace

platform::BridgeOptions withSamplerQuickNatives (const platform::BridgeOptions& options,
                                                 DezeSamplerAudioProcessor& processor)
{
    auto* p = &processor;
    const InstanceStateSlot slot{processor.stateMutex, processor.editorUiState};

    // Registers a function that acts on the first argument when there is one, then answers
    // true.
    auto withFirst = [] (auto action)
    {
        return [action] (const Args& args, Completion done)
        {
            if (!args.isEmpty())
                action (args.getReference (0));
            done (true);
        };
    };

    return options
        .withNativeFunction ("clearLayer", withFirst ([p] (const juce::var& v) { p->clearLayer (varToInt (v)); }))
        .withNativeFunction ("stopBrowserAudition",
                             [p] (const Args&, Completion done)
                             {
                                 p->auditionVoice.position.exchange (-1.0);
                                 done (true);
                             })
        .withNativeFunction ("stopAllSounds",
                             [p] (const Args&, Completion done)
                             {
                                 p->stopAllSounds();
                                 done (true);
                             })
        .withNativeFunction ("beginParamGesture",
                             withFirst ([p] (const juce::var& v) { p->parameterBridge.beginGesture (v.toString()); }))
        .withNativeFunction ("endParamGesture",
                             withFirst ([p] (const juce::var& v) { p->parameterBridge.endGesture (v.toString()); }))
        .withNativeFunction ("updateLayerParams",
                             [p] (const Args& args, Completion done)
                             {
                                 // (layer object) carries its own "layerIndex"; (index, object)
                                 // names it first.
                                 if (args.size() >= 2)
                                     p->applyLayerParams (varToInt (args[0]), args[1], false);
                                 else if (args.size() == 1)
                                     p->applyLayerParams (varToInt (args[0].getProperty ("layerIndex", -1)), args[0],
                                                          false);
                                 done (true);
                             })
        .withNativeFunction ("updateSynthParams",
                             withFirst ([p] (const juce::var& v) { p->applySynthParams (v, false); }))
        .withNativeFunction ("noteOnUi",
                             [p] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                 {
                                     const auto& v = args.getReference (0);
                                     const float velocity =
                                         v.isObject() ? toFloat (v.getProperty ("velocity", 0.8)) : 0.8f;
                                     const int note = noteOf (v);
                                     if (note >= 0 && note <= 127)
                                         p->queueUiNote (true, note, juce::jlimit (0.0f, 1.0f, velocity));
                                 }
                                 done (true);
                             })
        .withNativeFunction ("noteOffUi", withFirst (
                                              [p] (const juce::var& v)
                                              {
                                                  const int note = noteOf (v);
                                                  if (note >= 0 && note <= 127)
                                                      p->queueUiNote (false, note, 0.0f);
                                              }))
        .withNativeFunction (
            "setPitchBendUi",
            withFirst ([p] (const juce::var& v)
                       { p->engineSettings.pitchBendValue.exchange (juce::jlimit (-1.0f, 1.0f, toFloat (v))); }))
        .withNativeFunction (
            "setModWheelUi",
            withFirst ([p] (const juce::var& v)
                       { p->engineSettings.modWheelValue.exchange (juce::jlimit (0.0f, 1.0f, toFloat (v))); }))
        .withNativeFunction ("browseExternalWavFile", refuseExternalWav)
        .withNativeFunction ("loadExternalWavIntoLayer", refuseExternalWav)
        .withNativeFunction ("applyPatchPresetObject", withFirst (
                                                           [p] (const juce::var& v)
                                                           {
                                                               if (v.isObject())
                                                                   p->applyPatchObject (v);
                                                           }))
        .withNativeFunction ("savePluginInstanceState",
                             [slot] (const Args& args, Completion done) { saveInstanceStateText (slot, args, done); })
        .withNativeFunction ("loadPluginInstanceState",
                             [slot] (const Args&, Completion done) { loadInstanceStateText (slot, done); })
        .withNativeFunction ("getEnginePatchSnapshot",
                             [p] (const Args&, Completion done)
                             {
                                 // Everything the host holds now counts as reported, so the
                                 // next "hostParams" names only later moves.
                                 p->parameterBridge.markAllValuesReported();
                                 done (p->buildPresetJson ({}, {}, true));
                             });
}
} // namespace deze::sampler
