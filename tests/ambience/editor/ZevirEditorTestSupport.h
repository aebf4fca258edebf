#pragma once

// The "Deze Zevir" editor in a real window under a private X server, for the editor tests:
// a sandboxed home, the editor opened as a host opens it, and native calls made through
// the page bridge's registry as the page makes them.

#include "ambience/editor/DezeZevirAudioProcessorEditor.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tests/common/XvfbDisplay.h"

#include <gtest/gtest.h>

namespace deze::test
{
inline void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The editor in a top-level window of its own, as a host shows it. */
struct OpenZevirEditor
{
    explicit OpenZevirEditor (DezeZevirAudioProcessor& p)
        : processor (p)
    {
        editor.reset (dynamic_cast<DezeZevirAudioProcessorEditor*> (processor.createEditorIfNeeded()));
        if (editor != nullptr)
        {
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
        }
    }
    ~OpenZevirEditor() { close(); }

    void close()
    {
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    DezeZevirAudioProcessor& processor;
    std::unique_ptr<DezeZevirAudioProcessorEditor> editor;
};

/** Calls a native function through the bridge's registry and waits on the message thread
    for its one reply. */
inline juce::var callNative (DezeZevirAudioProcessorEditor& editor, const juce::String& name,
                             const juce::Array<juce::var>& args, int waitMs = 3000)
{
    juce::var reply;
    bool answered = false;
    editor.getBrowser()->getBridge().getDispatcher().call (name, args,
                                                           [&] (const juce::var& r)
                                                           {
                                                               reply = r;
                                                               answered = true;
                                                           });
    for (int waited = 0; waited < waitMs && !answered; waited += 10)
        pump (10);
    EXPECT_TRUE (answered) << name;
    return reply;
}
} // namespace deze::test
