#include "loops/engine/lane/Lane.h"

#include "loops/engine/stretch/TimeStretcher.h"

namespace deze::loops
{
Lane::Lane()
    : stretcher (std::make_unique<TimeStretcher>())
{
}

Lane::~Lane() = default;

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
