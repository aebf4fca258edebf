#pragma once

#include <vector>

namespace deze::loops
{
/** Modified Bessel function of the first kind, order 0, by its power series; terms of
    1e-4 or less are left out. */
double besselI0 (double x);

/** Designs the stretcher's analysis and synthesis window: a Kaiser window whose shape
    follows the overlap (block length / hop), normalised so that the squares of the
    windows overlapping at any sample sum to 1 at that hop. Fills `window` (resized to
    `blockLength`) and returns the index of its peak: blockLength / 2 unless another value
    is strictly larger. Allocates only when `window` must grow. */
int designStretchWindow (std::vector<float>& window, int blockLength, int hopLength);
} // namespace deze::loops
