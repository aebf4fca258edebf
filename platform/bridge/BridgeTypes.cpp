/*
 * Builds the failure reply for bridge calls and copies text or raw memory into byte vectors.
 */
#include "platform/bridge/BridgeTypes.h"

#include <cstring>

namespace deze::platform
{
juce::var makeBridgeErrorReply (const juce::String& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", false);
    object->setProperty ("success", false);
    object->setProperty ("error", message);
    return juce::var (object);
}

std::vector<std::byte> toBytes (const void* data, size_t size)
{
    std::vector<std::byte> bytes (size);
    // An empty input may come with a null pointer, which memcpy must not get even for size 0.
    if (size > 0)
        std::memcpy (bytes.data(), data, size);
    return bytes;
}

std::vector<std::byte> toBytes (const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    return toBytes (utf8, std::strlen (utf8));
}
} // namespace deze::platform
