#pragma once

// Complex products for the stretcher's per-band passes, written out: std::complex's
// operator* guards against infinities through a library call, which costs more than the
// whole band update there.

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
} // namespace deze::loops::stretch_complex
