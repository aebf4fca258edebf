#pragma once

// Complex products for the stretcher's per-band passes, written out: std::complex's
// operator* guards against infinities through a library call, which costs more than the
// whole band update there.

#include <cmath>
#include <complex>

namespace deze::loops::stretch_complex
{
using Complex = std::complex<float>;

inline Complex multiply (Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// a x conj (b)
inline Complex multiplyConjugate (Complex a, Complex b)
{
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

inline Complex conjugate (Complex a)
{
    return {a.real(), -a.imag()};
}

inline float squaredMagnitude (Complex a)
{
    return a.real() * a.real() + a.imag() * a.imag();
}

// The angle of (x, y) as std::atan2 gives it, within 3.3e-7 radians, without the library
// call (a fifth of the cost of a transposed block went to it): the ratio of the smaller to
// the larger coordinate through a minimax polynomial, then moved to its octant.
inline float angleOf (float y, float x)
{
    const float ax = std::fabs (x), ay = std::fabs (y);
    const bool steep = ay > ax;
    const float num = steep ? ax : ay, den = steep ? ay : ax;
    const float s = den > 0.0f ? num / den : 0.0f;
    const float t = s * s;
    float u = 0.00282363896258175373077393f;
    u = u * t - 0.0159569028764963150024414f;
    u = u * t + 0.0425049886107444763183594f;
    u = u * t - 0.0748900920152664184570312f;
    u = u * t + 0.106347933411598205566406f;
    u = u * t - 0.142027363181114196777344f;
    u = u * t + 0.199926957488059997558594f;
    u = u * t - 0.333331018686294555664062f;
    float r = u * t * s + s;
    if (steep)
        r = 1.57079637f - r;
    if (x < 0.0f)
        r = 3.14159274f - r;
    return std::copysign (r, y);
}
} // namespace deze::loops::stretch_complex
