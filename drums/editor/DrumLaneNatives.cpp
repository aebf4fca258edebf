#include "drums/editor/DrumLaneNatives.h"

#include "drums/engine/KitSettings.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "drums/plugin/KitJsonValues.h"

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
using kitjson::flag;
using kitjson::integer;
using kitjson::number;

constexpr float defaultHitVelocity = 0.9f;

bool isObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

/** A property that the object holds, or null. */
const juce::var* property (const juce::var& object, const char* key)
{
    auto* o = object.getDynamicObject();
    return o != nullptr ? kitjson::find (*o, key) : nullptr;
}

/** The first of two alias keys the object holds ("laneIdx" before "laneIndex"); void when
    it holds neither. */
juce::var aliased (const juce::var& object, const char* preferred, const char* other)
{
    if (auto* v = property (object, preferred))
        return *v;
    return object.getProperty (other, {});
}

/** The host parameter id of a gesture call: a text in the first argument, else empty. */
juce::String gestureId (const Args& args)
{
    return !args.isEmpty() && args[0].isString() ? args[0].toString() : juce::String();
}

void triggerLane (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.isEmpty())
        return;
    int lane = 0;
    float velocity = defaultHitVelocity;
    if (isObject (args[0]))
    {
        lane = integer (args[0].getProperty ("laneIndex", {}));
        if (auto* v = property (args[0], "velocity"))
            velocity = number (*v);
    }
    else
    {
        lane = integer (args[0]);
    }
    p.triggerLaneFromUi (lane, velocity);
}

void clearLane (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.isEmpty())
        return;
    // An object names its lane with "laneIndex"; one without it clears nothing rather than
    // lane 0, which an object would read as.
    if (isObject (args[0]))
    {
        if (auto* v = property (args[0], "laneIndex"))
            p.clearLane (integer (*v));
        return;
    }
    p.clearLane (integer (args[0]));
}

void updateLaneParams (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.size() < 2)
    {
        if (args.isEmpty() || !isObject (args[0]))
            return;
        const auto* fromPreset = property (args[0], "_fromPreset");
        p.applyLaneParams (integer (args[0].getProperty ("laneIndex", {})), args[0],
                           fromPreset != nullptr && flag (*fromPreset));
        return;
    }
    p.applyLaneParams (integer (args[0]), args[1], args.size() > 2 && flag (args[2]));
}

void updateLaneStep (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.isEmpty() || !isObject (args[0]))
        return;
    const auto& step = args[0];
    p.applyStepJson (integer (step.getProperty ("laneIndex", {})), integer (step.getProperty ("stepIndex", {})), step);
}

void setStepData (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.size() >= 3 && isObject (args[2]))
        p.applyStepJson (integer (args[0]), integer (args[1]), args[2]);
    else
        updateLaneStep (p, args);
}

void setStepPLock (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.size() >= 5)
    {
        p.setStepPLock (integer (args[0]), integer (args[1]), integer (args[2]), flag (args[3]), number (args[4]));
        return;
    }
    if (args.isEmpty() || !isObject (args[0]))
        return;
    const auto& o = args[0];
    const auto* value = property (o, "value");
    p.setStepPLock (integer (aliased (o, "laneIdx", "laneIndex")), integer (aliased (o, "stepIdx", "stepIndex")),
                    integer (o.getProperty ("paramIdx", {})), flag (o.getProperty ("locked", {})),
                    value != nullptr ? number (*value) : 0.0f);
}

void clearLanePLock (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.size() >= 2)
    {
        p.clearLanePLock (integer (args[0]), integer (args[1]));
        return;
    }
    if (args.isEmpty())
        return;
    if (isObject (args[0]))
    {
        const auto* param = property (args[0], "paramIdx");
        p.clearLanePLock (integer (aliased (args[0], "laneIdx", "laneIndex")),
                          param != nullptr ? integer (*param) : -1);
        return;
    }
    p.clearLanePLock (integer (args[0]), -1);
}

void setLaneStepsBulk (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.isEmpty() || !isObject (args[0]))
        return;
    p.setLaneSteps (integer (args[0].getProperty ("laneIndex", {})), args[0].getProperty ("steps", {}));
}

void setLanePattern (DezeKitsAudioProcessor& p, const Args& args)
{
    if (args.size() >= 2 && args[1].isArray())
        p.setLaneSteps (integer (args[0]), args[1]);
    else
        setLaneStepsBulk (p, args);
}
} // namespace

void addLaneNatives (NativeBodies& bodies, DezeKitsAudioProcessor& processor)
{
    auto* p = &processor;
    // Every body here answers true once it has handed its arguments on.
    const auto setter = [p] (void (*body) (DezeKitsAudioProcessor&, const Args&)) -> platform::NativeFunction
    {
        return [p, body] (const Args& args, Completion done)
        {
            body (*p, args);
            done (true);
        };
    };

    bodies["triggerLane"] = setter (&triggerLane);
    bodies["clearLane"] = setter (&clearLane);
    bodies["stopAllSounds"] = setter ([] (DezeKitsAudioProcessor& q, const Args&) { q.stopAllSounds(); });
    bodies["beginParamGesture"] = setter (
        [] (DezeKitsAudioProcessor& q, const Args& args)
        {
            if (const auto id = gestureId (args); id.isNotEmpty())
                q.parameterBridge.beginGesture (id);
        });
    bodies["endParamGesture"] = setter (
        [] (DezeKitsAudioProcessor& q, const Args& args)
        {
            if (const auto id = gestureId (args); id.isNotEmpty())
                q.parameterBridge.endGesture (id);
        });
    bodies["updateLaneParams"] = setter (&updateLaneParams);
    bodies["updateLaneStep"] = setter (&updateLaneStep);
    bodies["setStepData"] = setter (&setStepData);
    bodies["setStepPLock"] = setter (&setStepPLock);
    bodies["clearLanePLock"] = setter (&clearLanePLock);
    bodies["setLaneStepsBulk"] = setter (&setLaneStepsBulk);
    bodies["setLanePattern"] = setter (&setLanePattern);
    bodies["clearAllSteps"] = setter ([] (DezeKitsAudioProcessor& q, const Args&) { q.clearAllSteps(); });

    // The master values: the object's own "_fromPreset" tells a preset load from a page edit.
    const auto master = setter (
        [] (DezeKitsAudioProcessor& q, const Args& args)
        {
            if (!args.isEmpty())
                q.applyMasterParams (args[0], false);
        });
    bodies["updateMasterParams"] = master;
    bodies["setMasterBusParams"] = master;
    bodies["updateMasterFx"] = master;

    // The definitions of the kit's engine settings, the same rows the processor clamps by.
    bodies["getEngineSettingsTable"] = [] (const Args&, Completion done) { done (kitSettingsTable()); };
}
} // namespace deze::drums
