#include "drums/editor/DrumSequencerNatives.h"

#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "drums/plugin/KitJsonValues.h"

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
using kitjson::integer;

/** A lane selector: -1 (none) to 11. */
int clampedLane (const juce::var& v)
{
    return juce::jlimit (-1, numLanes - 1, integer (v));
}

/** "setChromaticLane" and "startMidiLearn": store the clamped lane, answer the stored one. */
platform::NativeFunction laneSelector (KitValue<std::int32_t>& field)
{
    auto* f = &field;
    return [f] (const Args& args, Completion done)
    {
        if (!args.isEmpty())
            *f = clampedLane (args[0]);
        done ((int) f->load());
    };
}
} // namespace

void addSequencerNatives (NativeBodies& bodies, DezeKitsAudioProcessor& processor)
{
    auto* p = &processor;

    bodies["setSequencerPlaying"] = [p] (const Args& args, Completion done)
    {
        if (!args.isEmpty())
            p->setSequencerPlaying (kitjson::flag (args[0]));
        done (p->seqPlaying.load());
    };

    bodies["setChromaticLane"] = laneSelector (processor.chromaticLane);
    // Arming keeps the last learned lane and note; the audio thread takes the armed lane at
    // the next note-on.
    bodies["startMidiLearn"] = laneSelector (processor.midiLearnLane);
    bodies["setInspectedFxLane"] = [p] (const Args& args, Completion done)
    {
        p->fxPadIndex = args.isEmpty() ? -1 : clampedLane (args[0]);
        done ((int) p->fxPadIndex.load());
    };

    bodies["getLaneWaveform"] = [p] (const Args& args, Completion done)
    {
        int lane = 0;
        if (!args.isEmpty())
            lane = integer (args[0].getDynamicObject() != nullptr ? args[0].getProperty ("laneIndex", {}) : args[0]);
        done (p->buildLaneInfoJson (lane));
    };
}
} // namespace deze::drums
