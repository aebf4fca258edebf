#pragma once

#include <algorithm>
#include <cmath>

namespace deze::convolution
{
/** Samples between two steps of a convolution slot's block schedule. */
constexpr int kStageSpacing = 32;
/** Steps a 256-sample block's uniform partitions are spread over. */
constexpr int kStages = 7;
/** Partitions weighted below this (-80 dB) are left out. */
constexpr float kTaperFloor = 1.0e-4f;
constexpr float kLnTenThousand = 9.2103405f; // the taper reaches -80 dB here

/** The exponential taper per partition for a size (0: none). */
inline float taperRateFor (float size) noexcept
{
    const float s = std::clamp (size, 0.0f, 1.0f);
    return s >= 0.96f ? 0.0f : 0.145f * std::pow (1.0f - s, 2.2f);
}

/** How many partitions (head partition included) a taper leaves audible. */
inline int taperLimit (float rate, int partitionCount) noexcept
{
    if (!(rate > 0.0f))
        return partitionCount;
    return std::min (partitionCount, std::max (1, (int) std::floor (kLnTenThousand / rate) + 1));
}
} // namespace deze::convolution
