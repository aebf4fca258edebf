/*
 * Computes complex transforms of length 2^n times 1, 3 or 5 by splitting them into power-of-two
 * transforms joined by a short outer one. resize factors the length, fills the twiddle table and
 * writes a list of steps; forward and inverse walk that same list through runStep, differing in
 * the Inverse flag. When the odd factor is 3 or 5, the data goes from the input to scratch, from
 * there through the inner transforms to the output, and is finished in place there. The scratch
 * buffers belong to the object, so calls on one object must not overlap.
 */
#include "loops/engine/stretch/StretchFft.h"
#include "loops/engine/stretch/StretchFftDetail.h"

#include <stdexcept>

namespace deze::loops
{
using namespace fftdetail;

void MixedRadixFft::resize (int size)
{
    if (size < 0)
        throw std::invalid_argument ("MixedRadixFft needs a non-negative length");

    plan.clear();
    innerSize = 1;
    outerSize = size;
    // Zero has to be caught before the loop below, which would halve it forever. The plan stays
    // empty, so forward and inverse then do nothing.
    if (size == 0)
    {
        inner.resize (0);
        return;
    }
    // Moves every factor of two into innerSize: 12 becomes 4 times 3, and 80 becomes 16 times 5.
    // Lengths such as 14, 18 or 30 leave 7, 9 or 15 and are refused below.
    while (outerSize % 2 == 0)
    {
        innerSize *= 2;
        outerSize /= 2;
    }
    if (outerSize != 1 && outerSize != 3 && outerSize != 5)
        throw std::invalid_argument ("MixedRadixFft supports odd factors 1, 3 and 5 only");

    inner.resize (innerSize);
    scratchRe.assign ((std::size_t) size, 0.0f);
    scratchIm.assign ((std::size_t) size, 0.0f);

    // Part 0 would be multiplied by one throughout, so the table starts at part 1 and is empty for
    // a pure power of two.
    const auto twiddles = (std::size_t) ((outerSize - 1) * innerSize);
    outerTwiddleRe.assign (twiddles, 0.0f);
    outerTwiddleIm.assign (twiddles, 0.0f);
    for (int s = 1; s < outerSize; ++s)
    {
        for (int i = 0; i < innerSize; ++i)
        {
            // Part s holds the samples that start s places late, which turns its bin i by -2 pi i
            // s / N. For length 12, bin 3 of part 2 is stored at index 1 * 4 + 3 = 7 with half a
            // turn, a factor of -1.
            const auto w = unitAt (-twoPi * (double) i * (double) s / (double) size);
            const auto index = (std::size_t) ((s - 1) * innerSize + i);
            outerTwiddleRe[index] = w.real();
            outerTwiddleIm[index] = w.imag();
        }
    }

    // With no odd factor the inner transform covers the whole length and reads the caller's input
    // directly, without going through scratch.
    if (outerSize == 1)
    {
        plan.push_back ({StepKind::wholeTransform, 0});
        return;
    }
    // The order matters: the inner transforms read what deinterleave put in scratch, the twiddles
    // apply to their finished outputs, and the outer transform combines the parts after they have
    // been turned.
    plan.push_back ({StepKind::deinterleave, 0});
    for (int s = 0; s < outerSize; ++s)
        plan.push_back ({StepKind::innerTransform, s * innerSize});
    // The offset skips part 0 of the output, matching a twiddle table that begins at part 1.
    plan.push_back ({StepKind::twiddle, innerSize});
    plan.push_back ({StepKind::outerDft, 0});
}

void MixedRadixFft::forward (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    for (const auto& step : plan)
        runStep<false> (step, inRe, inIm, outRe, outIm);
}

void MixedRadixFft::inverse (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    for (const auto& step : plan)
        runStep<true> (step, inRe, inIm, outRe, outIm);
}

// Runs one step of the plan. Inverse is a template argument, so the direction is settled at
// compile time; it selects the inner transform's direction and flips the sign of the sines, while
// the data movement stays the same. None of the steps here applies a scale factor of its own.
template <bool Inverse>
void MixedRadixFft::runStep (const PlanStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    switch (step.kind)
    {
        case StepKind::wholeTransform:
            if constexpr (Inverse)
                inner.inverse (inRe, inIm, outRe, outIm);
            else
                inner.forward (inRe, inIm, outRe, outIm);
            break;

        case StepKind::deinterleave:
            for (int s = 0; s < outerSize; ++s)
            {
                float* re = scratchRe.data() + s * innerSize;
                float* im = scratchIm.data() + s * innerSize;
                for (int j = 0; j < innerSize; ++j)
                {
                    // Part s takes every outerSize-th input starting at s. For length 12, part 1
                    // receives inputs 1, 4, 7 and 10. The parts lie one after another in scratch,
                    // so that each inner transform sees contiguous values.
                    re[j] = inRe[j * outerSize + s];
                    im[j] = inIm[j * outerSize + s];
                }
            }
            break;

        case StepKind::innerTransform:
        {
            // Scratch and output use the same layout, so one offset serves both: part s starts at
            // s * innerSize.
            const int o = step.offset;
            if constexpr (Inverse)
                inner.inverse (scratchRe.data() + o, scratchIm.data() + o, outRe + o, outIm + o);
            else
                inner.forward (scratchRe.data() + o, scratchIm.data() + o, outRe + o, outIm + o);
            break;
        }

        case StepKind::twiddle:
        {
            // The table holds the forward factors; negating the imaginary part gives the
            // conjugates that the inverse needs.
            const float sign = Inverse ? -1.0f : 1.0f;
            float* re = outRe + step.offset;
            float* im = outIm + step.offset;
            const float* twr = outerTwiddleRe.data();
            const float* twi = outerTwiddleIm.data();
            // The parts from 1 on are contiguous in the output and in the table, in the same
            // order, so one flat loop covers them without looking at part boundaries.
            forEachLane ((outerSize - 1) * innerSize,
                         [&] (int i, auto lane)
                         {
                             using T = decltype (lane);
                             const T wr = loadAs<T> (twr + i), wi = sign * loadAs<T> (twi + i);
                             const T xr = loadAs<T> (re + i), xi = loadAs<T> (im + i);
                             storeAs (re + i, xr * wr - xi * wi);
                             storeAs (im + i, xr * wi + xi * wr);
                         });
            break;
        }

        case StepKind::outerDft:
            outerDft<Inverse> (outRe, outIm);
            break;
    }
}

// Joins the parts in place: for each i it reads bin i of every part and writes output bins i, i +
// n, i + 2n and so on. The inputs are loaded before the first store because those outputs occupy
// the same slots. An outerSize of 1 does not reach this step, as its plan has the single
// wholeTransform entry.
template <bool Inverse> void MixedRadixFft::outerDft (float* re, float* im) const
{
    // Forward uses e^(-2 pi i / outerSize); the inverse flips the sign of every sine term.
    const float sign = Inverse ? -1.0f : 1.0f;
    const int n = innerSize;

    if (outerSize == 3)
    {
        // The cosine of 120 degrees is -0.5 and its sine 0.8660254; c is stored positive and
        // subtracted below. Outputs 1 and 2 share the cosine part and differ in the sign of the
        // sine part.
        constexpr float c = 0.5f, s = 0.8660254f;
        forEachLane (n,
                     [&] (int i, auto lane)
                     {
                         using T = decltype (lane);
                         const T x0r = loadAs<T> (re + i), x0i = loadAs<T> (im + i);
                         const T x1r = loadAs<T> (re + i + n), x1i = loadAs<T> (im + i + n);
                         const T x2r = loadAs<T> (re + i + 2 * n), x2i = loadAs<T> (im + i + 2 * n);
                         const T sumR = x1r + x2r, sumI = x1i + x2i;
                         const T difR = sign * s * (x1r - x2r), difI = sign * s * (x1i - x2i);
                         const T midR = x0r - c * sumR, midI = x0i - c * sumI;
                         storeAs (re + i, x0r + sumR);
                         storeAs (im + i, x0i + sumI);
                         // -i x dif for output 1, +i x dif for output 2
                         storeAs (re + i + n, midR + difI);
                         storeAs (im + i + n, midI - difR);
                         storeAs (re + i + 2 * n, midR - difI);
                         storeAs (im + i + 2 * n, midI + difR);
                     });
        return;
    }

    if (outerSize == 5)
    {
        constexpr float c1 = 0.309017f, s1 = 0.95105654f; // cos and sin of 72 degrees
        constexpr float c2 = 0.809017f, s2 = 0.58778524f; // minus cos and sin of 144 degrees
        forEachLane (n,
                     [&] (int i, auto lane)
                     {
                         using T = decltype (lane);
                         auto r = [&] (int part) { return loadAs<T> (re + i + part * n); };
                         auto m = [&] (int part) { return loadAs<T> (im + i + part * n); };
                         const T x0r = r (0), x0i = m (0);
                         // Parts 1 and 4, and likewise 2 and 3, have conjugate factors. Their sums
                         // therefore meet only cosines and their differences only sines, which
                         // lets outputs 1 and 4 share one set of products and outputs 2 and 3
                         // another.
                         const T a1r = r (1) + r (4), a1i = m (1) + m (4);
                         const T b1r = r (1) - r (4), b1i = m (1) - m (4);
                         const T a2r = r (2) + r (3), a2i = m (2) + m (3);
                         const T b2r = r (2) - r (3), b2i = m (2) - m (3);

                         const T m1r = x0r + c1 * a1r - c2 * a2r, m1i = x0i + c1 * a1i - c2 * a2i;
                         // For output 2 the angles double: part 1 turns by 144 degrees and part 2
                         // by 288, whose cosine is that of 72 and whose sine is its negative. That
                         // is why c1 and c2 swap places here and s1 is subtracted in d2r and d2i.
                         const T m2r = x0r - c2 * a1r + c1 * a2r, m2i = x0i - c2 * a1i + c1 * a2i;
                         const T d1r = sign * (s1 * b1r + s2 * b2r), d1i = sign * (s1 * b1i + s2 * b2i);
                         const T d2r = sign * (s2 * b1r - s1 * b2r), d2i = sign * (s2 * b1i - s1 * b2i);

                         storeAs (re + i, x0r + a1r + a2r);
                         storeAs (im + i, x0i + a1i + a2i);
                         // Output 1 adds -i times d1 and output 4 adds +i times d1. Multiplying by
                         // i exchanges the real and imaginary parts, so d1i goes into the real
                         // output and d1r into the imaginary one.
                         storeAs (re + i + n, m1r + d1i);
                         storeAs (im + i + n, m1i - d1r);
                         storeAs (re + i + 4 * n, m1r - d1i);
                         storeAs (im + i + 4 * n, m1i + d1r);
                         storeAs (re + i + 2 * n, m2r + d2i);
                         storeAs (im + i + 2 * n, m2i - d2r);
                         storeAs (re + i + 3 * n, m2r - d2i);
                         storeAs (im + i + 3 * n, m2i + d2r);
                     });
    }
}
} // namespace deze::loops
