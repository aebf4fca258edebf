#pragma once

#include <cstdint>

namespace deze
{
/** Tables of the 512-point transform, built once per process on first use and kept
    until the module unloads. For each stage with half-size h (1, 2, 4, ..., 256) the
    entries h..2h-1 hold cos(t), sin(t) and -sin(t) with t = -pi k / h, k = 0..h-1. */
struct FftTables
{
    std::int32_t bitReverse[512];
    float cosTable[512];
    float sinTable[512];
    float negSinTable[512];

    /** The process-wide tables; thread-safe on first use (several instances may prepare
        at once). */
    static const FftTables& instance();

private:
    FftTables();
};

/** In-place 512-point complex FFT, radix-2 decimation in time. The input must already
    be in bit-reversed order; the output is in natural order. Forward uses the kernel
    e^(-i..), inverse e^(+i..); neither scales. */
void fft512 (const FftTables& tables, float* re, float* im, bool inverse) noexcept;

/** Unscaled DFTs of two real 512-sample blocks at once, as half spectra (bins 0..256). */
void forwardRealPair (const FftTables& tables, const float* a, const float* b, float* reA, float* imA, float* reB,
                      float* imB) noexcept;

/** Inverse of forwardRealPair, including the 1/512 scaling: two real 512-sample blocks. */
void inverseRealPair (const FftTables& tables, const float* reA, const float* imA, const float* reB, const float* imB,
                      float* a, float* b) noexcept;
} // namespace deze
