#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace deze::loops
{
/** One loop lane as the page sees it. Owns its texts; shares nothing with the engine. */
struct LaneSnapshot
{
    bool isLoaded = false;
    bool isPlaying = false;
    bool isQueued = false;
    double progress = 0.0;
    juce::String soundId;
    juce::String title;
    float volume = 0.85f;
    bool isMuted = false;
    bool isSoloed = false;
    float pitch = 0.0f;
    double bpm = 120.0;
    double cleanLoopBeats = 4.0;
    double loopStartBeats = 0.0;
    double loopLengthBeats = 0.0;
    double phaseOffsetBeats = 0.0;
    float speedMultiplier = 1.0f;
    bool reversePlayback = false;
    bool isLocked = false;
    int outputBusMode = 0;
    float hpfHz = 20.0f;
    float lpfHz = 20000.0f;
    float lowGainDb = 0.0f;
    float highGainDb = 0.0f;
    float driveAmt = 0.0f;
    float punchAmt = 0.0f;
    float pan = 0.0f;
    float peakL = 0.0f;
    float peakR = 0.0f;
    juce::String productId;
    juce::String packTitle;
    juce::String labelName;
    juce::String keySignature;
    juce::String localWavPath;
};

/** The engine state the page shows: transport, modes, master values and meters, the
    audition voice and the four lanes. The field names are the keys of the page's state.
*/
struct EngineSnapshot
{
    double bpm = 120.0;
    bool isPlaying = false;
    juce::String hostName;
    bool syncEnabled = true;
    bool bpmSyncEnabled = true;
    bool smartLoopEnabled = true;
    int quantizeDivision = 0;
    juce::String luftsMode{"off"};
    float globalPitchSemitones = 0.0f;
    float masterGlue = 0.0f;
    float masterDjFilter = 0.0f;
    float masterWidth = 1.0f;
    float masterGain = 1.0f;
    float masterReverbMix = 0.0f;
    int masterReverbMode = 0;
    float masterPeakL = 0.0f;
    float masterPeakR = 0.0f;
    float masterMomentaryLufs = -70.0f;
    bool auditionPlaying = false;
    bool auditionQueued = false;
    juce::String auditionSoundId;
    double auditionProgress = 0.0;
    double auditionCurrentTime = 0.0;
    double auditionDuration = 0.0;
    float auditionPitch = 0.0f;
    int instanceSeed = 0;
    std::array<LaneSnapshot, 4> tracks;
};

/** The page's text of a loudness mode: "-14" for 1, "-18" for 2, otherwise "off". */
juce::String loudnessModeText (int loudnessMode);
} // namespace deze::loops
