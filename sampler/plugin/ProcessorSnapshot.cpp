/*
 * Copies the live playback values into a plain struct and renders it as JSON for callers that want
 * a snapshot.
 */
#include "sampler/plugin/DezeSamplerAudioProcessor.h"

// Takes no lock: each value is loaded on its own, so the fields may come from slightly different
// moments.
deze::sampler::SamplerEngineState DezeSamplerAudioProcessor::takeEngineState() const
{
    deze::sampler::SamplerEngineState state;
    state.bpm = hostBpm.load();
    state.hostIsPlaying = hostIsPlaying.load();
    state.activeVoices = activeVoices.load();
    state.playheadA = playheadA.load();
    state.playheadB = playheadB.load();
    state.pitchBend = engineSettings.pitchBendValue.load();
    state.modWheel = engineSettings.modWheelValue.load();
    state.sustainPedal = engineSettings.sustainPedal.load();
    state.notesLow = activeNoteMask[0].load();
    state.notesHigh = activeNoteMask[1].load();
    return state;
}

juce::var DezeSamplerAudioProcessor::getEngineSnapshot() const
{
    return deze::sampler::engineStateToJson (takeEngineState());
}
