#pragma once

// The frequency of a periodic signal measured on an output, from its rising zero crossings.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace deze::test
{
/** Frequency of a periodic signal from its rising zero crossings (linearly interpolated) in
    samples [from, to) of `signal`; 0 with fewer than two crossings. */
inline double crossingFrequency (const std::vector<float>& signal, double rate, size_t from = 0, size_t to = SIZE_MAX)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, signal.size()); ++i)
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            const double at = (double) (i - 1) + signal[i - 1] / (double) (signal[i - 1] - signal[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}
} // namespace deze::test
