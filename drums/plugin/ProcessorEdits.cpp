/*
 * Writes edits of lanes, steps, parameter locks and master settings into the fields that the audio
 * block loads. In the JSON objects each key is looked up by itself, so an object may hold any
 * subset and a field whose key is absent keeps its value; setLaneSteps is stricter and clears what
 * its array does not supply. Values that belong to a host parameter are stored and then mirrored
 * to it, together with a flag telling whether they come from a preset. The fields are written
 * without engineLock, so a running block may see an edit partly applied; only setLaneLocalWavPath
 * waits for the lock.
 */
#include "drums/plugin/DezeKitsAudioProcessor.h"

#include "drums/engine/KitSettings.h"
#include "drums/plugin/KitJsonValues.h"

#include <cmath>

using namespace deze::drums;

namespace
{
using namespace deze::drums::kitjson;

// An integer or a number of the JSON value held to the setting's range.
int integerIn (const juce::var& v, const deze::EngineSetting& setting)
{
    return juce::jlimit ((int) setting.minimum, (int) setting.maximum, integer (v));
}

float numberIn (const juce::var& v, const deze::EngineSetting& setting)
{
    return clampedNumber (v, (float) setting.minimum, (float) setting.maximum);
}

// applyStepJson and setStepPLock index lanes and steps unchecked after this, so both ask it first.
bool validStep (int laneIndex, int stepIndex)
{
    return laneIndex >= 0 && laneIndex < numLanes && stepIndex >= 0 && stepIndex < numSteps;
}
} // namespace

// The caller has already checked the lane and limited the value; nothing is checked here.
void DezeKitsAudioProcessor::storePadValue (int laneIndex, PadParam param, float value, bool fromPreset)
{
    padField (lanes[(size_t) laneIndex], param) = value;
    // Only the first numPads lanes have host parameters. For a lane beyond them the field is the
    // only place that changes.
    if (laneIndex < numPads)
        mirrorToHostParameter (padParameterId (laneIndex, param), value, fromPreset);
}

