#pragma once

// Native calls of the "Deze Zevir" page made through a dispatcher over the registered
// functions, on this (the message) thread: the one reply as the page receives it (JSON text
// read back), and whether it came at all.

#include "platform/bridge/NativeDispatcher.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace deze::test
{
struct PageCall
{
    bool answered = false;
    juce::var reply;
};

/** Calls `name` and returns at once; the reply lands in the result when the message loop
    delivers it. */
inline std::shared_ptr<PageCall> startPageCall (platform::NativeDispatcher& dispatcher, const juce::String& name,
                                                const juce::Array<juce::var>& args = {})
{
    auto call = std::make_shared<PageCall>();
    dispatcher.call (name, args,
                     [call] (const juce::var& reply)
                     {
                         call->answered = true;
                         call->reply =
                             reply.isObject() ? juce::JSON::parse (juce::JSON::toString (reply, true)) : reply;
                     });
    return call;
}

/** Turns the message loop until every call given is answered or `ms` have passed. */
inline void pumpUntilAnswered (std::initializer_list<std::shared_ptr<PageCall>> calls, int ms)
{
    const auto allAnswered = [&]
    {
        for (const auto& c : calls)
            if (!c->answered)
                return false;
        return true;
    };
    for (int waited = 0; waited < ms && !allAnswered(); waited += 5)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** The property names of a reply object, in order. */
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}
} // namespace deze::test
