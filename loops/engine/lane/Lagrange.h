#pragma once

#include <array>
#include <cstddef>

namespace deze::loops
{
/** Weights of 6-point Lagrange interpolation at `t` (0 <= t < 1) past the third of six
    samples x[-2] .. x[3]: the value there is sum w[k] * x[k - 2]. Any thread; pure. */
inline std::array<double, 6> lagrangeWeights (double t) noexcept
{
    std::array<double, 6> w{};
    for (int k = 0; k < 6; ++k)
    {
        double weight = 1.0;
        for (int j = 0; j < 6; ++j)
            if (j != k)
                weight *= (t - (j - 2)) / (double) (k - j);
        w[(size_t) k] = weight;
    }
    return w;
}
} // namespace deze::loops
