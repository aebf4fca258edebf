#pragma once

#include "platform/bridge/BridgeTypes.h"

#include <map>
#include <utility>
#include <vector>

namespace deze::platform
{
/** What a page bridge offers its page, built the way JUCE 8's WebBrowserComponent::Options
    is: every `with...` call returns a new copy and leaves this one unchanged.

    Event ids and initialisation data names beginning with "__juce" are reserved for the
    bridge itself. */
class BridgeOptions
{
public:
    using NativeFunction = platform::NativeFunction;
    using NativeFunctionCompletion = platform::NativeFunctionCompletion;
    using NativeEventListener = platform::NativeEventListener;
    using ResourceProvider = platform::ResourceProvider;

    struct NamedFunction
    {
        juce::String name;
        NativeFunction function;
    };

    struct NamedListener
    {
        juce::String eventId;
        NativeEventListener listener;
    };

    /** Registers a native function; a second registration under the same name replaces the first. */
    [[nodiscard]] BridgeOptions withNativeFunction (const juce::Identifier& name, NativeFunction function) const;

    /** Adds a listener for an event the page emits; several may listen to one id. */
    [[nodiscard]] BridgeOptions withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;

    /** Sets the provider that answers every request under the bridge's root. */
    [[nodiscard]] BridgeOptions withResourceProvider (ResourceProvider provider) const;

    /** A value the page finds as window.__JUCE__.initialisationData[name] before its own scripts run. */
    [[nodiscard]] BridgeOptions withInitialisationData (juce::StringRef name, const juce::var& value) const;

    /** Accepted for JUCE 8's shape: the bridge is always on. */
    [[nodiscard]] BridgeOptions withNativeIntegrationEnabled (bool enabled = true) const { return *this; }

    const std::vector<NamedFunction>& getNativeFunctions() const noexcept { return nativeFunctions; }
    const std::vector<NamedListener>& getEventListeners() const noexcept { return eventListeners; }
    const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
    const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const noexcept
    {
        return initialisationData;
    }

private:
    std::vector<NamedFunction> nativeFunctions;
    std::vector<NamedListener> eventListeners;
    ResourceProvider resourceProvider;
    std::vector<std::pair<juce::String, juce::var>> initialisationData;
};
} // namespace deze::platform
