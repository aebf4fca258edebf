#pragma once

#include "drums/engine/KitModel.h"

#include <array>

namespace deze::drums
{
/** The waveform overview of a lane sound: 800 bins (a sound shorter than 800 frames repeats
    frames over several bins, so no bin is empty), each with its signed minimum and maximum
    display value, absolute peak and RMS, all divided by the larger of the loudest bin's peak
    and 0.02 and clamped. With no frames or channels the four lists hold 800 zeros. Returns
    the duration: frames / sampleRate when the rate is above 1000 and there are frames, else
    0. Loading threads; allocates the lists. */
double computeLanePeaks (const juce::AudioBuffer<float>& sample, double sampleRate, LanePeaks& out);

/** Where the first attack of a sound begins, as a fraction of its frames: the first frame
    reaching 1.5 % of the peak (at least 0.004), moved back by 1 ms; 0 for 64 frames or
    fewer, a peak under 0.004, a start within 2.5 ms or at 65 % of the sound or later. Loading
    threads; pure. */
float findLaneAttackStart (const juce::AudioBuffer<float>& sample, double sampleRate) noexcept;

/** The 64-value reduction of an overview's peaks that load replies carry: value k is the
    largest peak of bins [floor(k n / 64), max(that + 1, floor((k + 1) n / 64))). Any thread. */
std::array<float, 64> reduceOverviewTo64 (const std::vector<float>& peaks) noexcept;
} // namespace deze::drums
