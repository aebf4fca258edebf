/*
 * Builds up a page bridge's options by value: each call copies the whole object, changes the copy
 * and returns it, so calls can be chained and a result that is dropped changes nothing. Functions
 * and initial values are unique by name, listeners add up, and the resource provider is a single
 * slot.
 */
#include "platform/bridge/BridgeOptions.h"

namespace deze::platform
{
BridgeOptions BridgeOptions::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    const auto text = name.toString();
    for (auto& entry : copy.nativeFunctions)
    {
        if (entry.name == text)
        {
            // Replaced in place, so the entry keeps its position; returning at once also keeps the
            // moved-from function from being used below.
            entry.function = std::move (function);
            return copy;
        }
    }
    copy.nativeFunctions.push_back ({text, std::move (function)});
    return copy;
}

BridgeOptions BridgeOptions::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    jassert (!eventId.toString().startsWith ("__juce"));
    auto copy = *this;
    // Appended without a lookup, so listeners of one id stay in the order they were added.
    copy.eventListeners.push_back ({eventId.toString(), std::move (listener)});
    return copy;
}

BridgeOptions BridgeOptions::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

BridgeOptions BridgeOptions::withInitialisationData (juce::StringRef name, const juce::var& value) const
{
    jassert (!juce::String (name).startsWith ("__juce"));
    auto copy = *this;
    const juce::String key (name);
    for (auto& entry : copy.initialisationData)
    {
        if (entry.first == key)
        {
            entry.second = value;
            return copy;
        }
    }
    copy.initialisationData.emplace_back (key, value);
    return copy;
}
} // namespace deze::platform