// Does nothing if the settings are not an object or the lane is out of range. Keys are applied in
// the order written here, not in the order of the JSON.
void DezeKitsAudioProcessor::applyLaneParams (int laneIndex, const juce::var& settings, bool fromPreset)
{
    auto* object = settings.getDynamicObject();
    if (object == nullptr || laneIndex < 0 || laneIndex >= numLanes)
        return;
    auto& lane = lanes[(size_t) laneIndex];

    auto intKey = [&] (const char* key, KitValue<std::int32_t>& field, int minValue, int maxValue)
    {
        if (auto* v = find (*object, key))
            field = juce::jlimit (minValue, maxValue, integer (*v));
    };
    auto flagKey = [&] (const char* key, KitValue<bool>& field)
    {
        if (auto* v = find (*object, key))
            field = flag (*v);
    };
    // The engine settings without a host parameter, each by its row of the kit's settings.
    auto intSetting = [&] (const deze::EngineSetting& setting, KitValue<std::int32_t>& field)
    {
        if (auto* v = find (*object, setting.id))
            field = integerIn (*v, setting);
    };
    auto floatSetting = [&] (const deze::EngineSetting& setting, KitValue<float>& field)
    {
        if (auto* v = find (*object, setting.id))
            field = numberIn (*v, setting);
    };
    // Unlike the helpers above, which set only the field, this goes through storePadValue, so the
    // host parameter follows. A pad value written straight to its field would leave the host
    // showing the old one.
    auto padKey = [&] (const char* key, PadParam param, float minValue, float maxValue)
    {
        if (auto* v = find (*object, key))
            storePadValue (laneIndex, param, clampedNumber (*v, minValue, maxValue), fromPreset);
    };

    if (auto* v = find (*object, "role"))
        lane.setRole (v->toString());
    flagKey ("locked", lane.locked);
    intSetting (triggerNoteSetting, lane.triggerMidiNote);
    intKey ("rootMidiNote", lane.rootMidiNote, 0, 127);
    padKey ("pitchSemitones", padPitch, -24.0f, 24.0f);
    padKey ("fineCents", padFine, -100.0f, 100.0f);
    padKey ("volume", padGain, 0.0f, 1.2f);
    padKey ("pan", padPan, -1.0f, 1.0f);
    flagKey ("mute", lane.mute);
    flagKey ("solo", lane.solo);
    intSetting (outputBusSetting, lane.outputBus);

    // The trim: start and end keys applied together, keeping the end 0.015 past the start.
    const auto* startValue = find (*object, "sampleStart");
    // The "Norm" names are a second spelling, read only when the first is absent.
    if (startValue == nullptr)
        startValue = find (*object, "sampleStartNorm");
    const auto* endValue = find (*object, "sampleEnd");
    if (endValue == nullptr)
        endValue = find (*object, "sampleEndNorm");
    if (startValue != nullptr || endValue != nullptr)
    {
        // A side that was not sent is taken from the lane, so moving one end is still checked
        // against the other.
        float start = startValue != nullptr ? numberIn (*startValue, sampleStartSetting) : lane.sampleStart.load();
        float end = endValue != nullptr ? numberIn (*endValue, sampleEndSetting) : lane.sampleEnd.load();
        // If only the end was sent, the end gives way: start 0.5 with a new end of 0.3 gives
        // 0.515. If a start was sent, the start gives way: 0.6 with an end of 0.5 becomes 0.485,
        // and never less than 0.
        if (end < start + 0.015f)
        {
            if (startValue == nullptr)
                end = start + 0.015f;
            else
                start = std::min (start, std::max (end - 0.015f, 0.0f));
        }
        // Stored only after the adjustment, so a pair that came in crossed is never written to the
        // lane.
        lane.sampleStart = start;
        lane.sampleEnd = end;
    }

    flagKey ("reverse", lane.reverse);
    padKey ("attackMs", padAttack, 0.0f, 5000.0f);
    padKey ("holdMs", padHold, 0.0f, 5000.0f);
    padKey ("decayMs", padDecay, 5.0f, 15000.0f);
    flagKey ("filterEnabled", lane.filterEnabled);
    intSetting (filterModeSetting, lane.filterMode);
    padKey ("filterCutoffHz", padFilterCutoff, 20.0f, 20000.0f);
    padKey ("filterResonance", padFilterReso, 0.0f, 0.95f);
    intSetting (driveModeSetting, lane.driveMode);
    padKey ("driveAmount", padDrive, 0.0f, 1.0f);
    padKey ("driveMix", padDriveMix, 0.0f, 1.0f);
    intSetting (modTargetSetting, lane.modTarget);
    intSetting (modShapeSetting, lane.modShape);
    floatSetting (modRateSetting, lane.modRateHz);
    floatSetting (modDepthSetting, lane.modDepth);
    padKey ("reverbSend", padReverbSend, 0.0f, 1.0f);
    padKey ("delaySend", padDelaySend, 0.0f, 1.0f);
    intSetting (stepCountSetting, lane.stepCount);
    // Stored as given: the sequencer plays a negative swing as the global one and holds the
    // lane's own to the setting's maximum.
    if (auto* v = find (*object, laneSwingSetting.id))
        lane.laneSwing = finiteNumber (*v, (float) laneSwingSetting.defaultValue);
}

// Updates one step and keeps whatever the object does not name, its locks included. Callers that
// want the locks gone must clear them first, as setLaneSteps does.
void DezeKitsAudioProcessor::applyStepJson (int laneIndex, int stepIndex, const juce::var& stepJson)
{
    auto* object = stepJson.getDynamicObject();
    if (object == nullptr || !validStep (laneIndex, stepIndex))
        return;
    auto& step = lanes[(size_t) laneIndex].steps[(size_t) stepIndex];

    if (auto* v = find (*object, "active"))
        step.active = flag (*v);
    if (auto* v = find (*object, stepVelocitySetting.id))
        step.velocity = numberIn (*v, stepVelocitySetting);
    if (auto* v = find (*object, stepRatchetSetting.id))
        step.ratchet = integerIn (*v, stepRatchetSetting);
    if (auto* v = find (*object, stepProbabilitySetting.id))
        step.probability = numberIn (*v, stepProbabilitySetting);
    if (auto* v = find (*object, stepPitchSetting.id))
        step.pitchOffset = integerIn (*v, stepPitchSetting);
    if (auto* v = find (*object, stepNudgeSetting.id))
        step.nudge = numberIn (*v, stepNudgeSetting);
    if (auto* v = find (*object, "pLocks"))
        parsePLocks (step, *v);
}

