#pragma once

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/ResonatorTuning.h"

#include <array>
#include <cstdint>
#include <limits>

namespace deze::ambience
{
/** State of a layer's resonator unit (24 tuned band-passes).

    Enabled, it runs the layer through 24 band-pass resonators at twice the host rate (a
    polyphase half-band pair up and down), tuned by `resonatorFrequencies`, weighted by the
    layer's resonator levels shaped by the high-pass and low-pass corners, with a slow wave
    across the levels, optional sample-and-hold crushing and ring modulation, and a guard that
    keeps the wet signal within 4.5 dB of the dry one and under 0.86. Disabled, it is the
    layer's tone filter: the cutoff drives a low-pass and the tilt a low-pass or high-pass.

    Audio thread only (process and reset never allocate); the layer and the stem render own
    one each. */
struct ResonatorFx
{
    ResonatorFx();

    /** Clears filter, level, saturator and guard state so that the next enabled sample starts
        its levels at their targets. Phases, smoothed Q and transpose, the level coefficient
        and the drive keep their values. Audio thread or under the engine lock. */
    void reset();

    /** Processes one stereo sample in place. levels: the layer's 24 resonator levels (0..1);
        q 1.2..12; mix 0..1; waveRateHz the wave rate (already tempo-derived when synced);
        character 0..1; cutoff the layer cutoff 0..1; tilt -1..1; transpose in semitones.
        Audio thread; allocation-free. */
    void process (float& left, float& right, double hostRate, bool enabled, const float* levels, float q, float mix,
                  int scaleMode, int scaleRoot, float waveDepth, float waveRateHz, bool ringMod, bool downsample,
                  float character, float hpfHz, float lpfHz, float cutoff, float tilt, float transpose);

    /** process over `count` samples in place, left[j] and right[j] in order, sample j with the
        tilt tilts[j] (`tilt` when tilts is null): the same samples as `count` calls of it,
        compiled for AVX2 where the processor has it. Audio thread. */
    void processBlock (float* left, float* right, int count, const float* tilts, double hostRate, bool enabled,
                       const float* levels, float q, float mix, int scaleMode, int scaleRoot, float waveDepth,
                       float waveRateHz, bool ringMod, bool downsample, float character, float hpfHz, float lpfHz,
                       float cutoff, float tilt, float transpose) noexcept;

    /** Longest stretch of samples processBlock runs each of its passes over. */
    static constexpr int maxStretch = 32;

    /** What the bank's pass leaves for the saturator's and the guard's passes. */
    struct StretchSample
    {
        float dryLeft = 0.0f, dryRight = 0.0f;
        float outLeft[2]{}, outRight[2]{}; // the bank's sub-samples times the drive, then saturated
        float driveNorm = 1.0f;
    };

    /** A sample up to and including the bank (disabled: the whole sample, in place). Inlined
        into processBlock. */
    void startSample (StretchSample& out, float& left, float& right, double hostRate, bool enabled, const float* levels,
                      float q, int scaleMode, int scaleRoot, float waveDepth, float waveRateHz, bool ringMod,
                      bool downsample, float character, float hpfHz, float lpfHz, float cutoff, float tilt,
                      float transpose);

    /** An enabled sample's way back to the host rate, guard and mix, after its saturator.
        Inlined into processBlock. */
    void finishSample (const StretchSample& sample, float& left, float& right, double hostRate, float mix);

    /** One step of the 24 band-passes at the doubled rate for the inputs l and r: moves the
        levels towards their targets, updates the integrators and adds each band's output
        times its gain to wetLeft and wetRight, band by band in order. A band whose level and
        target are both below 1e-4 is silent: its level and integrators are cleared. Audio
        thread; allocation-free. */
    void runBank (float l, float r, float& wetLeft, float& wetRight) noexcept;

    template <typename T> using Bank = std::array<T, kResonatorCount>;

    Bank<float> ic1Left{}, ic2Left{}, ic1Right{}, ic2Right{};
    Bank<float> a1{}, a2{}, a3{}, k{};
    Bank<float> targetLevel{};
    Bank<float> level{};
    Bank<float> spreadLeft{};
    Bank<float> spreadRight{};
    Bank<bool> bandActive{};

    AllpassPair upLeftA, upLeftB, downLeftA, downLeftB;
    AllpassPair upRightA, upRightB, downRightA, downRightB;

    TanhAdaaState crushStateLeft, crushStateRight, outStateLeft, outStateRight;

    SvfCoefficients toneHighPass, toneLowPass;

    double smoothedTranspose = 0.0;
    float smoothedQ = 2.6f;
    double lfoPhase = 0.0;
    double ringPhase = 0.0;
    double ringIncrement = 0.0;

    float heldLeft = 0.0f, heldRight = 0.0f;
    int holdCounter = 0;
    int updateCountdown = 0;

    float levelCoef = 0.0015f;
    float drive = 1.0f;
    float dryPower = 0.0f;
    float wetPower = 0.0f;
    float wetGain = 1.0f;
    bool initialised = false;
    std::array<StretchSample, maxStretch> stretch{};

private:
    // One-pole coefficients of the loudness guard, recomputed only when the rate changes.
    double guardRate = 0.0;
    float guardFollow = 0.0f, guardFall = 0.0f, guardRise = 0.0f;

    // What updateBank last derived, with the inputs it derived it from.
    double levelCoefRate = 0.0; // bank rate levelCoef was computed for
    double tunedRate = 0.0, tunedTranspose = std::numeric_limits<double>::quiet_NaN();
    int tunedScaleMode = -1, tunedScaleRoot = -1;
    float tunedQ = std::numeric_limits<float>::quiet_NaN();
    Bank<double> tunedFrequency{}; // each band's frequency, within 28 Hz..0.455 of the rate
    float shapedHighPass = std::numeric_limits<float>::quiet_NaN();
    float shapedLowPass = std::numeric_limits<float>::quiet_NaN();
    Bank<double> bandShape{}; // each band's high-pass and low-pass corner weights multiplied

    /** runBank eight bands at a time with AVX, which runBank chooses at run time. Same
        threads and result. */
    void runBankAvx (float l, float r, float& wetLeft, float& wetRight) noexcept;

    void updateBank (double fs, const float* levels, int scaleMode, int scaleRoot, float waveDepth, float character,
                     float hpfHz, float lpfHz, float cutoffExponent, float tilt, float smoothedQClamped);
    void processDisabled (float& left, float& right, double fs, float cutoff, float tilt, float cutoffExponent);
};
} // namespace deze::ambience
