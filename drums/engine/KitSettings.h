#pragma once

// The kit's engine settings that no host parameter carries: the lane's trim, filter type,
// drive mode, modulation, output and play values, a step's values and its lockable values,
// the master's delay time and saturator mode. The processor clamps and decodes each value
// by its row here, the voice and bus units play the named values in this order, and the
// page builds its controls from the same rows ("getEngineSettingsTable").

#include "suite/plugin/EngineSettings.h"

#include <cstddef>

namespace deze::drums
{
// Named values, in the order the units decode them.
inline constexpr const char* filterModeNames[] = {"Low-pass", "Band-pass", "High-pass"};            // StereoSvf::Mode
inline constexpr const char* driveModeNames[] = {"Off", "Tube", "Soft clip", "Hard clip", "Crush"}; // VoiceDrive
inline constexpr const char* modTargetNames[] = {"None", "Cutoff", "Pitch", "Pan"};
inline constexpr const char* modShapeNames[] = {"Sine", "Triangle", "Saw", "S&H", "Follower"}; // ModLfo
// The main output, then the processor's twelve lane outputs by their bus names.
inline constexpr const char* outputBusNames[] = {"Master", "Lane 1", "Lane 2", "Lane 3",  "Lane 4",  "Lane 5", "Lane 6",
                                                 "Lane 7", "Lane 8", "Lane 9", "Lane 10", "Lane 11", "Lane 12"};
inline constexpr const char* delayDivisionNames[] = {"1/4 beat", "1/2 beat", "3/4 beat", "1 beat"}; // TempoDelay
inline constexpr const char* masterSatModeNames[] = {"Off", "Warm", "Soft clip", "Hard clip"};      // saturateStereo

//==============================================================================
// A lane's settings.
inline constexpr EngineSetting sampleStartSetting = numberSetting ("sampleStart", "Start", 0.0, 0.96, 0.005, 0.0, "%");
inline constexpr EngineSetting sampleEndSetting = numberSetting ("sampleEnd", "End", 0.02, 1.0, 0.005, 1.0, "%");
inline constexpr EngineSetting filterModeSetting = choiceSetting ("filterMode", "Type", filterModeNames);
inline constexpr EngineSetting driveModeSetting = choiceSetting ("driveMode", "Mode", driveModeNames);
inline constexpr EngineSetting modTargetSetting = choiceSetting ("modTarget", "Target", modTargetNames);
inline constexpr EngineSetting modShapeSetting = choiceSetting ("modShape", "Shape", modShapeNames);
inline constexpr EngineSetting modRateSetting = numberSetting ("modRateHz", "Rate", 0.05, 40.0, 0.05, 2.0, "Hz");
inline constexpr EngineSetting modDepthSetting = numberSetting ("modDepth", "Depth", -1.0, 1.0, 0.01, 0.0, "%");
inline constexpr EngineSetting outputBusSetting = choiceSetting ("outputBus", "Output", outputBusNames);
inline constexpr EngineSetting stepCountSetting = numberSetting ("stepCount", "Steps", 1.0, 16.0, 1.0, 16.0);
// Any value below 0 follows the kit's global swing (kept as -1); 0..0.75 is the lane's own.
inline constexpr EngineSetting laneSwingSetting = numberSetting ("laneSwing", "Swing", -1.0, 0.75, 0.01, -1.0, "%");
// Lane n (0-based) starts on note 36 + n.
inline constexpr EngineSetting triggerNoteSetting =
    numberSetting ("triggerMidiNote", "Note", 0.0, 127.0, 1.0, 36.0, "note");

inline constexpr EngineSetting laneSettings[] = {
    sampleStartSetting, sampleEndSetting, filterModeSetting, driveModeSetting, modTargetSetting, modShapeSetting,
    modRateSetting,     modDepthSetting,  outputBusSetting,  stepCountSetting, laneSwingSetting, triggerNoteSetting};

//==============================================================================
// A step's settings.
inline constexpr EngineSetting stepVelocitySetting = numberSetting ("velocity", "Velocity", 0.05, 1.0, 0.01, 0.85, "%");
inline constexpr EngineSetting stepRatchetSetting = numberSetting ("ratchet", "Ratchet", 1.0, 4.0, 1.0, 1.0, "x");
inline constexpr EngineSetting stepProbabilitySetting =
    numberSetting ("probability", "Chance", 0.05, 1.0, 0.01, 1.0, "%");
inline constexpr EngineSetting stepPitchSetting = numberSetting ("pitchOffset", "Pitch", -12.0, 12.0, 1.0, 0.0, "st");
inline constexpr EngineSetting stepNudgeSetting = numberSetting ("nudge", "Nudge", -0.25, 0.25, 0.01, 0.0, "%");

inline constexpr EngineSetting stepSettings[] = {stepVelocitySetting, stepRatchetSetting, stepProbabilitySetting,
                                                 stepPitchSetting, stepNudgeSetting};

//==============================================================================
// The master's settings.
inline constexpr EngineSetting delayDivisionSetting = choiceSetting ("delayDivision", "Time", delayDivisionNames, 2);
inline constexpr EngineSetting masterSatModeSetting = choiceSetting ("masterSatMode", "Mode", masterSatModeNames, 1);

inline constexpr EngineSetting masterSettings[] = {delayDivisionSetting, masterSatModeSetting};

//==============================================================================
/** The whole table as the page reads it: {"lane": [...], "step": [...], "master": [...],
    "locks": [...]}, each list the rows of describeEngineSetting in the order above; "locks"
    holds the twelve lockable step values in lock index order (pLockParams), each with
    "lane", the lane setting it locks ("pitchSemitones"). */
juce::var kitSettingsTable();
} // namespace deze::drums
