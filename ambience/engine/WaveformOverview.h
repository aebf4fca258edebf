#pragma once

#include <vector>

namespace deze::ambience
{
/** Display overview of a loaded sound: per bin (640 after computation) the peak magnitude,
    the lowest and highest sample value and the RMS, normalised to the loudest bin. Built on
    the loading thread and swapped into a layer under the engine spin lock. */
struct WaveformOverview
{
    static constexpr int numBins = 640;

    std::vector<float> peaks;    // 0..1
    std::vector<float> peaksMin; // -1..0
    std::vector<float> peaksMax; // 0..1
    std::vector<float> peaksRms; // 0..1
};
} // namespace deze::ambience
