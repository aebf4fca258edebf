#pragma once

// Internal helpers shared by the stretcher's FFT sources: four-float vectors (GCC and Clang
// vector extensions, plain SSE on x86-64) and the twiddle rule.

#include <cmath>
#include <complex>
#include <cstring>
#include <type_traits>

namespace deze::loops::fftdetail
{
using Vec4 = float __attribute__ ((vector_size (16)));

inline Vec4 load4 (const float* p)
{
    Vec4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store4 (float* p, Vec4 v)
{
    std::memcpy (p, &v, sizeof (v));
}

// Loads and stores of one value or four neighbouring values, so that one loop body serves
// the vectorised main part and the scalar remainder.
template <typename T> inline T loadAs (const float* p)
{
    if constexpr (std::is_same_v<T, float>)
        return *p;
    else
        return load4 (p);
}

template <typename T> inline void storeAs (float* p, T v)
{
    if constexpr (std::is_same_v<T, float>)
        *p = v;
    else
        store4 (p, v);
}

template <typename Body> inline void forEachLane (int count, Body&& body)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        body (i, Vec4{});
    for (; i < count; ++i)
        body (i, 0.0f);
}

constexpr double twoPi = 6.283185307179586476925286766559;

// Twiddle angles are worked out in double precision and rounded to float before the
// (single-precision) cosine and sine, so that tables agree across transform sizes.
inline std::complex<float> unitAt (double angle)
{
    const auto a = (float) angle;
    return {std::cos (a), std::sin (a)};
}

// Interleaved complex values <-> split real and imaginary vectors, and lane reversal for
// the mirrored bins of the half-bin passes.
inline void deinterleave (const float* p, Vec4& re, Vec4& im)
{
    const Vec4 a = load4 (p), b = load4 (p + 4);
    re = __builtin_shufflevector (a, b, 0, 2, 4, 6);
    im = __builtin_shufflevector (a, b, 1, 3, 5, 7);
}

inline void interleave (float* p, Vec4 re, Vec4 im)
{
    store4 (p, __builtin_shufflevector (re, im, 0, 4, 1, 5));
    store4 (p + 4, __builtin_shufflevector (re, im, 2, 6, 3, 7));
}

inline Vec4 reversed (Vec4 v)
{
    return __builtin_shufflevector (v, v, 3, 2, 1, 0);
}
} // namespace deze::loops::fftdetail
