#pragma once

#include "ambience/engine/AtomicSetting.h"

#include <cstdint>

namespace deze::ambience
{
/** Settings of the effect units of a layer's chain. Every field is an atomic scalar that the
    page's setters store one by one without a lock; the audio thread reads them lock-free.
    Block processing hands each unit a per-block copy: the flags and integers from the
    layer's record, the float fields from the layer's host parameters (each float named in
    a comment is mirrored by the host parameter "layerA".."layerD" + that suffix).
    Assigning a default-constructed record stores every default, field by field. */

/** Rhythmic gate with a sample-rate and bit-depth crusher. Floats 0..1. */
struct FractureParams
{
    AtomicSetting<bool> enabled{false};
    AtomicSetting<std::int32_t> mode{0}; // 0..3
    AtomicSetting<bool> sync{true};
    AtomicSetting<float> rate{0.5f};     // "FractureRate"
    AtomicSetting<float> depth{0.65f};   // "FractureDepth"
    AtomicSetting<float> shatter{0.25f}; // "FractureShatter"
    AtomicSetting<float> spread{0.35f};  // "FractureSpread"
    AtomicSetting<float> tone{0.8f};     // "FractureTone"
    AtomicSetting<float> mix{0.75f};     // "FractureMix"
};

/** Drive with four curves, chaotic modulation and level-following noise. Floats 0..1 except
    `outGain` (0..1.5). */
struct CorrodeParams
{
    AtomicSetting<bool> enabled{false};
    AtomicSetting<std::int32_t> driveMode{0}; // 0..3
    AtomicSetting<std::int32_t> noiseMode{0}; // 0..2
    AtomicSetting<float> drive{0.35f};        // "CorrodeDrive"
    AtomicSetting<float> noise{0.15f};        // "CorrodeNoise"
    AtomicSetting<float> chaos{0.2f};         // "CorrodeChaos"
    AtomicSetting<float> tone{0.75f};         // "CorrodeTone"
    AtomicSetting<float> outGain{0.85f};      // "CorrodeOutGain", 0..1.5
    AtomicSetting<float> mix{0.7f};           // "CorrodeMix"
};

/** Phaser of 4, 8 or 12 all-pass stages with feedback and flutter. Floats 0..1 except
    `feedback` (-0.88..0.88). */
struct VortexParams
{
    AtomicSetting<bool> enabled{false};
    AtomicSetting<std::int32_t> stages{1}; // 0..2
    AtomicSetting<bool> sync{false};
    AtomicSetting<float> rate{0.3f};      // "VortexRate"
    AtomicSetting<float> depth{0.65f};    // "VortexDepth"
    AtomicSetting<float> feedback{0.45f}; // "VortexFeedback", -0.88..0.88
    AtomicSetting<float> center{0.45f};   // "VortexCenter"
    AtomicSetting<float> flutter{0.25f};  // "VortexFlutter"
    AtomicSetting<float> mix{0.65f};      // "VortexMix"
};

/** Frequency shifter with shifted feedback and a sub-octave. Floats 0..1 except `shiftHz`
    (-250..250 Hz) and `feedback` (0..0.75). */
struct GravityParams
{
    AtomicSetting<bool> enabled{false};
    AtomicSetting<std::int32_t> mode{0};   // 0..2
    AtomicSetting<std::int32_t> subOct{0}; // 0..1
    AtomicSetting<float> shiftHz{0.0f};    // "GravityShiftHz", -250..250 Hz
    AtomicSetting<float> sub{0.25f};       // "GravitySub"
    AtomicSetting<float> spread{0.3f};     // "GravitySpread"
    AtomicSetting<float> feedback{0.2f};   // "GravityFeedback", 0..0.75
    AtomicSetting<float> tone{0.85f};      // "GravityTone"
    AtomicSetting<float> mix{0.65f};       // "GravityMix"
};

/** Long diffuse stereo delay with ping-pong, drift, darkening feedback and freeze. Floats
    0..1 except `feedback` (0..0.98). */
struct VoidParams
{
    AtomicSetting<bool> enabled{false};
    AtomicSetting<bool> pingPong{true};
    AtomicSetting<bool> sync{true};
    AtomicSetting<bool> freeze{false};
    AtomicSetting<float> time{0.45f};     // "VoidTime"
    AtomicSetting<float> feedback{0.55f}; // "VoidFeedback", 0..0.98
    AtomicSetting<float> smear{0.45f};    // "VoidSmear"
    AtomicSetting<float> darkness{0.4f};  // "VoidDarkness"
    AtomicSetting<float> drift{0.25f};    // "VoidDrift"
    AtomicSetting<float> mix{0.45f};      // "VoidMix"
};
} // namespace deze::ambience
