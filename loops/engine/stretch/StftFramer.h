#pragma once

#include "loops/engine/stretch/StretchFft.h"

#include <complex>
#include <vector>

namespace deze::loops
{
/** The framing half of the time stretcher: a ring of input history, windowed analysis into
    half-bin spectra, windowed synthesis overlap-added into an output ring, and the running
    sum of window products that the output is divided by. Two channels, channel-major.

    Everything is sized by `configure`; no other member allocates. The input history and the
    output accumulator are plain structs so that the stretcher can keep stashed copies of
    them and read or analyse from either. Used by one thread at a time. */
class StftFramer
{
public:
    static constexpr int channels = 2;

    struct InputHistory
    {
        std::vector<float> ring; // channels x inputLength
        int writePosition = 0;
    };

    struct OutputAccumulator
    {
        std::vector<float> ring;           // channels x blockLength
        std::vector<float> windowProducts; // blockLength, aligned with the ring
        int readPosition = 0;
    };

    /** Sizes every buffer (allocates) and designs the window for `hopLength`. */
    void configure (int blockLength, int hopLength, int fftLength);

    /** Designs the analysis and synthesis windows for a hop and finds their peaks. */
    void setHop (int hopLength);

    /** Clears history, output and spectra and pre-fills the window products with `weight`
        times their steady-state sum, as if earlier blocks had been synthesised quietly. */
    void reset (float weight);

    void writeInput (int channel, int count, const float* samples);
    void advanceInput (int count);

    /** Windows the `blockLength` samples ending `pastSamples` before the write position of
        `history`, rotates the window peak to time 0 and transforms into the channel's
        spectrum. */
    void analyse (int channel, int pastSamples, const InputHistory& history);

    /** Transforms the channel's spectrum back and overlap-adds it, windowed, into the live
        output at its read position; channel 0 also adds the window products. */
    void synthesise (int channel);

    float readOutput (const OutputAccumulator& accumulator, int channel) const
    {
        const auto p = (std::size_t) accumulator.readPosition;
        return accumulator.ring[(std::size_t) channel * (std::size_t) blockLength + p] / accumulator.windowProducts[p];
    }

    void advanceOutput (OutputAccumulator& accumulator, int count);

    std::complex<float>* spectrum (int channel) { return spectra.data() + (std::size_t) channel * (std::size_t) bands; }

    /** Copies without allocating (both sides have the configured sizes). */
    static void copyInput (const InputHistory& from, InputHistory& to);
    static void copyOutput (const OutputAccumulator& from, OutputAccumulator& to);
    /** Copies only the `count` samples from the read position on (what a reader of `to`
        takes before the next copy); the rest of `to` keeps older values. */
    static void copyOutputAhead (const OutputAccumulator& from, OutputAccumulator& to, int count);

    InputHistory input;
    OutputAccumulator output;

    int analysisOffset = 0, synthesisOffset = 0;
    const std::vector<float>& analysisWindowValues() const { return analysisWindow; }

private:
    void addWindowProducts (OutputAccumulator& accumulator);

    /** Calls function (from, to, ringStart, beforeSplit) for the stretches of window indices
        0 .. blockLength - 1 that map onto a contiguous part of a ring starting at
        `ringStart`, cut where the ring wraps and at window index `split`. */
    template <typename Function> void forEachRun (int ringStart, int ringLength, int split, Function&& function) const;

    int blockLength = 0, hopLength = 0, fftLength = 0, bands = 0, inputLength = 0;
    std::vector<float> analysisWindow, synthesisWindow;
    std::vector<std::complex<float>> spectra; // channels x bands
    std::vector<float> timeBuffer;
    HalfBinRealFft fft;
};
} // namespace deze::loops
