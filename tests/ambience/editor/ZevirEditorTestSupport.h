#pragma once

// The "Deze Zevir" editor in a real window under a private X server, for the editor tests:
// the editor opened as a host opens it, and native calls made through the page bridge's
// registry as the page makes them (the sandboxed home is set up in ZevirEditorTestMain.cpp).

#include "ambience/editor/DezeZevirAudioProcessorEditor.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tests/common/EditorXvfbSupport.h"

namespace deze::test
{
using OpenZevirEditor = OpenEditorWindow<DezeZevirAudioProcessor, DezeZevirAudioProcessorEditor>;

/** A native call as the shared one, with a longer wait: some of this editor's natives
    answer from a worker that loads audio first. */
inline juce::var callNative (DezeZevirAudioProcessorEditor& editor, const juce::String& name,
                             const juce::Array<juce::var>& args, int waitMs = 3000)
{
    return callNative<DezeZevirAudioProcessorEditor> (editor, name, args, waitMs);
}
} // namespace deze::test
