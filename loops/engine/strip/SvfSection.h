#pragma once

#include <cstdint>

namespace deze::loops
{
/** One state-variable filter with trapezoidal integration for both channels of a stereo
    signal: high-pass, low-pass, low shelf or high shelf. Coefficients are cached and
    recomputed only when the frequency, Q, gain or rate moves by more than 1e-4 or the
    mode changes. A plain record: audio thread or an offline render's worker, no
    allocation. */
struct SvfSection
{
    enum Mode : std::int32_t
    {
        none = 0,
        highpass = 1,
        lowpass = 2,
        lowShelf = 3,
        highShelf = 4
    };

    double ic1Left = 0.0, ic2Left = 0.0, ic1Right = 0.0, ic2Right = 0.0;
    std::int32_t mode = none;
    double cachedFrequency = -1.0, cachedQ = -1.0, cachedGainDb = -999.0, cachedRate = -1.0;
    double g = 0.0, k = 1.4142135623730951, a1 = 1.0, a2 = 0.0, a3 = 0.0, m0 = 1.0, m1 = 0.0, m2 = 0.0;

    /** cutoffHz is kept within 15 Hz..0.45 of the rate; q is at least 0.1. */
    void processHighpass (float& left, float& right, double cutoffHz, double q, double rate) noexcept;
    void processLowpass (float& left, float& right, double cutoffHz, double q, double rate) noexcept;

    /** cornerHz is kept within 20 Hz..0.42 of the rate; gainDb within -18..18 dB. */
    void processLowShelf (float& left, float& right, double cornerHz, float gainDb, double rate) noexcept;
    void processHighShelf (float& left, float& right, double cornerHz, float gainDb, double rate) noexcept;

    /** The same filters over `count` frames in place, controls held for the block:
        identical to calling the one-frame forms frame by frame. */
    void processHighpassBlock (float* left, float* right, int count, double cutoffHz, double q, double rate) noexcept;
    void processLowpassBlock (float* left, float* right, int count, double cutoffHz, double q, double rate) noexcept;
    void processLowShelfBlock (float* left, float* right, int count, double cornerHz, float gainDb,
                               double rate) noexcept;
    void processHighShelfBlock (float* left, float* right, int count, double cornerHz, float gainDb,
                                double rate) noexcept;

    /** Set the coefficients the matching block form would use, for processSeries. */
    void prepareHighpass (double cutoffHz, double q, double rate) noexcept;
    void prepareLowpass (double cutoffHz, double q, double rate) noexcept;
    void prepareLowShelf (double cornerHz, float gainDb, double rate) noexcept;
    void prepareHighShelf (double cornerHz, float gainDb, double rate) noexcept;

    /** Runs `count` sections (0..4), each prepared for this block, in series over `frames`
        frames in place, frame by frame with both channels side by side: identical to
        running each section's block form over the block in turn, while the sections'
        recurrences overlap instead of waiting for each other. */
    static void processSeries (SvfSection* const* sections, int count, float* left, float* right, int frames) noexcept;

    /** Zeroes the integrator memories; the cached coefficients stay. */
    void clearMemories() noexcept;

private:
    void updatePassCoefficients (std::int32_t newMode, double cutoffHz, double q, double rate) noexcept;
    void updateShelfCoefficients (std::int32_t newMode, double cornerHz, float gainDb, double rate) noexcept;
    void processShelf (std::int32_t shelfMode, float* left, float* right, int count, double cornerHz, float gainDb,
                       double rate) noexcept;

    /** One channel step; returns the band-pass and low-pass outputs. */
    void tick (double x, double& ic1, double& ic2, double& bp, double& lp) const noexcept;
};
} // namespace deze::loops
