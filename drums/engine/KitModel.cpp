/*
 * Supplies the kit's fixed tables and turns outside values into ones the lanes and steps can hold.
 * For step locks, one number serves as table row, slot in a step's pLocks and bit in lockMask, so
 * reordering the rows changes what stored locks mean. Each lane text accessor takes textMutex once
 * and calls no other accessor, because std::mutex is not recursive. Loudness goes from settings
 * text to mode, then from mode and measured level to a linear gain.
 */
#include "drums/engine/KitModel.h"

#include <cmath>

namespace deze::drums
{
const std::array<const char*, numLanes>& laneRoles()
{
    static const std::array<const char*, numLanes> roles{"kick", "sub808", "snare", "clap", "rim",   "chat",
                                                         "ohat", "perc",   "tom",   "stab", "foley", "sfx"};
    return roles;
}

LaneSendDefaults laneSendDefaults (int lane)
{
    // Rows follow the order of laneRoles(): index 7, "perc", gets reverb 0.16 and delay 0.12. A
    // lane outside the table gets zero for both.
    static const LaneSendDefaults sends[numLanes] = {
        {0.0f, 0.0f},  {0.0f, 0.0f},   {0.14f, 0.0f}, {0.14f, 0.0f}, {0.04f, 0.0f}, {0.04f, 0.0f},
        {0.16f, 0.0f}, {0.16f, 0.12f}, {0.04f, 0.0f}, {0.18f, 0.1f}, {0.18f, 0.1f}, {0.18f, 0.1f},
    };
    return lane >= 0 && lane < numLanes ? sends[lane] : LaneSendDefaults{};
}

const std::array<PLockParamInfo, numPLockParams>& pLockParams()
{
    static const std::array<PLockParamInfo, numPLockParams> rows{{
        {"pitch", -24.0f, 24.0f, "Pitch", 1.0f, 0.0f, "st", "pitchSemitones"},
        {"fine", -100.0f, 100.0f, "Fine", 1.0f, 0.0f, "ct", "fineCents"},
        {"pan", -1.0f, 1.0f, "Pan", 0.01f, 0.0f, "", "pan"},
        {"drive", 0.0f, 1.0f, "Drive", 0.01f, 0.0f, "%", "driveAmount"},
        {"driveMix", 0.0f, 1.0f, "Drv mix", 0.01f, 1.0f, "%", "driveMix"},
        {"reverbSend", 0.0f, 1.0f, "Reverb", 0.01f, 0.0f, "%", "reverbSend"},
        {"delaySend", 0.0f, 1.0f, "Delay", 0.01f, 0.0f, "%", "delaySend"},
        {"start", 0.0f, 0.95f, "Start", 0.005f, 0.0f, "%", "sampleStart"},
        {"end", 0.05f, 1.0f, "End", 0.005f, 1.0f, "%", "sampleEnd"},
        {"attack", 0.0f, 500.0f, "Attack", 1.0f, 0.5f, "ms", "attackMs"},
        {"hold", 0.0f, 1000.0f, "Hold", 1.0f, 25.0f, "ms", "holdMs"},
        {"decay", 15.0f, 4500.0f, "Decay", 5.0f, 4500.0f, "ms", "decayMs"},
    }};
    return rows;
}

float clampPLockValue (int index, float value) noexcept
{
    if (index < 0 || index >= numPLockParams)
        return value;
    // jlimit would let NaN through, as its comparisons are false for it. The replacement 0 is
    // still clamped, so a non-finite decay ends at 15 and a non-finite end at 0.05.
    if (!std::isfinite (value))
        value = 0.0f;
    const auto& row = pLockParams()[(size_t) index];
    return juce::jlimit (row.minValue, row.maxValue, value);
}

void DrumStep::reset() noexcept
{
    active = false;
    velocity = 0.85f;
    ratchet = 1;
    probability = 1.0f;
    pitchOffset = 0;
    nudge = 0.0f;
    for (auto& v : pLocks)
        v = 0.0f;
    lockMask = 0u;
}

void parsePLocks (DrumStep& step, const juce::var& pLocks)
{
    auto* object = pLocks.getDynamicObject();
    if (object == nullptr)
    {
        step.lockMask = 0u;
        for (auto& v : step.pLocks)
            v = 0.0f;
        return;
    }

    // Collected locally and stored after the values, so readers never meet a half-built mask. An
    // object with just "pitch" and "pan" gives bits 0 and 2, a mask of 5.
    std::uint32_t mask = 0;
    for (int i = 0; i < numPLockParams; ++i)
    {
        const juce::Identifier key (pLockParams()[(size_t) i].key);
        if (!object->hasProperty (key))
            continue;
        const auto& value = object->getProperty (key);
        // A void var converts to 0, which would otherwise lock the parameter at 0 instead of
        // leaving it unlocked.
        if (value.isVoid())
            continue;
        step.pLocks[(size_t) i] = clampPLockValue (i, static_cast<float> (static_cast<double> (value)));
        mask |= 1u << i;
    }
    step.lockMask = mask;
}

const LaneSound& emptyLaneSound()
{
    static const LaneSound empty = std::make_shared<const juce::AudioBuffer<float>>();
    return empty;
}

LaneTexts DrumLane::getTexts() const
{
    const std::lock_guard<std::mutex> hold (textMutex);
    return texts;
}

void DrumLane::setTexts (const LaneTexts& newTexts)
{
    const std::lock_guard<std::mutex> hold (textMutex);
    texts = newTexts;
}

juce::String DrumLane::getRole() const
{
    const std::lock_guard<std::mutex> hold (textMutex);
    return texts.role;
}

void DrumLane::setRole (const juce::String& newRole)
{
    const std::lock_guard<std::mutex> hold (textMutex);
    texts.role = newRole;
}

void DrumLane::setSoundTexts (const LaneTexts& sound)
{
    // One hold covers all the fields, so a concurrent getTexts cannot pair the new id with the old
    // path.
    const std::lock_guard<std::mutex> hold (textMutex);
    texts.soundId = sound.soundId;
    texts.title = sound.title;
    if (sound.role.isNotEmpty())
        texts.role = sound.role;
    texts.audioUrl = sound.audioUrl;
    texts.localWavPath = sound.localWavPath;
}

bool DrumLane::setLocalWavPathFor (const juce::String& id, const juce::String& path)
{
    // The comparison and the write share one hold; otherwise a sound replaced in between would
    // receive the path of its predecessor.
    const std::lock_guard<std::mutex> hold (textMutex);
    if (texts.soundId != id)
        return false;
    texts.localWavPath = path;
    return true;
}

void applyLaneStartValues (DrumLane& lane, int index)
{
    if (index < 0 || index >= numLanes)
        return;
    lane.setRole (laneRoles()[(size_t) index]);
    lane.triggerMidiNote = 36 + index;
    lane.rootMidiNote = 60;
    // Replaces the field's initial 18000 and equals the "FilterCutoff" default in
    // padParameterSpecs().
    lane.filterCutoffHz = 18500.0f;
    const auto sends = laneSendDefaults (index);
    lane.reverbSend = sends.reverbSend;
    lane.delaySend = sends.delaySend;
}

int loudnessModeFromSetting (const juce::String& text)
{
    if (text == "-14")
        return 1;
    if (text == "-18")
        return 2;
    return 0;
}

float loudnessGainForMode (int mode, float loudnessLufs) noexcept
{
    if (mode == 0)
        return 1.0f;
    const float target = mode == 2 ? -18.0f : -14.0f;
    // Silence, no measurement, or a value that is not a number.
    if (!(loudnessLufs > -65.0f))
        return 1.0f;
    // In mode 1, -20 LUFS needs +6 dB, a gain of about 2.0; -30 LUFS would need +16 dB and is held
    // to +10, about 3.16.
    const float db = juce::jlimit (-14.0f, 10.0f, target - loudnessLufs);
    return std::pow (10.0f, db / 20.0f);
}
} // namespace deze::drums
