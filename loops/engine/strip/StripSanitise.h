#pragma once

#include <cmath>

namespace deze::loops
{
/** The rules the lane strip and master chain apply at every stage boundary: a sample that
    is NaN, infinite or below 1e-20 in magnitude becomes 0, and a filter or allpass memory
    below 1e-18 in magnitude is flushed to 0, so one bad sample cannot poison a memory and
    decaying memories never reach denormals. */
inline float sanitiseStripSample (float x) noexcept
{
    if (!std::isfinite (x) || std::fabs (x) < 1.0e-20f)
        return 0.0f;
    return x;
}

inline double sanitiseStripSample (double x) noexcept
{
    if (!std::isfinite (x) || std::fabs (x) < 1.0e-20)
        return 0.0;
    return x;
}

/** Memories below 1e-18 (and, defensively, non-finite ones) become 0. */
inline double flushStripMemory (double x) noexcept
{
    if (!std::isfinite (x) || std::fabs (x) < 1.0e-18)
        return 0.0;
    return x;
}

/** A processing rate of 8000 Hz or less (or NaN) stands for the default 44100 Hz. */
inline double stripSampleRate (double rate) noexcept
{
    return rate > 8000.0 ? rate : 44100.0;
}
} // namespace deze::loops
