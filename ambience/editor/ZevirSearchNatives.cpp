#include "ambience/editor/ZevirSearchNatives.h"

#include "ambience/library/ZevirSoundSearch.h"
#include "platform/workers/ReplyFromWorker.h"

namespace deze::ambience
{
platform::BridgeOptions withZevirSearchNatives (const platform::BridgeOptions& options,
                                                const ZevirSearchNativeContext& context)
{
    auto* workers = &context.workers;
    auto* state = &context.state;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    const auto search =
        [workers, state, editor] (const juce::Array<juce::var>& args, platform::NativeFunctionCompletion done)
    {
        if (editor == nullptr)
            return;
        // A deep copy: the worker never shares the page's value with the message thread.
        const auto request = args.isEmpty() ? juce::var() : args.getReference (0).clone();
        platform::replyFromWorker (*workers, *editor, std::move (done),
                                   [state, request] { return querySounds (*state, request); });
    };
    return options.withNativeFunction ("searchZevirSounds", search).withNativeFunction ("searchCatalog", search);
}
} // namespace deze::ambience
