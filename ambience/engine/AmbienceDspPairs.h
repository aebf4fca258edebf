#pragma once

// Two-lane (SSE2) forms of the ambience DSP's exp and tanh, for stereo units: each runs the
// one-value function's operations lane by lane, to the bit.

#include "ambience/engine/AmbienceDsp.h"

#include <emmintrin.h>

namespace deze::ambience
{
namespace detail
{
/** expNear of the two lanes of `x` at once, given the nearest whole n of x · 32 / ln 2 as
    expNear picks it (its callers round it their own way): the same reduction, series, table
    and scale lane by lane, to the bit. */
inline __m128d expNearPairFromN (__m128d x, __m128i n) noexcept
{
    constexpr double ln2Over32High = 0x1.62e42fee00000p-6;
    constexpr double ln2Over32Low = 0x1.a39ef35793c76p-38;
    const __m128d nd = _mm_cvtepi32_pd (n);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (nd, _mm_set1_pd (ln2Over32High))),
                                  _mm_mul_pd (nd, _mm_set1_pd (ln2Over32Low)));
    __m128d poly = _mm_add_pd (_mm_set1_pd (1.0 / 120.0), _mm_mul_pd (r, _mm_set1_pd (1.0 / 720.0)));
    poly = _mm_add_pd (_mm_set1_pd (1.0 / 24.0), _mm_mul_pd (r, poly));
    poly = _mm_add_pd (_mm_set1_pd (1.0 / 6.0), _mm_mul_pd (r, poly));
    poly = _mm_add_pd (_mm_set1_pd (0.5), _mm_mul_pd (r, poly));
    const __m128d p = _mm_add_pd (r, _mm_mul_pd (_mm_mul_pd (r, r), poly));
    const int n0 = _mm_cvtsi128_si32 (n), n1 = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (n, 1));
    const __m128d t = _mm_setr_pd (expTable[n0 & 31], expTable[n1 & 31]);
    // 2^(n >> 5) put into the exponent.
    const __m128i exponent = _mm_add_epi32 (_mm_srai_epi32 (n, 5), _mm_set1_epi32 (1023));
    const __m128d scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_unpacklo_epi32 (exponent, _mm_setzero_si128()), 52));
    return _mm_mul_pd (_mm_add_pd (t, _mm_mul_pd (t, p)), scale);
}
} // namespace detail

/** floatTanh of two floats at once, to the bit: both in the two lanes of SSE2 registers,
    expNear's reduction, series, table and scale lane by lane in the same operations and order
    (SSE2 has no fused multiply-add), the small, large and NaN inputs chosen per lane as
    floatTanh chooses them. */
inline void floatTanhPair (float& first, float& second) noexcept
{
    const __m128d x = _mm_cvtps_pd (_mm_setr_ps (first, second, 0.0f, 0.0f));
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d magnitude = _mm_andnot_pd (signBit, x);
    const __m128d series = _mm_cmplt_pd (magnitude, _mm_set1_pd (10.0)); // false for a NaN
    const __m128d small = _mm_cmplt_pd (magnitude, _mm_set1_pd (2.44e-4));
    // Lanes outside the series' range run it on 0 and are replaced below.
    const __m128d argument = _mm_and_pd (_mm_add_pd (magnitude, magnitude), series); // 2 |x|, 0..20

    constexpr double thirtyTwoOverLn2 = 46.16624130844683;
    // The argument is never negative: the nearest n adds 0.5 and truncates, as expNear does.
    const __m128i n =
        _mm_cvttpd_epi32 (_mm_add_pd (_mm_mul_pd (argument, _mm_set1_pd (thirtyTwoOverLn2)), _mm_set1_pd (0.5)));
    const __m128d e = detail::expNearPairFromN (argument, n);
    const __m128d sign = _mm_and_pd (x, signBit);
    const __m128d bent =
        _mm_or_pd (_mm_div_pd (_mm_sub_pd (e, _mm_set1_pd (1.0)), _mm_add_pd (e, _mm_set1_pd (1.0))), sign);

    // Beyond the series: a NaN stays itself, the rest is +-1.
    const __m128d isNan = _mm_cmpunord_pd (x, x);
    const __m128d outside =
        _mm_or_pd (_mm_and_pd (isNan, x), _mm_andnot_pd (isNan, _mm_or_pd (_mm_set1_pd (1.0), sign)));
    __m128d value = _mm_or_pd (_mm_and_pd (series, bent), _mm_andnot_pd (series, outside));
    value = _mm_or_pd (_mm_and_pd (small, x), _mm_andnot_pd (small, value));
    alignas (16) float out[4];
    _mm_store_ps (out, _mm_cvtpd_ps (value));
    first = out[0];
    second = out[1];
}
} // namespace deze::ambience
