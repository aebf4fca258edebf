#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

namespace deze::ambience
{
/** What the editor's timer reads of the processor on one tick, each value once and without
    a lock (a tick may see a mix of old and new values; the next tick corrects it). */
struct ZevirPushInputs
{
    struct Layer
    {
        bool loaded = false;
        bool mute = false;
        bool solo = false;
    };

    bool scenePlaying = false;
    bool hostIsPlaying = false;
    double bpm = 120.0;
    bool syncToHost = true;
    bool midiGateMode = false;
    int heldNoteCount = 0;
    std::array<Layer, 4> layers{};

    /** Event connections the page bridge has opened so far (pages that connected). */
    size_t pageConnections = 0;
};

/** The values of the last "hostStateChange" the editor sent. A new editor starts with a
    tempo of -1, which no processor tempo equals, so its first tick always pushes. */
struct ZevirPushedState
{
    bool scenePlaying = false;
    bool hostIsPlaying = false;
    double bpm = -1.0;
    std::array<bool, 4> layerActive{};
    size_t pageConnections = 0;
};

/** Whether the layers run at all: in MIDI gate mode while a note is held, otherwise while the
    scene plays or, when it follows the host, while the host's transport plays. */
bool zevirTransportRunning (const ZevirPushInputs& in);

/** In MIDI gate mode with at least one note held. */
bool zevirGateOpen (const ZevirPushInputs& in);

/** Per layer: the transport runs, the layer is loaded and not muted, and no other layer is
    soloed while it is not. */
std::array<bool, 4> zevirSoundingLayers (const ZevirPushInputs& in);

/** The state a push of `in` records. */
ZevirPushedState zevirPushedStateOf (const ZevirPushInputs& in);

/** Whether the page has to hear of `in`: something changed since `last` (the scene's or the
    host's transport, the tempo by more than 0.05 BPM, a layer's sounding flag), or something
    is busy (the scene or the host playing, or an open gate with a sounding layer), or host
    parameters moved, or a page has connected since the last push. The page cannot ask for
    the state, and a push sent while no page listens (the first one, before the page has
    loaded; any while the page reloads) is lost: a newly connected page gets the state. */
bool zevirPushDue (const ZevirPushedState& last, const ZevirPushInputs& in, bool hostParamsMoved);

/** The editor's state push to its page, driven by its 41 ms timer: the rule above over what
    it reads through its links, so it runs without a display or a processor.

    Message thread only.
*/
class ZevirStatePusher
{
public:
    struct Links
    {
        /** Whether the editor has its browser (nothing happens without one). */
        std::function<bool()> hasBrowser;
        /** Whether the editor is showing: visible up to the desktop, its window not minimised. */
        std::function<bool()> isShowing;
        /** Whether the host window is being moved or resized (the live-resize guard). */
        std::function<bool()> isResizing;
        /** The processor's values for this tick. */
        std::function<ZevirPushInputs()> readInputs;
        /** The host parameters that moved since the last poll, or void. */
        std::function<juce::var()> collectChangedParameters;
        /** The event payload: the processor's engine snapshot with "hostParams" unless void. */
        std::function<juce::var (const juce::var& hostParams)> buildPayload;
        /** Sends "hostStateChange" with a payload; the browser drops it while it is hidden. */
        std::function<void (const juce::var& payload)> emitIfVisible;
    };

    explicit ZevirStatePusher (Links links);

    /** One timer tick. Without a browser, while hidden or minimised, and during a live resize
        nothing is read or polled (moved parameters wait for the next tick that runs). Else,
        when a push is due, records the inputs as the last pushed state and sends the payload;
        otherwise the record stays. Returns whether a push went out. */
    bool timerTick();

    const ZevirPushedState& getLastPushed() const noexcept { return lastPushed; }

private:
    Links links;
    ZevirPushedState lastPushed;
};
} // namespace deze::ambience
