#include "ambience/editor/ZevirPushRule.h"

#include <cmath>

namespace deze::ambience
{
namespace
{
constexpr double tempoThresholdBpm = 0.05;
} // namespace

bool zevirTransportRunning (const ZevirPushInputs& in)
{
    if (in.midiGateMode)
        return in.heldNoteCount > 0;
    return in.scenePlaying || (in.syncToHost && in.hostIsPlaying);
}

bool zevirGateOpen (const ZevirPushInputs& in)
{
    return in.midiGateMode && in.heldNoteCount >= 1;
}

std::array<bool, 4> zevirSoundingLayers (const ZevirPushInputs& in)
{
    bool anySolo = false;
    for (const auto& layer : in.layers)
        anySolo = anySolo || layer.solo;

    const bool running = zevirTransportRunning (in);
    std::array<bool, 4> sounding{};
    for (size_t i = 0; i < sounding.size(); ++i)
    {
        const auto& layer = in.layers[i];
        sounding[i] = running && layer.loaded && !layer.mute && (!anySolo || layer.solo);
    }
    return sounding;
}

ZevirPushedState zevirPushedStateOf (const ZevirPushInputs& in)
{
    return {in.scenePlaying, in.hostIsPlaying, in.bpm, zevirSoundingLayers (in), in.pageConnections};
}

bool zevirPushDue (const ZevirPushedState& last, const ZevirPushInputs& in, bool hostParamsMoved)
{
    const auto sounding = zevirSoundingLayers (in);
    const bool changed = in.scenePlaying != last.scenePlaying || in.hostIsPlaying != last.hostIsPlaying ||
                         std::abs (in.bpm - last.bpm) > tempoThresholdBpm || sounding != last.layerActive ||
                         in.pageConnections != last.pageConnections;

    bool anySounding = false;
    for (const bool s : sounding)
        anySounding = anySounding || s;
    const bool busy = in.scenePlaying || in.hostIsPlaying || (zevirGateOpen (in) && anySounding);

    return busy || changed || hostParamsMoved;
}

ZevirStatePusher::ZevirStatePusher (Links l)
    : links (std::move (l))
{
}

bool ZevirStatePusher::timerTick()
{
    if (!links.hasBrowser() || !links.isShowing() || links.isResizing())
        return false;

    const auto inputs = links.readInputs();
    // Polled on every tick that gets this far, so a host move is reported exactly once.
    const auto hostParams = links.collectChangedParameters();
    if (!zevirPushDue (lastPushed, inputs, !hostParams.isVoid()))
        return false;

    lastPushed = zevirPushedStateOf (inputs);
    links.emitIfVisible (links.buildPayload (hostParams));
    return true;
}
} // namespace deze::ambience
