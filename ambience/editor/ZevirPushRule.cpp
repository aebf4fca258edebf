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

bool zevirStateChanged (const ZevirPushedState& last, const ZevirPushInputs& in)
{
    return in.scenePlaying != last.scenePlaying || in.hostIsPlaying != last.hostIsPlaying ||
           std::abs (in.bpm - last.bpm) > tempoThresholdBpm || zevirSoundingLayers (in) != last.layerActive ||
           in.pageConnections != last.pageConnections;
}

bool zevirBusy (const ZevirPushInputs& in)
{
    bool anySounding = false;
    for (const bool s : zevirSoundingLayers (in))
        anySounding = anySounding || s;
    return in.scenePlaying || in.hostIsPlaying || (zevirGateOpen (in) && anySounding);
}

juce::var ZevirPushRule::fullPayload (const Snapshot& s, const juce::var& hostParams)
{
    return s.buildPayload ? s.buildPayload (hostParams) : juce::var();
}

const juce::Identifier& ZevirPushRule::fullEventId()
{
    static const juce::Identifier id ("hostStateChange");
    return id;
}
} // namespace deze::ambience
