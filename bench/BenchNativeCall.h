// A native function called as the page calls it, from the benchmarks that time natives.
#pragma once

#include "platform/bridge/NativeDispatcher.h"

#include <juce_events/juce_events.h>

namespace deze::bench
{
/** Calls `name` with one argument through `dispatcher` and runs the message loop until the
    reply arrives (the worker's reply is posted to the message thread). Message thread. */
inline juce::var callNative (platform::NativeDispatcher& dispatcher, const juce::String& name, const juce::var& request)
{
    juce::var reply;
    bool answered = false;
    dispatcher.call (name, {request},
                     [&] (const juce::var& r)
                     {
                         reply = r;
                         answered = true;
                     });
    while (!answered)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    return reply;
}
} // namespace deze::bench
