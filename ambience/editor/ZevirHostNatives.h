#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class DezeZevirAudioProcessor;

namespace deze::ambience
{
/** Hands a Space key press and release to the host's top-level window, given the editor
    window's native handle; returns whether anything was sent. */
using SpaceForwarder = std::function<bool (void* nativeHandle)>;

/** What the host-facing natives of the "Deze Zevir" page reach: the processor (its parameter
    bridge and the page's saved text), the editor (its window, for the Space key) and the
    Space forwarder (the X11 one in the plug-in; tests count calls). */
struct ZevirHostNativeContext
{
    DezeZevirAudioProcessor& processor;
    juce::Component& editor;
    SpaceForwarder forwardSpace;
};

/** The options with "beginParamGesture", "endParamGesture", "setParamValue",
    "savePluginInstanceState", "loadPluginInstanceState" and "forwardSpaceToHost" registered.
    All six answer at once on the message thread:
    - the gesture natives pass the first argument's text to the bridge (nothing without one;
      a second begin, an end without a begin or an unknown id reach nothing) and answer true;
    - "setParamValue" (id, plain value) answers the bridge's result, false with fewer than two
      arguments;
    - "savePluginInstanceState" stores the first argument's text unchanged under the
      processor's state mutex (nothing without an argument) and answers true; with a second
      argument {"ifStoredIs": text} only while the stored text is still that one (else
      {"ok": false, "stale": true, "error"}, nothing stored);
      "loadPluginInstanceState" answers the stored text ("" before any);
    - "forwardSpaceToHost" answers true, then posts the key's hand-over, which sends it only
      when the editor is still showing in a window (a peer with a native handle). */
platform::BridgeOptions withZevirHostNatives (const platform::BridgeOptions& options,
                                              const ZevirHostNativeContext& context);
} // namespace deze::ambience
