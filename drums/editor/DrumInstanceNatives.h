#pragma once

#include "drums/editor/DrumNativeTable.h"

class DezeKitsAudioProcessor;

namespace deze::drums
{
/** The bodies of the functions no other group owns, each answering at once on the message
    thread:
    - "browseExternalWavFile" and "loadExternalWavIntoLane": whatever the arguments,
      {"ok": false, "error": "External WAV import is disabled."};
    - "savePluginInstanceState": the first argument as text becomes the page's state text
      (nothing stored without an argument); answers true;
    - "loadPluginInstanceState": the stored text ("" when nothing was stored);
    - "getEngineKitSnapshot" and "getFullStateSnapshot": the current kit as a KitPreset
      named "Current Session", genre "Custom". */
void addInstanceNatives (NativeBodies& bodies, DezeKitsAudioProcessor& processor);

/** The reply of the disabled external WAV import. */
juce::var externalWavDisabledReply();
} // namespace deze::drums
