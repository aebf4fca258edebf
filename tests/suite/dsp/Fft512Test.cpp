/*
 * Checks the shared twiddle tables: stage h keeps its h factors at indices h to 2h - 1, so one
 * array serves stages 1, 2, 4 up to 256 without any overlap.
 */
#include "suite/dsp/Fft512.h"

#include <gtest/gtest.h>

#include <cmath>

namespace deze
{
namespace
{
TEST (FftTables, HoldEachStagesTwiddlesOnceForTheProcess)
{
    const auto& tables = FftTables::instance();
    EXPECT_EQ (&tables, &FftTables::instance());
    EXPECT_EQ (tables.cosTable[0], 1.0f);
    for (int h = 1; h <= 256; h <<= 1)
        for (int k = 0; k < h; ++k)
        {
            const double t = -M_PI * k / h;
            ASSERT_NEAR (tables.cosTable[h + k], std::cos (t), 1.0e-7) << h << " " << k;
            ASSERT_NEAR (tables.sinTable[h + k], std::sin (t), 1.0e-7) << h << " " << k;
            ASSERT_EQ (tables.negSinTable[h + k], -tables.sinTable[h + k]);
        }
}
} // namespace
} // namespace deze
