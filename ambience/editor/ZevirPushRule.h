#pragma once

#include "suite/editor/HostStatePusher.h"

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

/** Whether `in` differs from the last push in what the page shows: the scene's or the host's
    transport, the tempo by more than 0.05 BPM, a layer's sounding flag, or a page connected
    since (the page cannot ask for the state, and a push sent while no page listens, the
    first one before the page has loaded or any while it reloads, is lost: a newly connected
    page gets the state). */
bool zevirStateChanged (const ZevirPushedState& last, const ZevirPushInputs& in);

/** Whether something plays: the scene or the host, or an open gate with a sounding layer. */
bool zevirBusy (const ZevirPushInputs& in);

/** What the editor's push timer takes on one tick: the rule's inputs, and the processor's
    engine-state object (`buildEngineSnapshot`) as the payload, built only for a push. */
struct ZevirPushSnapshot
{
    ZevirPushInputs inputs;
    std::function<juce::var (const juce::var& hostParams)> buildPayload;
};

/** The push rule of "Deze Zevir" for the suite's push timer (HostStatePusher): a push is due
    when the state changed, on every tick while something plays, and when host parameters
    moved; every push is the event "hostStateChange" with the processor's engine snapshot
    ("hostParams" attached when they moved). The last-pushed record changes only with a
    push that finds a change. */
struct ZevirPushRule
{
    using Snapshot = ZevirPushSnapshot;
    using Record = ZevirPushedState;

    static Record record (const Snapshot& s) { return zevirPushedStateOf (s.inputs); }
    static bool fullPushDue (const Record& last, const Snapshot& s) { return zevirStateChanged (last, s.inputs); }
    static bool isActive (const Snapshot& s) { return zevirBusy (s.inputs); }
    static juce::var fullPayload (const Snapshot& s, const juce::var& hostParams);
    static juce::var tickPayload (const Snapshot& s, const juce::var& hostParams)
    {
        return fullPayload (s, hostParams);
    }
    static const juce::Identifier& fullEventId();
    static const juce::Identifier& tickEventId() { return fullEventId(); }
};

/** The editor's state push: the suite's timer logic (nothing polled without a browser, while
    hidden or minimised, or during a live resize) over this product's rule. Message thread. */
using ZevirStatePusher = HostStatePusher<ZevirPushRule>;
} // namespace deze::ambience
