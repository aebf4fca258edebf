/*
 * Creates the lane's stretcher and maps the numbers 0 to 8 to its atomic settings; another index
 * yields null, which callers must test for.
 */
#include "loops/engine/Lane.h"

#include "loops/engine/TimeStretcher.h"

namespace deze::loops
{
Lane::Lane()
    : stretcher (std::make_unique<TimeStretcher>())
{
}

// Defined here, where TimeStretcher is a complete type, as deleting it requires.
Lane::~Lane() = default;

std::atomic<float>* Lane::dspField (int index) noexcept
{
    switch (index)
    {
        case 0:
            return &hpfHz;
        case 1:
            return &lpfHz;
        case 2:
            return &lowGainDb;
        case 3:
            return &highGainDb;
        case 4:
            return &driveAmt;
        case 5:
            return &punchAmt;
        case 6:
            return &pitchSemitones;
        case 7:
            return &pan;
        case 8:
            return &gain;
        default:
            return nullptr;
    }
}
} // namespace deze::loops
