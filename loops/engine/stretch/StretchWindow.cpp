#include "loops/engine/stretch/StretchWindow.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
double besselI0 (double x)
{
    double result = 0.0, term = 1.0;
    for (int m = 0; term > 1e-4;)
    {
        result += term;
        ++m;
        term = term * x * x / (4.0 * m * m);
    }
    return result;
}

int designStretchWindow (std::vector<float>& window, int blockLength, int hopLength)
{
    constexpr double pi = 3.141592653589793238462643383279502884;
    window.resize ((std::size_t) std::max (0, blockLength));
    if (blockLength <= 0 || hopLength <= 0)
        return 0;

    // Bandwidth from the overlap, widened for small overlaps, at least 2.
    double bandwidth = (double) blockLength / (double) hopLength;
    bandwidth = bandwidth + 8.0 / ((bandwidth + 3.0) * (bandwidth + 3.0)) + 0.25 * std::max (0.0, 3.0 - bandwidth);
    bandwidth = std::max (2.0, bandwidth);
    const double beta = pi * std::sqrt (bandwidth * bandwidth * 0.25 - 1.0);

    const double norm = besselI0 (beta);
    for (int i = 0; i < blockLength; ++i)
    {
        // x = 0 falls exactly on index blockLength / 2.
        const double x = (double) (2 * i + (blockLength % 2)) / (double) blockLength - 1.0;
        window[(std::size_t) i] = (float) (besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - x * x))) / norm);
    }

    // Overlap-add of the squared windows at this hop must be 1 for perfect reconstruction:
    // scale each residue class (samples that overlap each other) by its own sum.
    for (int r = 0; r < hopLength && r < blockLength; ++r)
    {
        double sum = 0.0;
        for (int j = r; j < blockLength; j += hopLength)
        {
            const float w = window[(std::size_t) j];
            sum += (double) (w * w);
        }
        const auto scale = (float) (1.0 / std::sqrt (sum));
        for (int j = r; j < blockLength; j += hopLength)
            window[(std::size_t) j] *= scale;
    }

    int peak = blockLength / 2;
    for (int i = 0; i < blockLength; ++i)
        if (window[(std::size_t) i] > window[(std::size_t) peak])
            peak = i;
    return peak;
}
} // namespace deze::loops