// A locked parameter has its value in pLocks and its bit in lockMask: index 3 uses bit value 8.
// The indices have to stay below the number of bits in the mask.
void DezeKitsAudioProcessor::setStepPLock (int laneIndex, int stepIndex, int paramIndex, bool locked, float value)
{
    if (!validStep (laneIndex, stepIndex) || paramIndex < 0 || paramIndex >= numPLockParams)
        return;
    auto& step = lanes[(size_t) laneIndex].steps[(size_t) stepIndex];
    if (locked)
    {
        // The value goes in before its bit. The other way round, a block could find the lock set
        // and still read the old value.
        step.pLocks[(size_t) paramIndex] = clampPLockValue (paramIndex, value);
        step.lockMask.setBits (1u << paramIndex);
    }
    else
    {
        // Only the bit is cleared; the value stays in pLocks but no longer counts as locked.
        step.lockMask.clearBits (1u << paramIndex);
    }
}

// Works on every step of the lane. A negative paramIndex removes all locks together with their
// values, while a valid one clears just that parameter's bit.
void DezeKitsAudioProcessor::clearLanePLock (int laneIndex, int paramIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes || paramIndex >= numPLockParams)
        return;
    for (auto& step : lanes[(size_t) laneIndex].steps)
    {
        if (paramIndex < 0)
            parsePLocks (step, {}); // mask and values cleared
        else
            step.lockMask.clearBits (1u << paramIndex);
    }
}

// Replaces the lane's whole pattern. Elements beyond numSteps are ignored, and anything that is
// not an array leaves the lane unchanged.
void DezeKitsAudioProcessor::setLaneSteps (int laneIndex, const juce::var& steps)
{
    auto* array = steps.getArray();
    if (array == nullptr || laneIndex < 0 || laneIndex >= numLanes)
        return;
    auto& lane = lanes[(size_t) laneIndex];
    for (int k = 0; k < numSteps; ++k)
    {
        auto& step = lane.steps[(size_t) k];
        // Past the end of the array this is an empty value, which takes the same path as an
        // element that is not an object: with 4 elements, every step from index 4 on is switched
        // off.
        const juce::var element = k < array->size() ? array->getReference (k) : juce::var();
        if (auto* object = element.getDynamicObject())
        {
            // applyStepJson would keep the locks of the old pattern when the key is absent, so
            // they are cleared first.
            if (!object->hasProperty ("pLocks"))
                parsePLocks (step, {});
            applyStepJson (laneIndex, k, element);
        }
        else
        {
            // Only the on state and the locks go; velocity, ratchet and the other values stay for
            // when the step is switched on again.
            step.active = false;
            parsePLocks (step, {});
        }
    }
}

// Covers all lanes, muted and unloaded ones too. The sequencer keeps running and voices already
// sounding are not ended.
void DezeKitsAudioProcessor::clearAllSteps()
{
    for (auto& lane : lanes)
        for (auto& step : lane.steps)
            step.reset();
}

