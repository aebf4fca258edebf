#pragma once
// Provisional: replaced by the UI folder search, resource provider and desktop opener.
#include "platform/bridge/BridgeTypes.h"
namespace deze::loops
{
inline juce::File findUiDirectory()
{
    return {};
}
inline platform::ResourceProvider makeUiResourceProvider (const juce::File&)
{
    return {};
}
} // namespace deze::loops
namespace deze::platform
{
inline bool openWithDesktop (const juce::String&)
{
    return false;
}
} // namespace deze::platform
