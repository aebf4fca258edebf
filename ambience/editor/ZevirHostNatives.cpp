/*
 * Adds the page's host-facing calls to the bridge options. Gestures and plain values go straight
 * to the processor's parameter bridge, while the page's saved text sits in the processor behind
 * stateMutex, which both saving and loading go through. The Space key takes a slower path: the
 * call replies first, then a posted message looks up the editor's native window and passes its
 * handle to the forwarder. The lambdas run long after the registering call has returned, so they
 * hold copies of what they need from the context.
 */
#include "ambience/editor/ZevirHostNatives.h"

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "suite/editor/InstanceStateNatives.h"

#include <mutex>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

bool firstText (const Args& args, juce::String& text)
{
    // The emptiness test has to come before getReference, which needs an existing element. On
    // false, text keeps what the caller put in it.
    if (args.isEmpty())
        return false;
    text = args.getReference (0).toString();
    return true;
}
} // namespace

platform::BridgeOptions withZevirHostNatives (const platform::BridgeOptions& options,
                                              const ZevirHostNativeContext& context)
{
    // A plain pointer with no lifetime check, unlike the editor's below: the processor has to
    // outlive every bridge built from these options.
    auto* processor = &context.processor;
    // Becomes null when the editor is deleted, which lets the posted Space message notice an
    // editor that closed in the meantime.
    juce::Component::SafePointer<juce::Component> editor (&context.editor);
    const auto forwardSpace = context.forwardSpace;

    return options
        .withNativeFunction ("beginParamGesture",
                             [processor] (const Args& args, Completion done)
                             {
                                 if (juce::String id; firstText (args, id))
                                     processor->parameterBridge.beginGesture (id);
                                 done (true);
                             })
        .withNativeFunction ("endParamGesture",
                             [processor] (const Args& args, Completion done)
                             {
                                 if (juce::String id; firstText (args, id))
                                     processor->parameterBridge.endGesture (id);
                                 done (true);
                             })
        .withNativeFunction (
            "setParamValue",
            [processor] (const Args& args, Completion done)
            {
                if (args.size() < 2)
                    return done (false);
                // A text argument is converted as well: "0.5" gives 0.5, and text without a number
                // gives 0.
                const auto value = (float) (double) args.getReference (1);
                done (processor->parameterBridge.setParameterValue (args.getReference (0).toString(), value));
            })
        .withNativeFunction (
            "savePluginInstanceState",
            [processor] (const Args& args, Completion done)
            {
                // A window that saves a view it read earlier names that text,
                // and another window's newer save is never overwritten by it.
                saveInstanceStateText ({processor->stateMutex, processor->savedEditorStateJson}, args, done);
            })
        .withNativeFunction ("loadPluginInstanceState",
                             [processor] (const Args&, Completion done)
                             {
                                 juce::String text;
                                 {
                                     // The inner scope releases the mutex before done runs, so the
                                     // reply is sent from the local copy and cannot hold up or
                                     // deadlock another user of stateMutex.
                                     const std::lock_guard<std::mutex> lock (processor->stateMutex);
                                     text = processor->savedEditorStateJson;
                                 }
                                 done (text);
                             })
        .withNativeFunction ("forwardSpaceToHost",
                             [editor, forwardSpace] (const Args&, Completion done)
                             {
                                 // The reply therefore says only that the request arrived, not
                                 // that a key was sent.
                                 done (true);
                                 // Posted, so the page's own key handling ends before the host
                                 // window gets the key. An editor that is not on screen by then
                                 // has no host window to give it to: nothing is sent.
                                 juce::MessageManager::callAsync (
                                     [editor, forwardSpace]
                                     {
                                         // The null test must stay first, since the later ones use
                                         // the editor; an empty forwarder would throw if called.
                                         if (editor == nullptr || !editor->isShowing() || !forwardSpace)
                                             return;
                                         if (auto* peer = editor->getPeer())
                                             if (auto* handle = peer->getNativeHandle())
                                                 forwardSpace (handle);
                                     });
                             });
}
} // namespace deze::ambience
