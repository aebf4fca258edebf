#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <memory>

namespace deze::platform
{
/** The registry of native functions and page-event listeners of one editor, with no
    browser in it: the page's transport and headless tests call functions through the same
    object.

    Every call gets exactly one reply: the function's first completion, or an error reply
    when the function is unknown, throws, or has not answered when the dispatcher closes.
    Completions called after that are ignored, so a page never waits forever and a late
    worker cannot answer twice. */
class NativeDispatcher
{
public:
    /** Receives the one reply of a call. Runs on the thread that completed the call (for
        functions that answer at once and for replies posted by workers: the message
        thread), or on the thread that closed the dispatcher. */
    using ReplyCallback = std::function<void (const juce::var&)>;

    explicit NativeDispatcher (const BridgeOptions& options);

    /** Closes the dispatcher (see close()). */
    ~NativeDispatcher();

    /** Calls a native function by name with the page's argument list.
        Any thread. On the message thread the function runs before this returns; from any
        other thread the call is posted to the message thread. */
    void call (const juce::String& name, const juce::Array<juce::var>& args, ReplyCallback onReply);

    /** Hands an event from the page to the listeners of its id: at once on the message
        thread, posted from any other thread. Dropped once the dispatcher is closed. */
    void deliverPageEvent (const juce::String& eventId, const juce::var& payload);

    /** Answers every call still waiting with the error "Editor closed", answers later calls
        the same way, and releases the functions and listeners (and what they captured).
        Message thread; called by the owner before the objects the functions use go away. */
    void close();

    bool isClosed() const;
    bool hasFunction (const juce::String& name) const;
    juce::StringArray getFunctionNames() const;

    /** Calls made but not answered yet. Any thread. */
    size_t getPendingCallCount() const;

    /** How many page events of this id were delivered to the listeners so far (a check
        that a page is alive and talking). Any thread. */
    int getDeliveredEventCount (const juce::String& eventId) const;

    struct Core;

private:
    std::shared_ptr<Core> core;
};
} // namespace deze::platform
