#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

namespace deze::drums
{
/** The one event the drum editor sends its page. */
inline const juce::Identifier hostStateChangeEvent{"hostStateChange"};

/** What the push decision reads of a TransportSnapshot. */
struct PushSnapshot
{
    int currentStep = -1;
    bool seqPlaying = false;
    bool hostIsPlaying = false;
    bool fxActive = false; // the inspected lane's playhead is >= 0: one of its voices sounds
    double bpm = 0.0;
    // The sequencer's settings the page shows from the pushes (its bar keys, host sync, MIDI
    // learn and the chromatic lane): a change is pushed, stopped or playing.
    int patternBars = 0;
    bool syncToHost = false;
    int midiLearnLane = -1;
    int chromaticLane = -1;
    std::array<int, 12> laneTriggers{};
    int laneTriggerCount = 0; // entries of laneTriggers the snapshot had (at most 12)

    /** Reads a TransportSnapshot object ("currentStep", "seqPlaying", "hostIsPlaying",
        "fxPadPlayhead", "bpm", "patternBars", "syncToHost", "midiLearnLane", "chromaticLane",
        "laneTriggers"); missing keys read as stopped and empty. */
    static PushSnapshot fromTransportSnapshot (const juce::var& snapshot);
};

/** What the editor pushed last, and the lane trigger counters it saw last. Starts with a
    step of -2, a value no sequencer reports, so the first tick of a new editor pushes. */
struct PushMemory
{
    int lastPushedStep = -2;
    bool lastSeqPlaying = false;
    bool lastHostIsPlaying = false;
    bool lastFxSounding = false;
    double lastBpm = 0.0;
    int lastPatternBars = 0;
    bool lastSyncToHost = false;
    int lastMidiLearnLane = -1;
    int lastChromaticLane = -1;
    std::array<int, 12> lastLaneTriggers{};
};

/** The timer's decision for one tick that is not skipped: true when the tick pushes.
    The trigger counters are taken into `memory` whatever the decision; the other values
    only on a push. A tick pushes when host parameters moved, while the sequencer, the host
    or the inspected lane plays, when one of those flags or the step changed, when the tempo
    moved by more than 0.05 BPM, when the pattern's bars, host sync, the MIDI learn lane or the
    chromatic lane changed (an edit while stopped shows the engine's value), or when a lane's
    trigger counter changed. Pure; any thread. */
bool decidePush (PushMemory& memory, const PushSnapshot& snapshot, bool hostParamsMoved);

/** The editor's 41 ms state push to its page, reaching the processor, the parameter bridge
    and the browser only through its links, so it runs without a display. Message thread. */
class DrumStatePusher
{
public:
    struct Links
    {
        /** Whether the editor has its browser (ticks do nothing without it). */
        std::function<bool()> hasBrowser;
        /** Whether the editor is showing (not hidden, minimised or off screen). */
        std::function<bool()> isShowing;
        /** Whether the host window is being moved or resized. */
        std::function<bool()> isResizing;
        /** A fresh TransportSnapshot object (the processor's buildTransportSnapshot). */
        std::function<juce::var()> takeSnapshot;
        /** The host parameters moved since the last poll, or void. */
        std::function<juce::var()> collectChangedParameters;
        /** Emits "hostStateChange" while the browser is visible. */
        std::function<void (const juce::var& payload)> emitIfVisible;
        /** How many pages listen to the editor's events right now. */
        std::function<size_t()> listeningPages;
    };

    explicit DrumStatePusher (Links links);

    enum class Tick
    {
        skipped, // no browser, hidden or resizing: nothing was read or polled
        nothing, // read and polled; nothing to send
        pushed   // "hostStateChange" went out
    };

    /** One tick of the editor's timer. A skipped tick reads nothing, so what changed
        meanwhile (steps, triggers, host parameters) is caught by the next tick that runs.
        Ticks are also skipped while no page listens, and a page that starts listening is
        pushed to on the next tick as a new editor's page is: a page loads well after the
        first 41 ms tick, and an idle engine would otherwise leave it without the transport
        until something changes. */
    Tick timerTick();

    const PushMemory& getMemory() const noexcept { return memory; }

private:
    Links links;
    PushMemory memory;
    size_t lastListeningPages = 0;
};
} // namespace deze::drums
