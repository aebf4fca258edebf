#include "ambience/editor/ZevirWindowSizeNative.h"
#include "suite/plugin/RequestValues.h"

namespace deze::ambience
{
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
                width = varToInt (args.getReference (0).getProperty ("width", {}));
                height = varToInt (args.getReference (0).getProperty ("height", {}));
            }
            const auto size =
                zevirFittedWindowSize (width, height, context.userArea ? context.userArea() : std::nullopt);
            applyWindowSizeAsync (context.window, WindowSize{size.x, size.y});
            done (true);
        });
}
} // namespace deze::ambience
