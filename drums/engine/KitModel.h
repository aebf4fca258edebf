#pragma once

#include "drums/engine/DrumVoice.h"
#include "drums/engine/KitValue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace deze::drums
{
constexpr int numLanes = 12;
constexpr int numPads = 8; // lanes 0..7 have host parameters
constexpr int numSteps = 64;
constexpr int stepsPerBar = 16;
constexpr int voicesPerLane = 4;
constexpr int numPLockParams = 12;
constexpr int numPeakBins = 800;

/** The role each lane gets when the processor is built ("kick" .. "sfx"). */
const std::array<const char*, numLanes>& laneRoles();

/** The send levels a lane gets with its role when the processor is built. */
struct LaneSendDefaults
{
    float reverbSend = 0.0f;
    float delaySend = 0.0f;
};
LaneSendDefaults laneSendDefaults (int lane);

//==============================================================================
/** The lockable step parameters, by index into a step's locked values. */
enum PLockParam : int
{
    pLockPitch = 0,
    pLockFine = 1,
    pLockPan = 2,
    pLockDrive = 3,
    pLockDriveMix = 4,
    pLockReverbSend = 5,
    pLockDelaySend = 6,
    pLockStart = 7,
    pLockEnd = 8,
    pLockAttack = 9,
    pLockHold = 10,
    pLockDecay = 11
};

/** One row of the lockable parameters: its key in a "pLocks" object, its clamp, and how the
    page shows it: its label, step, value before a lock, unit (as EngineSetting's) and the
    lane setting whose value it replaces on a locked step. */
struct PLockParamInfo
{
    const char* key;
    float minValue;
    float maxValue;
    const char* label;
    float step;
    float defaultValue;
    const char* unit;
    const char* laneKey;
};
const std::array<PLockParamInfo, numPLockParams>& pLockParams();

/** A non-finite value becomes 0, then the row's clamp applies; an index outside 0..11
    returns the value unchanged. Any thread. */
float clampPLockValue (int index, float value) noexcept;

//==============================================================================
/** One of the 64 steps of a lane's pattern (step s belongs to bar s / 16). */
struct DrumStep
{
    KitValue<bool> active{false};
    KitValue<float> velocity{0.85f};       // 0.05..1 from the page
    KitValue<std::int32_t> ratchet{1};     // 1..4 from the page
    KitValue<float> probability{1.0f};     // 0.05..1 from the page
    KitValue<std::int32_t> pitchOffset{0}; // -12..12 semitones from the page
    KitValue<float> nudge{0.0f};           // -0.25..0.25 steps from the page
    std::array<KitValue<float>, numPLockParams> pLocks{};
    KitValue<std::uint32_t> lockMask{0u}; // bit i set: pLocks[i] applies (bits 0..11)

    /** Puts every field back to its default. Any thread (field by field). */
    void reset() noexcept;
};

/** Stores the locks of a "pLocks" value into a step: a value that is not an object clears
    the mask and all twelve values; otherwise each row whose key is present with a value that
    is not void is stored clamped and its bit set; absent keys keep their stored value with
    their bit cleared; the new mask replaces the old. Message or host thread. */
void parsePLocks (DrumStep& step, const juce::var& pLocks);

//==============================================================================
/** A decoded lane sound, shared read-only by its lane and the readers that copy it under
    the engine lock. A sound is never changed once shared: a load or a clear replaces the
    lane's pointer under the engine lock, and the replacing thread drops the old one after it
    has left the lock, so the audio thread never frees a sound. Never null. */
using LaneSound = std::shared_ptr<const juce::AudioBuffer<float>>;

/** The one empty sound (no channels, no samples) that unloaded lanes hold. Any thread. */
const LaneSound& emptyLaneSound();

/** The 800-bin waveform overview of a lane sound (empty lists for no sound). Changed only
    under the engine lock. */
struct LanePeaks
{
    std::vector<float> peaks, peaksMin, peaksMax, peaksRms;
};

/** The texts of a lane. Loads write them under the engine lock, page edits and kit readers
    without it: they go through the lane's own text lock, and readers copy them. */
struct LaneTexts
{
    juce::String soundId;
    juce::String title;
    juce::String role;
    juce::String localWavPath;
    juce::String audioUrl;
};

/** One of the twelve lanes of the kit.

    Threads: every scalar is a KitValue, written with one atomic exchange and read by the
    audio thread without a lock. `sample`, `peaks` and the voices change only under the
    processor's engine lock. The texts have their own small lock (never held by the audio
    thread). `triggerCount` and `lastVelocity` are written by the audio thread (or under the
    engine lock by page triggers) and read by the editor's timer without a lock. */
struct DrumLane
{
    DrumLane() = default;
    DrumLane (const DrumLane&) = delete;
    DrumLane& operator= (const DrumLane&) = delete;

    LaneSound sample = emptyLaneSound(); // two channels, at most 25 s, at `sampleRate`
    /** The sound as decoded, at `fileRate`: `sample` is its band-limited conversion to the
        engine's rate once the processor is prepared (or this sound itself at that rate), and
        a new rate converts it again from here. Exchanged atomically under the engine lock
        (exports read it without). */
    LaneSound fileSample = emptyLaneSound();
    LanePeaks peaks;
    KitValue<double> duration{0.0};       // seconds; "durationSec" in the kit preset
    KitValue<double> sampleRate{44100.0}; // the rate of `sample`: the engine's, or the file's before a prepare
    KitValue<double> fileRate{44100.0};   // the rate of `fileSample`
    KitValue<bool> isLoaded{false};
    KitValue<bool> isExternalWav{false};
    KitValue<bool> locked{false}; // the page's lock; stored and saved, no effect on sound

    KitValue<std::int32_t> triggerMidiNote{36}; // 0..127
    KitValue<std::int32_t> rootMidiNote{60};    // 0..127
    KitValue<float> pitchSemitones{0.0f};       // -24..24, pads: "Pitch"
    KitValue<float> fineCents{0.0f};            // -100..100, pads: "Fine"
    KitValue<float> volume{0.85f};              // 0..1.2, pads: "Gain"
    KitValue<float> pan{0.0f};                  // -1..1, pads: "Pan"
    KitValue<bool> mute{false};
    KitValue<bool> solo{false};
    KitValue<std::int32_t> outputBus{0}; // 0 "Master", 1..12 "Lane n"
    KitValue<float> loudnessLufs{-14.0f};
    KitValue<float> loudnessGain{1.0f};
    KitValue<float> sampleStart{0.0f}; // 0..0.96 of the sample
    KitValue<float> sampleEnd{1.0f};   // 0.02..1 of the sample
    KitValue<bool> reverse{false};
    KitValue<float> attackMs{0.5f};   // 0..5000, pads: "Attack"
    KitValue<float> holdMs{25.0f};    // 0..5000, pads: "Hold"
    KitValue<float> decayMs{4500.0f}; // 5..15000, pads: "Decay"
    KitValue<bool> filterEnabled{false};
    KitValue<std::int32_t> filterMode{0};     // 0 lowpass, 1 bandpass, 2 highpass
    KitValue<float> filterCutoffHz{18000.0f}; // 20..20000, pads: "FilterCutoff"
    KitValue<float> filterResonance{0.15f};   // 0..0.95, pads: "FilterReso"
    KitValue<std::int32_t> driveMode{0};      // 0 off, 1..4
    KitValue<float> driveAmount{0.0f};        // 0..1, pads: "Drive"
    KitValue<float> driveMix{1.0f};           // 0..1, pads: "DriveMix"
    KitValue<std::int32_t> modTarget{0};      // 0 none, 1 cutoff, 2 pitch, 3 pan
    KitValue<std::int32_t> modShape{0};       // 0..4
    KitValue<float> modRateHz{2.0f};          // 0.05..40
    KitValue<float> modDepth{0.0f};           // -1..1
    KitValue<float> reverbSend{0.0f};         // 0..1, pads: "ReverbSend"
    KitValue<float> delaySend{0.0f};          // 0..1, pads: "DelaySend"
    KitValue<std::int32_t> stepCount{16};     // 1..16
    KitValue<float> laneSwing{-1.0f};         // negative: the global swing

    std::array<DrumStep, numSteps> steps{};
    std::array<DrumVoice, voicesPerLane> voices{}; // under the engine lock
    KitValue<std::int32_t> nextVoice{0};           // 0..3

    KitValue<std::int32_t> triggerCount{0}; // wraps; "laneTriggers" on the page
    KitValue<float> lastVelocity{0.0f};

    /** A copy of the texts. Any thread but the audio thread; takes the text lock. */
    LaneTexts getTexts() const;
    /** Replaces all texts. Any thread but the audio thread; takes the text lock. */
    void setTexts (const LaneTexts& newTexts);
    juce::String getRole() const;
    void setRole (const juce::String& newRole);
    /** Replaces the sound's texts in one step: id, title, address and local path as given,
        the role only when `sound.role` is not empty. Any thread but the audio thread. */
    void setSoundTexts (const LaneTexts& sound);
    /** Sets the local path when the lane's sound id equals `id` exactly; true when it did.
        Any thread but the audio thread. */
    bool setLocalWavPathFor (const juce::String& id, const juce::String& path);

private:
    mutable std::mutex textMutex;
    LaneTexts texts;
};

/** Gives a lane the start values of lane `index` (0..11) of a newly built processor: its
    role, trigger note 36 + index, root note 60, cutoff 18500 and the role's sends. */
void applyLaneStartValues (DrumLane& lane, int index);

//==============================================================================
/** The preview voice of the page's sound browser. The buffer and the playing state change
    only under the engine lock; block processing plays it under that lock. */
struct BrowserAuditionVoice
{
    juce::AudioBuffer<float> buffer; // two channels, at `sampleRate`
    double sampleRate = 44100.0;
    bool active = false; // a sound is present
    bool playing = false;
    double position = 0.0; // source samples
    float volume = 0.85f;
};

//==============================================================================
/** The loudness mode of a settings text: "-14" gives 1, "-18" gives 2, anything else 0. */
int loudnessModeFromSetting (const juce::String& text);

/** The lane gain that brings a sound of integrated loudness `loudnessLufs` to the target of
    `mode` (0 off gives 1; 1: -14 LUFS; 2: -18 LUFS), limited to -14..+10 dB; a loudness at
    or below -65 LUFS gives 1. Any thread. */
float loudnessGainForMode (int mode, float loudnessLufs) noexcept;
} // namespace deze::drums
