#pragma once

// Scenes of a "Deze Drums" processor built by code for tests and benchmarks: generated lane
// sounds put straight into the lanes, and a fake host transport.

#include "drums/plugin/DezeKitsAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <memory>

namespace deze::drums::test
{
/** A host transport the test moves by hand: tempo (0 for none), playing, position (beats). */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    bool playing = false;
    bool hasPpq = true;
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm > 0.0)
            info.setBpm (bpm);
        info.setIsPlaying (playing);
        if (hasPpq)
            info.setPpqPosition (ppq);
        return info;
    }

    /** Moves the position on by one block at the current tempo. */
    void advance (int samples, double rate) { ppq += samples / rate * bpm / 60.0; }
};

/** Puts a generated two-channel sound of `frames` frames at `rate` into lane `index`
    (sample i of both channels is `value (i)`), as a load would, holding the engine lock. */
inline void putLaneSound (DezeKitsAudioProcessor& processor, int index, int frames, double rate,
                          const std::function<float (int)>& value)
{
    auto sound = std::make_shared<juce::AudioBuffer<float>> (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        sound->setSample (0, i, value (i));
        sound->setSample (1, i, value (i));
    }
    const EngineLock::ScopedHold hold (processor.engineLock);
    auto& lane = processor.lanes[(size_t) index];
    lane.sample = sound;
    lane.sampleRate = rate;
    lane.fileSample = sound;
    lane.fileRate = rate;
    lane.isLoaded = true;
}

/** A one-sample click (1 at frame 0) of 0.1 s. */
inline void putClick (DezeKitsAudioProcessor& processor, int index, double rate)
{
    putLaneSound (processor, index, (int) (0.1 * rate), rate, [] (int i) { return i == 0 ? 1.0f : 0.0f; });
}

/** Sets a pad value of a lane the way the page does: the field, and for lanes 0..7 the
    bound host parameter. */
inline void setPadValue (DezeKitsAudioProcessor& processor, int lane, PadParam param, float value)
{
    padField (processor.lanes[(size_t) lane], param) = value;
    if (lane < numPads)
        if (auto* parameter = processor.parameterTree.getParameter (padParameterId (lane, param)))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Sets a master value: the field, and its host parameter when it has one. */
inline void setMasterParameter (DezeKitsAudioProcessor& processor, MasterParam param, float value)
{
    if (auto* parameter = processor.parameterTree.getParameter (masterParameterSpecs()[(size_t) param].id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Lane settings that make a click come out unchanged: full volume, centre, no attack, no
    sends, no filter or drive. */
inline void makeLaneClean (DezeKitsAudioProcessor& processor, int lane)
{
    setPadValue (processor, lane, padGain, 1.0f);
    setPadValue (processor, lane, padPan, 0.0f);
    setPadValue (processor, lane, padPitch, 0.0f);
    setPadValue (processor, lane, padFine, 0.0f);
    setPadValue (processor, lane, padAttack, 0.0f);
    setPadValue (processor, lane, padHold, 1000.0f);
    setPadValue (processor, lane, padDecay, 4500.0f);
    setPadValue (processor, lane, padReverbSend, 0.0f);
    setPadValue (processor, lane, padDelaySend, 0.0f);
    setPadValue (processor, lane, padDrive, 0.0f);
    auto& l = processor.lanes[(size_t) lane];
    l.filterEnabled = false;
    l.driveMode = 0;
    l.modTarget = 0;
    l.loudnessGain = 1.0f;
}

/** The heaviest scene: twelve lanes of 2 s decaying noise bursts, all 64 steps active with
    ratchet 4, probabilities and locks, filters with cutoff modulation, drive modes 1 to 4,
    every master unit on, reverb in a convolution mode, four bars. */
inline void buildWorstScene (DezeKitsAudioProcessor& processor, double rate)
{
    std::uint32_t seed = 12345u;
    for (int lane = 0; lane < numLanes; ++lane)
    {
        putLaneSound (processor, lane, (int) (2.0 * rate), rate,
                      [&seed, rate] (int i)
                      {
                          seed = seed * 1664525u + 1013904223u;
                          const float noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
                          return 0.8f * noise * (float) std::exp (-i / (0.5 * rate));
                      });
        auto& l = processor.lanes[(size_t) lane];
        l.triggerMidiNote = 36 + lane;
        l.filterEnabled = true;
        l.filterMode = lane % 3;
        l.modTarget = 1;
        l.modShape = lane % 5;
        l.modRateHz = 3.0f + (float) lane;
        l.modDepth = 0.6f;
        l.driveMode = 1 + lane % 4;
        setPadValue (processor, lane, padFilterCutoff, 1200.0f + 500.0f * (float) lane);
        setPadValue (processor, lane, padFilterReso, 0.5f);
        setPadValue (processor, lane, padDrive, 0.5f);
        setPadValue (processor, lane, padDriveMix, 0.8f);
        setPadValue (processor, lane, padReverbSend, 0.3f);
        setPadValue (processor, lane, padDelaySend, 0.2f);
        setPadValue (processor, lane, padDecay, 2000.0f);
        for (int s = 0; s < numSteps; ++s)
        {
            auto& step = l.steps[(size_t) s];
            step.active = true;
            step.ratchet = 4;
            step.probability = s % 3 == 0 ? 0.7f : 1.0f;
            step.velocity = 0.9f;
            step.pitchOffset = (s % 5) - 2;
            step.lockMask = (1u << pLockPan) | (1u << pLockDecay) | (s % 2 == 0 ? (1u << pLockDrive) : 0u);
            step.pLocks[pLockPan] = (float) (s % 7) / 3.0f - 1.0f;
            step.pLocks[pLockDecay] = 300.0f;
            step.pLocks[pLockDrive] = 0.7f;
        }
    }
    processor.patternBars = 4;
    processor.syncToHost = true;
    processor.reverbMode = 3;
    processor.eqMonoSub = true;
    processor.lofiEnabled = true;
    processor.masterSatMode = 2;
    const std::pair<MasterParam, float> masters[] = {
        {paramReverbReturn, 0.5f},  {paramDelayReturn, 0.4f},  {paramDelayFeedback, 0.5f}, {paramPunchAttack, 0.5f},
        {paramPunchSustain, -0.3f}, {paramPunchMix, 1.0f},     {paramBusEqLow, 3.0f},      {paramBusEqMid, -2.0f},
        {paramBusEqHigh, 2.0f},     {paramLofiBits, 10.0f},    {paramLofiRate, 0.3f},      {paramLofiTone, 0.6f},
        {paramLofiMix, 0.5f},       {paramSatDrive, 0.5f},     {paramSatMix, 0.8f},        {paramCompGlue, 0.6f},
        {paramCompMix, 1.0f},       {paramMasterOutput, 0.8f},
    };
    for (const auto& [param, value] : masters)
        setMasterParameter (processor, param, value);
}
} // namespace deze::drums::test