void DezeKitsAudioProcessor::applyMasterParams (const juce::var& values, bool fromPreset)
{
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return;

    // Either the argument or the "_fromPreset" key can mark the values as a preset's; a key of
    // false does not undo a true argument.
    bool presetFlag = fromPreset;
    if (!presetFlag)
        if (auto* v = find (*object, "_fromPreset"))
            presetFlag = flag (*v);

    auto intKey = [&] (const char* key, KitValue<std::int32_t>& field, int minValue, int maxValue)
    {
        if (auto* v = find (*object, key))
            field = juce::jlimit (minValue, maxValue, integer (*v));
    };
    auto flagKey = [&] (const char* key, KitValue<bool>& field)
    {
        if (auto* v = find (*object, key))
            field = flag (*v);
    };
    // The limited value goes to both the field and the host parameter, so the two agree. The specs
    // are indexed by the enum's number, so their order must match MasterParam.
    auto hostKey = [&] (const char* key, KitValue<float>& field, float minValue, float maxValue, MasterParam param)
    {
        if (auto* v = find (*object, key))
        {
            const float value = clampedNumber (*v, minValue, maxValue);
            field = value;
            mirrorToHostParameter (masterParameterSpecs()[(size_t) param].id, value, presetFlag);
        }
    };

    intKey ("patternBars", patternBars, 1, 4);
    hostKey ("globalSwing", globalSwing, 0.0f, 0.65f, paramSwing);
    flagKey ("syncToHost", syncToHost);
    // Ignored while the host plays, since processBlock writes the host's tempo to the same field.
    if (auto* v = find (*object, "bpm"))
        if (!hostIsPlaying.load())
        {
            // A NaN or infinite tempo becomes 0 and so ends at the lower limit, 40; passed to the
            // limiter as it is, a NaN could come out unchanged.
            const double tempo = static_cast<double> (*v);
            bpm = juce::jlimit (40.0, 260.0, std::isfinite (tempo) ? tempo : 0.0);
        }
    intKey ("reverbMode", reverbMode, 0, 5);
    hostKey ("reverbRoomSize", reverbRoomSize, 0.0f, 1.0f, paramReverbSize);
    hostKey ("reverbDamping", reverbDamping, 0.0f, 1.0f, paramReverbDamp);
    hostKey ("reverbReturn", reverbReturn, 0.0f, 1.0f, paramReverbReturn);
    if (auto* v = find (*object, delayDivisionSetting.id))
        delayDivision = integerIn (*v, delayDivisionSetting);
    hostKey ("delayFeedback", delayFeedback, 0.0f, 0.82f, paramDelayFeedback);
    hostKey ("delayReturn", delayReturn, 0.0f, 1.0f, paramDelayReturn);
    hostKey ("punchAttack", punchAttack, -1.0f, 1.0f, paramPunchAttack);
    hostKey ("punchSustain", punchSustain, -1.0f, 1.0f, paramPunchSustain);
    hostKey ("punchMix", punchMix, 0.0f, 1.0f, paramPunchMix);
    hostKey ("eqLowDb", eqLowDb, -12.0f, 12.0f, paramBusEqLow);
    hostKey ("eqMidDb", eqMidDb, -12.0f, 12.0f, paramBusEqMid);
    hostKey ("eqHighDb", eqHighDb, -12.0f, 12.0f, paramBusEqHigh);
    flagKey ("eqMonoSub", eqMonoSub);
    flagKey ("lofiEnabled", lofiEnabled);
    hostKey ("lofiBits", lofiBits, 4.0f, 16.0f, paramLofiBits);
    hostKey ("lofiRate", lofiRate, 0.0f, 1.0f, paramLofiRate);
    hostKey ("lofiTone", lofiTone, 0.0f, 1.0f, paramLofiTone);
    hostKey ("lofiMix", lofiMix, 0.0f, 1.0f, paramLofiMix);
    if (auto* v = find (*object, masterSatModeSetting.id))
        masterSatMode = integerIn (*v, masterSatModeSetting);
    hostKey ("masterSatDrive", masterSatDrive, 0.0f, 1.0f, paramSatDrive);
    hostKey ("masterSatMix", masterSatMix, 0.0f, 1.0f, paramSatMix);
    hostKey ("masterCompAmount", masterCompAmount, 0.0f, 1.0f, paramCompGlue);
    hostKey ("masterCompMix", masterCompMix, 0.0f, 1.0f, paramCompMix);
    hostKey ("masterVolume", masterVolume, 0.0f, 1.2f, paramMasterOutput);
    intKey ("visualLatencyMs", visualLatencyMs, 0, 250);
    // Each lane keeps its gain as a stored value, so a new mode has to renew it for all lanes
    // here, from the loudness already held for each.
    if (auto* v = find (*object, "luftsMode"))
    {
        luftsMode = loudnessModeFromSetting (v->toString());
        for (auto& lane : lanes)
            lane.loudnessGain = loudnessNormalisationGain (lane.loudnessLufs);
    }
}

// Offers the path to every lane, as several may use the same sound. An empty id or path changes
// nothing. Strings cannot be replaced while another thread reads them, hence the lock.
void DezeKitsAudioProcessor::setLaneLocalWavPath (const juce::String& soundId, const juce::String& path)
{
    if (soundId.isEmpty())
        return;
    const EngineLock::ScopedHold hold (engineLock);
    if (path.isEmpty())
        return;
    for (auto& lane : lanes)
        lane.setLocalWavPathFor (soundId, path);
}
