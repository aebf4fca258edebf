#include "drums/editor/DrumStatePush.h"

#include <cmath>

namespace deze::drums
{
PushSnapshot PushSnapshot::fromTransportSnapshot (const juce::var& snapshot)
{
    PushSnapshot s;
    s.currentStep = snapshot.getProperty ("currentStep", -1);
    s.seqPlaying = snapshot.getProperty ("seqPlaying", false);
    s.hostIsPlaying = snapshot.getProperty ("hostIsPlaying", false);
    s.fxActive = (double) snapshot.getProperty ("fxPadPlayhead", -1.0) >= 0.0;
    s.bpm = snapshot.getProperty ("bpm", 0.0);
    s.patternBars = snapshot.getProperty ("patternBars", 0);
    s.syncToHost = snapshot.getProperty ("syncToHost", false);
    s.midiLearnLane = snapshot.getProperty ("midiLearnLane", -1);
    s.chromaticLane = snapshot.getProperty ("chromaticLane", -1);
    if (const auto* triggers = snapshot.getProperty ("laneTriggers", {}).getArray())
    {
        s.laneTriggerCount = juce::jmin ((int) s.laneTriggers.size(), triggers->size());
        for (int i = 0; i < s.laneTriggerCount; ++i)
            s.laneTriggers[(size_t) i] = (*triggers)[i];
    }
    return s;
}

bool decidePush (PushMemory& memory, const PushSnapshot& snapshot, bool hostParamsMoved)
{
    bool triggerChanged = false;
    for (int i = 0; i < snapshot.laneTriggerCount; ++i)
    {
        auto& last = memory.lastLaneTriggers[(size_t) i];
        if (snapshot.laneTriggers[(size_t) i] != last)
        {
            last = snapshot.laneTriggers[(size_t) i];
            triggerChanged = true;
        }
    }

    const bool running = snapshot.seqPlaying || snapshot.hostIsPlaying || snapshot.fxActive;
    const bool flagsChanged =
        snapshot.fxActive != memory.lastFxSounding || snapshot.currentStep != memory.lastPushedStep ||
        snapshot.seqPlaying != memory.lastSeqPlaying || snapshot.hostIsPlaying != memory.lastHostIsPlaying;
    const bool tempoMoved = std::abs (snapshot.bpm - memory.lastBpm) > 0.05;
    const bool settingsChanged =
        snapshot.patternBars != memory.lastPatternBars || snapshot.syncToHost != memory.lastSyncToHost ||
        snapshot.midiLearnLane != memory.lastMidiLearnLane || snapshot.chromaticLane != memory.lastChromaticLane;

    if (!(hostParamsMoved || running || flagsChanged || tempoMoved || settingsChanged || triggerChanged))
        return false;

    memory.lastPushedStep = snapshot.currentStep;
    memory.lastSeqPlaying = snapshot.seqPlaying;
    memory.lastHostIsPlaying = snapshot.hostIsPlaying;
    memory.lastFxSounding = snapshot.fxActive;
    memory.lastBpm = snapshot.bpm;
    memory.lastPatternBars = snapshot.patternBars;
    memory.lastSyncToHost = snapshot.syncToHost;
    memory.lastMidiLearnLane = snapshot.midiLearnLane;
    memory.lastChromaticLane = snapshot.chromaticLane;
    return true;
}

DrumStatePusher::DrumStatePusher (Links l)
    : links (std::move (l))
{
}

DrumStatePusher::Tick DrumStatePusher::timerTick()
{
    if (!links.hasBrowser() || !links.isShowing() || links.isResizing())
        return Tick::skipped;

    const auto pages = links.listeningPages();
    const bool newPage = pages > lastListeningPages;
    lastListeningPages = pages;
    if (pages == 0)
        return Tick::skipped;
    if (newPage)
        memory.lastPushedStep = PushMemory().lastPushedStep; // as for a new editor: the next push is due

    auto snapshot = links.takeSnapshot();
    const auto moved = links.collectChangedParameters();
    const bool hostParamsMoved = moved.isObject();
    if (!decidePush (memory, PushSnapshot::fromTransportSnapshot (snapshot), hostParamsMoved))
        return Tick::nothing;

    if (hostParamsMoved)
        if (auto* object = snapshot.getDynamicObject())
            object->setProperty ("hostParams", moved);
    links.emitIfVisible (snapshot);
    return Tick::pushed;
}
} // namespace deze::drums
