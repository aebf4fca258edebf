#include "suite/dsp/Fft512.h"

#include <cmath>

namespace deze
{
FftTables::FftTables()
{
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
} // namespace deze
