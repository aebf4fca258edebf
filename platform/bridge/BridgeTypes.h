#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace deze::platform
{
/** One answer of a resource provider: the bytes of a file and their MIME type. */
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** Delivers the one reply of a native call. It may be called from any thread; only the
    first call counts, later ones are ignored. */
using NativeFunctionCompletion = std::function<void (juce::var)>;

/** A function the page can call by name. Called on the message thread with the page's
    argument list; it must arrange for the completion to be called once, now or later. */
using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;

/** Receives the payload of one named event sent by the page; called on the message thread. */
using NativeEventListener = std::function<void (const juce::var&)>;

/** Maps a request path (beginning with "/") to a resource, or to nothing when there is none.
    Called on the message thread. */
using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

/** The reply given to a call the bridge itself has to answer (unknown function, closed
    editor, failed worker start): both reply conventions of the pages see a failure. */
juce::var makeBridgeErrorReply (const juce::String& message);

/** Resource text as bytes. */
std::vector<std::byte> toBytes (const juce::String& text);
std::vector<std::byte> toBytes (const void* data, size_t size);
} // namespace deze::platform
