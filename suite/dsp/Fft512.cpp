#include "suite/dsp/Fft512.h"

#include <cmath>

namespace deze
{
FftTables::FftTables()
{
    for (int i = 0; i < 512; ++i)
    {
        int reversed = 0;
        for (int bit = 0; bit < 9; ++bit)
            if (i & (1 << bit))
                reversed |= 1 << (8 - bit);
        bitReverse[i] = reversed;
    }

    cosTable[0] = 1.0f;
    sinTable[0] = negSinTable[0] = 0.0f;
    for (int h = 1; h <= 256; h <<= 1)
    {
        for (int k = 0; k < h; ++k)
        {
            const double t = -3.14159265358979323846 * k / h;
            cosTable[h + k] = (float) std::cos (t);
            sinTable[h + k] = (float) std::sin (t);
            negSinTable[h + k] = -sinTable[h + k];
        }
    }
}

const FftTables& FftTables::instance()
{
    // Plain arrays with a trivial destructor: the tables live in the module's own storage,
    // so nothing is left on the heap when a host unloads the plug-in and loads it again, and
    // no static that still uses them can outlive them.
    static const FftTables tables;
    return tables;
}

void fft512 (const FftTables& tables, float* re, float* im, bool inverse) noexcept
{
    // Stage 1: neighbours, no twiddles.
    for (int j = 0; j < 512; j += 2)
    {
        const float r0 = re[j], i0 = im[j], r1 = re[j + 1], i1 = im[j + 1];
        re[j] = r0 + r1;
        im[j] = i0 + i1;
        re[j + 1] = r0 - r1;
        im[j + 1] = i0 - i1;
    }

    // Stage 2: twiddles 1 and -i (forward) or +i (inverse).
    for (int j = 0; j < 512; j += 4)
    {
        const float r0 = re[j], i0 = im[j], r2 = re[j + 2], i2 = im[j + 2];
        re[j] = r0 + r2;
        im[j] = i0 + i2;
        re[j + 2] = r0 - r2;
        im[j + 2] = i0 - i2;

        // w * x with w = -i: (xr, xi) -> (xi, -xr); with w = +i: (-xi, xr).
        const float xr = re[j + 3], xi = im[j + 3];
        const float tr = inverse ? -xi : xi;
        const float ti = inverse ? xr : -xr;
        const float r1 = re[j + 1], i1 = im[j + 1];
        re[j + 1] = r1 + tr;
        im[j + 1] = i1 + ti;
        re[j + 3] = r1 - tr;
        im[j + 3] = i1 - ti;
    }

    // Stages 3..9 from the tables.
    const float* sinPart = inverse ? tables.negSinTable : tables.sinTable;
    for (int h = 4; h <= 256; h <<= 1)
    {
        const float* wc = tables.cosTable + h;
        const float* ws = sinPart + h;
        for (int j = 0; j < 512; j += 2 * h)
        {
            float* r0 = re + j;
            float* i0 = im + j;
            float* r1 = re + j + h;
            float* i1 = im + j + h;
            for (int k = 0; k < h; ++k)
            {
                const float tr = r1[k] * wc[k] - i1[k] * ws[k];
                const float ti = r1[k] * ws[k] + i1[k] * wc[k];
                r1[k] = r0[k] - tr;
                i1[k] = i0[k] - ti;
                r0[k] += tr;
                i0[k] += ti;
            }
        }
    }
}

void forwardRealPair (const FftTables& tables, const float* a, const float* b, float* reA, float* imA, float* reB,
                      float* imB) noexcept
{
    alignas (16) float zr[512];
    alignas (16) float zi[512];
    for (int i = 0; i < 512; ++i)
    {
        const int r = tables.bitReverse[i];
        zr[i] = a[r];
        zi[i] = b[r];
    }
    fft512 (tables, zr, zi, false);

    reA[0] = zr[0];
    imA[0] = 0.0f;
    reB[0] = zi[0];
    imB[0] = 0.0f;
    reA[256] = zr[256];
    imA[256] = 0.0f;
    reB[256] = zi[256];
    imB[256] = 0.0f;

    for (int k = 1; k < 256; ++k)
    {
        const int m = 512 - k;
        reA[k] = 0.5f * (zr[k] + zr[m]);
        imA[k] = 0.5f * (zi[k] - zi[m]);
        reB[k] = 0.5f * (zi[k] + zi[m]);
        imB[k] = -0.5f * (zr[k] - zr[m]);
    }
}

void inverseRealPair (const FftTables& tables, const float* reA, const float* imA, const float* reB, const float* imB,
                      float* a, float* b) noexcept
{
    alignas (16) float zr[512];
    alignas (16) float zi[512];
    zr[0] = reA[0];
    zi[0] = reB[0];
    zr[256] = reA[256];
    zi[256] = reB[256];
    for (int k = 1; k < 256; ++k)
    {
        const int m = 512 - k;
        zr[k] = reA[k] - imB[k];
        zi[k] = imA[k] + reB[k];
        zr[m] = reA[k] + imB[k];
        zi[m] = reB[k] - imA[k];
    }

    alignas (16) float br[512];
    alignas (16) float bi[512];
    for (int i = 0; i < 512; ++i)
    {
        const int r = tables.bitReverse[i];
        br[i] = zr[r];
        bi[i] = zi[r];
    }
    fft512 (tables, br, bi, true);

    constexpr float scale = 1.0f / 512.0f;
    for (int n = 0; n < 512; ++n)
    {
        a[n] = br[n] * scale;
        b[n] = bi[n] * scale;
    }
}
} // namespace deze
