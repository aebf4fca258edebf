/*
 * Registers, for each given name, a stand-by function that ignores its arguments and answers at
 * once with an error naming itself. The options passed in stay unchanged, and an empty list
 * returns a plain copy.
 */
#include "suite/editor/PlaceholderNatives.h"

namespace deze
{
platform::BridgeOptions withPlaceholderNativeFunctions (const platform::BridgeOptions& options,
                                                        const juce::StringArray& names)
{
    auto result = options;
    for (const auto& name : names)
        result =
            result.withNativeFunction (name,
                                       [name] (const juce::Array<juce::var>&, platform::NativeFunctionCompletion done)
                                       {
                                           // The lambda holds its own copy of the name, since it
                                           // runs long after the loop variable is gone.
                                           auto* reply = new juce::DynamicObject();
                                           reply->setProperty ("ok", false);
                                           reply->setProperty ("success", false);
                                           reply->setProperty ("error", name + " is not available in this version");
                                           done (juce::var (reply));
                                       });
    return result;
}
} // namespace deze
