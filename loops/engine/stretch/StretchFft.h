#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace deze::loops
{
/** The fast transform length for n: a power of two times 1, 3 or 5 (m x p with m in
    1 .. 8 and 7 rounded up to 8), never smaller than n. */
std::size_t fastSize (std::size_t n);

/** Complex FFT of a power-of-two length, recursive radix-4 decimation in time over split
    real and imaginary arrays. Unnormalised in both directions. `resize` builds every table;
    the transforms allocate nothing. */
class PowerOfTwoFft
{
public:
    void resize (int size);
    int size() const { return length; }

    /** Transforms `size` points. Input and output may be the same arrays. */
    void forward (const float* inRe, const float* inIm, float* outRe, float* outIm);
    void inverse (const float* inRe, const float* inIm, float* outRe, float* outIm);

private:
    template <bool Inverse> void run (const float* inRe, const float* inIm, float* outRe, float* outIm);

    template <bool Inverse>
    void transform (const float* inRe, const float* inIm, int stride, float* outRe, float* outIm, int count) const;

    template <bool Inverse> void combineVectorised (float* re, float* im, int count) const;
    template <bool Inverse>
    void transformSixteen (const float* inRe, const float* inIm, int stride, float* outRe, float* outIm) const;
    int stageOffset (int count) const;

    int length = 0;
    std::vector<float> twiddleRe, twiddleIm; // 3 x length / 4 entries, e^(-2 pi i k / length)
    std::vector<float> stageTwiddles;        // per level of 16 points or more, its twiddles in order
    int sixteenOffset = 0;                   // where the level of 16 points starts in stageTwiddles
    std::vector<float> workRe, workIm;       // copy of the input for in-place calls
};

/** Complex FFT of innerSize x outerSize points (innerSize a power of two, outerSize 1, 3
    or 5): the power-of-two transforms of the de-interleaved columns, a twiddle pass and
    short DFTs across them. Runs as a fixed list of steps built by `resize`. */
class MixedRadixFft
{
public:
    void resize (int size);
    int size() const { return innerSize * outerSize; }

    /** Out-of-place transform of `size` split-complex points; unnormalised. */
    void forward (const float* inRe, const float* inIm, float* outRe, float* outIm);
    void inverse (const float* inRe, const float* inIm, float* outRe, float* outIm);

private:
    enum class StepKind
    {
        wholeTransform,
        deinterleave,
        innerTransform,
        twiddle,
        outerDft
    };

    struct PlanStep
    {
        StepKind kind;
        int offset;
    };

    template <bool Inverse>
    void runStep (const PlanStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm);

    template <bool Inverse> void outerDft (float* re, float* im) const;

    int innerSize = 1, outerSize = 0;
    PowerOfTwoFft inner;
    std::vector<float> scratchRe, scratchIm;
    std::vector<float> outerTwiddleRe, outerTwiddleIm; // (outerSize - 1) x innerSize entries
    std::vector<PlanStep> plan;
};

/** Real FFT of even length N whose bins sit half a bin above the usual grid:
    X_k = sum x_n e^(-2 pi i n (k + 1/2) / N), k = 0 .. N / 2 - 1. There is no DC or
    Nyquist bin, so N real samples map onto exactly N / 2 complex bins. The inverse
    returns N times the original signal. */
class HalfBinRealFft
{
public:
    void resize (int size);
    int size() const { return length; }

    void forward (const float* time, std::complex<float>* spectrum);
    void inverse (const std::complex<float>* spectrum, float* time);

private:
    int length = 0;
    MixedRadixFft complexFft;
    std::vector<float> preTwiddleRe, preTwiddleIm;   // N / 2 entries, e^(-2 pi i m / N)
    std::vector<float> postTwiddleRe, postTwiddleIm; // N / 4 + 1 entries
    std::vector<float> inRe, inIm, outRe, outIm;
};
} // namespace deze::loops
