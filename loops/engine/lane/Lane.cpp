#include "loops/engine/lane/Lane.h"

#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
Lane::Lane()
    : stretcher (std::make_unique<TimeStretcher>())
{
    // One seed for every lane: the random phase spreading of a slow stretch restarts from it
    // at every prime, so a state played (or bounced) again from a position sounds the same.
    stretcher->seedRandom (0x1a4e5eedu);
}

Lane::~Lane() = default;

double Lane::heardPhase (double regionLength) const noexcept
{
    // A phase waiting for a reset is already the one to be heard; the stretcher is primed so.
    const double phase = regionPhase.load() - (needsReset.load() ? 0.0 : stretcherLead.load());
    if (!(regionLength > 0.0))
        return std::max (0.0, phase);
    if (isLoop.load() && !isOneShot)
    {
        const double wrapped = std::fmod (phase, regionLength);
        return wrapped < 0.0 ? wrapped + regionLength : wrapped;
    }
    return std::max (0.0, phase);
}

void Lane::resetAtHeardPosition (double regionLength) noexcept
{
    if (!needsReset.load() && stretcherLead.load() != 0.0)
        regionPhase = heardPhase (regionLength);
    stretcherLead = 0.0;
    needsReset = true;
}

std::atomic<float>* Lane::dspField (int index) noexcept
{
    switch (index)
    {
        case LaneSlot::hpf:
            return &hpfHz;
        case LaneSlot::lpf:
            return &lpfHz;
        case LaneSlot::lowShelf:
            return &lowGainDb;
        case LaneSlot::highShelf:
            return &highGainDb;
        case LaneSlot::drive:
            return &driveAmt;
        case LaneSlot::punch:
            return &punchAmt;
        case LaneSlot::pitch:
            return &pitchSemitones;
        case LaneSlot::pan:
            return &pan;
        case LaneSlot::gain:
            return &gain;
        default:
            return nullptr;
    }
}
} // namespace deze::loops
