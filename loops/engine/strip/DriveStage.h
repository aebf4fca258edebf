#pragma once

namespace deze::loops
{
/** Saturation of the lane strip: twice oversampled through a polyphase IIR half-band
    pair, shaped by tanh with first-order antiderivative antialiasing (the log cosh
    antiderivative), and brought back down by the mirrored half-band pair. The amount
    (0..1) raises the pre-gain and a small bias for even harmonics; the output is
    normalised so loudness stays roughly level. A plain record: audio thread or an offline
    render's worker, no allocation. */
struct DriveStage
{
    /** The state of one channel, 18 doubles. */
    struct Channel
    {
        // Upsampler: branch A and branch B, two first-order allpass sections each.
        double upAX1 = 0.0, upAY1 = 0.0, upAX2 = 0.0, upAY2 = 0.0;
        double upBX1 = 0.0, upBY1 = 0.0, upBX2 = 0.0, upBY2 = 0.0;
        // The previous shaper input and its antiderivative.
        double previousInput = 0.0, previousAntiderivative = 0.0;
        // Downsampler branches.
        double downAX1 = 0.0, downAY1 = 0.0, downAX2 = 0.0, downAY2 = 0.0;
        double downBX1 = 0.0, downBY1 = 0.0, downBX2 = 0.0, downBY2 = 0.0;
    };

    Channel channels[2];
    float cachedAmount = -1.0f;
    double preGain = 1.0;
    double bias = 0.0;
    double tanhBias = 0.0;
    double normaliser = 1.0;

    /** amount 0..1 (clamped). */
    void process (float& left, float& right, float amount) noexcept;

    /** `count` frames in place with the amount held for the block: identical to calling
        process frame by frame, with the log cosh of many frames in one vectorised run. */
    void processBlock (float* left, float* right, int count, float amount) noexcept;

    /** Zeroes all channel state; the cached amount stays. */
    void clearState() noexcept;

private:
    void updateAmount (float amount) noexcept;
};
} // namespace deze::loops
