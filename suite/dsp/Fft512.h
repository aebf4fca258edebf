#pragma once

namespace deze
{
/** Twiddle tables of the convolution's transforms (ConvolutionFft, sizes up to 512), built once
    per process on first use and kept until the module unloads. For each stage with half-size h
    (1, 2, 4, ..., 256) the entries h..2h-1 hold cos(t), sin(t) and -sin(t) with t = -pi k / h,
    k = 0..h-1. */
struct FftTables
{
    float cosTable[512];
    float sinTable[512];
    float negSinTable[512];

    /** The process-wide tables; thread-safe on first use (several instances may prepare
        at once). */
    static const FftTables& instance();

private:
    FftTables();
};
} // namespace deze
