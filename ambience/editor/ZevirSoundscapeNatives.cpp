#include "ambience/editor/ZevirSoundscapeNatives.h"

#include "ambience/library/ZevirSoundscape.h"
#include "platform/workers/ReplyFromWorker.h"

namespace deze::ambience
{
platform::BridgeOptions withZevirSoundscapeNatives (const platform::BridgeOptions& options,
                                                    const ZevirSearchNativeContext& context)
{
    auto* workers = &context.workers;
    auto* state = &context.state;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    return options.withNativeFunction (
        "generateSoundscape",
        [workers, state, editor] (const juce::Array<juce::var>& args, platform::NativeFunctionCompletion done)
        {
            if (editor == nullptr)
                return;
            // A deep copy: the worker never shares the page's value with the message thread.
            const auto request = args.isEmpty() ? juce::var() : args.getReference (0).clone();
            platform::replyFromWorker (*workers, *editor, std::move (done),
                                       [state, request] { return generateSoundscapeLayers (*state, request); });
        });
}
} // namespace deze::ambience
