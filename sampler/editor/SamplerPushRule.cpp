#include "sampler/editor/SamplerPushRule.h"

#include <cmath>

namespace deze::sampler
{
bool enginePushDue (const SamplerPushMemo& last, const SamplerEngineState& s)
{
    // Playhead and controller differences in single precision, the tempo in double.
    return s.activeVoices != last.activeVoices || s.activeVoices >= 1 || s.hostIsPlaying != last.hostIsPlaying ||
           std::abs (s.bpm - last.bpm) > 0.05 || std::abs (s.playheadA - last.playheadA) > 0.005f ||
           std::abs (s.playheadB - last.playheadB) > 0.005f || std::abs (s.pitchBend - last.pitchBend) > 0.01f ||
           std::abs (s.modWheel - last.modWheel) > 0.01f;
}

juce::var SamplerPushRule::fullPayload (const Snapshot& s, const juce::var& hostParams)
{
    auto payload = engineStateToJson (s);
    if (!hostParams.isVoid() && !hostParams.isUndefined())
        if (auto* object = payload.getDynamicObject())
            object->setProperty ("hostParams", hostParams);
    return payload;
}

const juce::Identifier& SamplerPushRule::fullEventId()
{
    static const juce::Identifier id ("hostStateChange");
    return id;
}
} // namespace deze::sampler
