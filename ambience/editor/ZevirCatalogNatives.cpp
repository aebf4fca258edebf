/*
 * Registers the two catalog natives of the page, which answer in different ways. The status query
 * replies inside the call from a snapshot. The update request hands a callback to the module's
 * state, and the answer travels from there through the message queue back to the page. The lambdas
 * outlive the context they are built from, so they keep pointers to the state and the status
 * source, which must live as long as the natives, and a weak pointer to the editor.
 */
#include "ambience/editor/ZevirCatalogNatives.h"

#include <memory>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
} // namespace

platform::BridgeOptions withZevirCatalogNatives (const platform::BridgeOptions& options,
                                                 const ZevirCatalogNativeContext& context)
{
    auto* state = &context.state;
    auto* status = &context.status;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    return options
        .withNativeFunction ("getCatalogStatus",
                             [status] (const Args&, Completion done)
                             {
                                 // "isFinal": false while the catalog is busy and nothing tells
                                 // yet whether one is open; the page asks again.
                                 bool isFinal = true;
                                 // snapshot() reports through the pointer whether the answer is
                                 // final; the flag is then added to the same JSON object as an
                                 // extra key.
                                 auto reply = catalogStatusToJson (status->snapshot (&isFinal));
                                 reply.getDynamicObject()->setProperty ("isFinal", isFinal);
                                 done (reply);
                             })
        .withNativeFunction ("checkCatalogUpdate",
                             [state, editor] (const Args& args, Completion done)
                             {
                                 // With no argument the update is not forced.
                                 const bool force = !args.isEmpty() && static_cast<bool> (args.getReference (0));
                                 // Shared because the update's callback and the queued message
                                 // both need the one completion.
                                 auto reply = std::make_shared<Completion> (std::move (done));

                                 // Called once: on the update thread when the update ends, or inside this call
                                 // when the state refuses. Either way the answer goes through the message queue.
                                 state->startCatalogUpdate (force,
                                                            [editor, reply] (bool ok, const juce::String& message)
                                                            {
                                                                // `answer` takes shared ownership of the object, so
                                                                // the properties set through the raw pointer below
                                                                // show in it too.
                                                                auto* object = new juce::DynamicObject();
                                                                juce::var answer (object);
                                                                object->setProperty ("ok", ok);
                                                                object->setProperty ("message", message);
                                                                // The editor is tested inside the queued call, on
                                                                // the message thread, where components are deleted;
                                                                // a test on the update thread could be outdated at
                                                                // once.
                                                                juce::MessageManager::callAsync (
                                                                    [editor, reply, answer]
                                                                    {
                                                                        if (editor != nullptr && *reply)
                                                                            (*reply) (answer);
                                                                    });
                                                            });
                             });
}
} // namespace deze::ambience
