#include "ambience/editor/ZevirWindowSizeNative.h"

namespace deze::ambience
{
void applyWindowSizeAsync (const ZevirWindowSizeContext& context, int width, int height)
{
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor (&context.editor);
    juce::MessageManager::callAsync (
        [editor, context, width, height]
        {
            if (editor == nullptr)
                return;
            applyEditorSizeLimits (*editor, context.constrainer, width, height);
            if (editor == nullptr) // a listener of the resize may have closed the editor
                return;
            context.resizeGuard.noteResized();
            if (auto* browser = context.browser ? context.browser() : nullptr)
                if (browser->getBounds() != editor->getLocalBounds())
                    browser->setBounds (editor->getLocalBounds());
        });
}

platform::BridgeOptions withZevirWindowSizeNative (const platform::BridgeOptions& options,
                                                   const ZevirWindowSizeContext& context)
{
    return options.withNativeFunction (
        "setWindowSize",
        [context] (const juce::Array<juce::var>& args, platform::NativeFunctionCompletion done)
        {
            int width = 1180, height = 800;
            if (!args.isEmpty() && args.getReference (0).isObject())
            {
                width = pageValueToInt (args.getReference (0).getProperty ("width", {}));
                height = pageValueToInt (args.getReference (0).getProperty ("height", {}));
            }
            const auto size =
                zevirFittedWindowSize (width, height, context.userArea ? context.userArea() : std::nullopt);
            applyWindowSizeAsync (context, size.x, size.y);
            done (true);
        });
}
} // namespace deze::ambience
