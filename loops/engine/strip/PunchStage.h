#pragma once

namespace deze::loops
{
/** Transient shaper of the lane strip: a fast (2 ms) and a slow (45 ms) envelope of the
    louder channel; where the fast one leads, the signal is boosted (positive amount) or
    cut (negative amount) by up to 9 dB. A plain record: audio thread or an offline
    render's worker, no allocation. */
struct PunchStage
{
    double fastEnvelope = 0.0;
    double slowEnvelope = 0.0;
    double cachedRate = -1.0;
    double fastCoefficient = 0.0;
    double slowCoefficient = 0.0;

    /** amount -1..1 (clamped); rate in Hz (8000 or less counts as 44100). */
    void process (float& left, float& right, float amount, double rate) noexcept;

    /** `count` frames in place with amount and rate held for the block: identical to
        calling process frame by frame. */
    void processBlock (float* left, float* right, int count, float amount, double rate) noexcept;

    /** Zeroes both envelopes; the coefficients stay. */
    void clearEnvelopes() noexcept { fastEnvelope = slowEnvelope = 0.0; }
};
} // namespace deze::loops
