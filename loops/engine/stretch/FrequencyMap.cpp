#include "loops/engine/stretch/FrequencyMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deze::loops
{
namespace
{
// A band bound from a fractional position, kept within -1 .. bands so that far-away
// targets (extreme ratios) cannot overflow the conversion.
int bandBound (float position, int bands)
{
    if (!(position >= -1.0f))
        return -1;
    return (int) std::min (position, (float) bands);
}
} // namespace

void smoothEnergy (float* energy, int bands, float slew, float& state)
{
    // e(n + 1) = e(n) + (x(n) - e(n)) slew = a e(n) + slew x(n), with a = 1 - slew. Four bands
    // at a time: e(n + k) = a^k e(n) + q(k), where q holds only the new bands, so the chain
    // from one group to the next is one multiply and one add instead of four of each.
    const float a = 1.0f - slew, a2 = a * a, a3 = a2 * a, a4 = a2 * a2;
    float e = state;
    const auto group = [&] (int b0, int step)
    {
        const float x0 = energy[b0] * slew, x1 = energy[b0 + step] * slew, x2 = energy[b0 + 2 * step] * slew,
                    x3 = energy[b0 + 3 * step] * slew;
        const float q2 = x0 * a + x1, q3 = q2 * a + x2, q4 = q3 * a + x3;
        energy[b0] = e * a + x0;
        energy[b0 + step] = e * a2 + q2;
        energy[b0 + 2 * step] = e * a3 + q3;
        e = e * a4 + q4;
        energy[b0 + 3 * step] = e;
    };
    const auto single = [&] (int b)
    {
        e = e * a + energy[b] * slew;
        energy[b] = e;
    };

    const int groups = bands / 4;
    // Downwards: the bands above the last whole group one by one, then groups.
    for (int b = bands - 1; b >= 4 * groups; --b)
        single (b);
    for (int g = groups - 1; g >= 0; --g)
        group (4 * g + 3, -1);
    // Upwards: groups, then the rest.
    for (int g = 0; g < groups; ++g)
        group (4 * g, 1);
    for (int b = 4 * groups; b < bands; ++b)
        single (b);
    state = e;
}

void findSpectralPeaks (const float* bandEnergy, const float* smoothedEnergy, int bands, int fftLength,
                        float pitchRatio, float toneLimit, std::vector<SpectralPeak>& peaks)
{
    // A band is prominent where its energy exceeds the smoothed energy, or where it is a
    // local maximum of at least a quarter of it: the partials of a tone below about 40 Hz
    // stand only three to five bands apart, where the smoothing spreads the louder ones
    // over the quieter ones between, which would otherwise get no peak of their own and be
    // moved by the blend between their neighbours' shifts. A run of prominent bands ends at
    // a local minimum too, so that two such partials do not merge into one peak.
    const auto localMaximum = [bandEnergy, bands] (int b)
    { return b > 0 && b + 1 < bands && bandEnergy[b] > bandEnergy[b - 1] && bandEnergy[b] >= bandEnergy[b + 1]; };

    // Whether a band is prominent, and whether it carries a run on (above the smoothed
    // energy, not a local minimum), for 64 bands at a time as bits, worked out without
    // branches: in noise both are a coin toss per band, and the scan below then steps from
    // one set bit to the next.
    struct Word
    {
        int index = -1;
        std::uint64_t prominent = 0, carries = 0;
    } word;
    const auto load = [&word, bandEnergy, smoothedEnergy, bands] (int index)
    {
        word.index = index;
        word.prominent = word.carries = 0;
        const int first = index * 64, count = std::min (64, bands - first);
        const auto single = [&word, bandEnergy, smoothedEnergy, bands, first] (int k)
        {
            const int b = first + k;
            const float e = bandEnergy[b], s = smoothedEnergy[b];
            const bool inside = b > 0 && b + 1 < bands;
            const float below = bandEnergy[inside ? b - 1 : b], above = bandEnergy[inside ? b + 1 : b];
            const bool maximum = inside & (e > below) & (e >= above);
            const bool minimum = inside & (e < below) & (e <= above);
            const bool over = e > s;
            word.prominent |= (std::uint64_t) (over | ((e > 0.25f * s) & maximum)) << k;
            word.carries |= (std::uint64_t) (over & !minimum) << k;
        };
        int k = 0;
        if (first == 0)
            single (k++);
#if defined(__SSE2__)
        // Four bands at a time where all of them have both neighbours: the same comparisons.
        const __m128 quarter = _mm_set1_ps (0.25f);
        for (; k + 4 <= count && first + k + 4 < bands; k += 4)
        {
            const float* at = bandEnergy + first + k;
            const __m128 e = _mm_loadu_ps (at), s = _mm_loadu_ps (smoothedEnergy + first + k);
            const __m128 below = _mm_loadu_ps (at - 1), above = _mm_loadu_ps (at + 1);
            const __m128 maximum = _mm_and_ps (_mm_cmpgt_ps (e, below), _mm_cmpge_ps (e, above));
            const __m128 minimum = _mm_and_ps (_mm_cmplt_ps (e, below), _mm_cmple_ps (e, above));
            const __m128 over = _mm_cmpgt_ps (e, s);
            const __m128 prominent = _mm_or_ps (over, _mm_and_ps (_mm_cmpgt_ps (e, _mm_mul_ps (quarter, s)), maximum));
            word.prominent |= (std::uint64_t) _mm_movemask_ps (prominent) << k;
            word.carries |= (std::uint64_t) _mm_movemask_ps (_mm_andnot_ps (minimum, over)) << k;
        }
#endif
        for (; k < count; ++k)
            single (k);
    };
    // The first band from b on whose bit is set in `prominent` (or unset in `carries` when
    // `runEnd`); bands when there is none.
    const auto next = [&word, &load, bands] (int b, bool runEnd)
    {
        while (b < bands)
        {
            if (word.index != b / 64)
                load (b / 64);
            const std::uint64_t bits = (runEnd ? ~word.carries : word.prominent) & (~std::uint64_t{0} << (b % 64));
            if (bits != 0)
                return std::min (bands, (b / 64) * 64 + __builtin_ctzll (bits));
            b = (b / 64 + 1) * 64;
        }
        return bands;
    };

    peaks.clear();
    const auto length = (float) fftLength;
    int b = 0;
    while ((b = next (b, false)) < bands)
    {
        const int first = b;
        const int end = next (first + 1, true);
        float weighted = 0.0f, total = 0.0f;
        for (b = first; b < end; ++b)
        {
            weighted += (float) b * bandEnergy[b];
            total += bandEnergy[b];
        }
        if (!(total > 0.0f))
            continue;
        SpectralPeak peak;
        peak.sourceBin = weighted / total;
        peak.targetBin = mapPitch ((peak.sourceBin + 0.5f) / length, pitchRatio, toneLimit) * length - 0.5f;
        // Non-finite energies (from non-finite input) must not reach the map's band indices.
        if (std::isfinite (peak.sourceBin) && std::isfinite (peak.targetBin) && peaks.size() < peaks.capacity())
            peaks.push_back (peak);

        // b ended the run; the scan resumes past it unless it is a local maximum of its own.
        if (b < bands && !localMaximum (b))
            ++b;
    }
}

void setIdentityMap (FrequencyMapPoint* map, int bands)
{
    for (int b = 0; b < bands; ++b)
        map[b] = {(float) b, 1.0f};
}

void buildFrequencyMap (const std::vector<SpectralPeak>& peaks, FrequencyMapPoint* map, int bands, float holdBands)
{
    if (peaks.empty())
    {
        setIdentityMap (map, bands);
        return;
    }

    const auto& first = peaks.front();
    const int belowEnd = bandBound (std::ceil (first.targetBin), bands);
    for (int b = 0; b < belowEnd; ++b)
        map[b] = {(float) b + first.sourceBin - first.targetBin, 1.0f};

    for (std::size_t k = 1; k < peaks.size(); ++k)
    {
        const auto& prev = peaks[k - 1];
        const auto& next = peaks[k];
        const float width = next.targetBin - prev.targetBin;
        // Each peak keeps its own shift over `hold` bands on either side, so every band of
        // its main lobe turns at the partial's new frequency; the blend takes the rest.
        const float hold = std::max (0.0f, std::min (holdBands, width / 3.0f));
        const float blendStart = prev.targetBin + hold;
        const float blendWidth = width - 2.0f * hold;
        const float span = next.sourceBin - next.targetBin - prev.sourceBin + prev.targetBin;
        const int start = std::max (0, bandBound (std::ceil (prev.targetBin), bands));
        const int end = bandBound (std::ceil (next.targetBin), bands);
        // The blend's position by a product (one division per segment), limited by minimum
        // and maximum, which take no branch.
        const float perBand = 1.0f / blendWidth;
        for (int b = start; b < end; ++b)
        {
            const float r = std::min (std::max (((float) b - blendStart) * perBand, 0.0f), 1.0f);
            const float h = r * r * (3.0f - 2.0f * r);
            map[b] = {(float) b + prev.sourceBin - prev.targetBin + h * span,
                      1.0f + 6.0f * r * (1.0f - r) * span / blendWidth};
        }
    }

    const auto& last = peaks.back();
    for (int b = std::max (0, bandBound (std::trunc (last.targetBin), bands)); b < bands; ++b)
        map[b] = {(float) b + last.sourceBin - last.targetBin, 1.0f};
}
} // namespace deze::loops
