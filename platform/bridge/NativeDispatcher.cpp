/*
 * Runs native functions on the message thread and routes each reply back to its caller. A call is
 * entered in `pending` under the mutex, then run directly or posted; completions, errors and
 * close() all end in Core::finish, where an atomic flag lets just the first answer through. The
 * state sits in a shared Core to which posted work and completions hold weak pointers, so they may
 * outlive the dispatcher without keeping its state alive. Callbacks, functions and listeners are
 * invoked with the mutex released, so they may call back into the dispatcher.
 */
#include "platform/bridge/NativeDispatcher.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <mutex>

namespace deze::platform
{
namespace
{
struct PendingCall
{
    // Stays 0 for a call that was never registered; real ids start at 1.
    std::uint64_t id = 0;
    std::atomic<bool> answered{false};
    // Touched after registration only by the thread that wins `answered`, so it needs no lock.
    NativeDispatcher::ReplyCallback onReply;
};
} // namespace

struct NativeDispatcher::Core
{
    // Guards `closed`, `nextCallId`, `pending` and `deliveredEvents`.
    mutable std::mutex mutex;
    bool closed = false;
    std::uint64_t nextCallId = 1;
    std::map<std::uint64_t, std::shared_ptr<PendingCall>> pending;
    std::map<juce::String, int> deliveredEvents;

    // Touched on the message thread only (after construction).
    std::map<juce::String, NativeFunction> functions;
    std::vector<BridgeOptions::NamedListener> listeners;
    // Filled in the constructor and left alone by close(), so lookups by name need no lock and
    // still work after closing.
    juce::StringArray functionNames;

    // Answers a call once; every later answer of the same call is ignored.
    static void finish (const std::shared_ptr<Core>& core, const std::shared_ptr<PendingCall>& call,
                        const juce::var& reply)
    {
        // exchange returns the old value, so when a worker's completion races with close(),
        // exactly one of them sees false and goes on.
        if (call->answered.exchange (true))
            return;

        // Null when there is no entry to remove: the call was never registered, close() has taken
        // the whole map, or the Core is gone.
        if (core != nullptr)
        {
            std::lock_guard<std::mutex> lock (core->mutex);
            core->pending.erase (call->id);
        }

        // Moved out so that whatever the callback captured is released after the reply, even if a
        // worker keeps its completion, and with it the call, for longer.
        auto onReply = std::move (call->onReply);
        call->onReply = nullptr;
        if (onReply)
            onReply (reply);
    }

    // Message thread: hands a page event to its listeners unless the dispatcher is closed.
    static void deliver (Core& core, const juce::String& eventId, const juce::var& payload)
    {
        {
            std::lock_guard<std::mutex> lock (core.mutex);
            if (core.closed)
                return;
            // Counted even if no listener is registered for the id.
            ++core.deliveredEvents[eventId];
        }

        // Copied first, because a listener may close the dispatcher, which clears `core.listeners`
        // in the middle of the loop.
        std::vector<NativeEventListener> targets;
        for (const auto& entry : core.listeners)
            if (entry.eventId == eventId)
                targets.push_back (entry.listener);

        for (const auto& listener : targets)
            listener (payload);
    }

    // Message thread: runs the function of a registered call.
    static void run (const std::shared_ptr<Core>& core, const std::shared_ptr<PendingCall>& call,
                     const juce::String& name, const juce::Array<juce::var>& args)
    {
        // A posted call can be answered by close() before its turn on the message thread comes;
        // the function must not start then.
        if (call->answered.load())
            return;

        // A copy, so the function stays alive while it runs even if it closes the dispatcher and
        // so empties `functions`.
        NativeFunction function;
        {
            std::lock_guard<std::mutex> lock (core->mutex);
            if (core->closed)
                return; // close() has answered it already
        }

        if (auto found = core->functions.find (name); found != core->functions.end())
            function = found->second;

        if (!function)
        {
            finish (core, call, makeBridgeErrorReply ("Unknown native function: " + name));
            return;
        }

        // The completion owns the call but not the Core, so a slow worker cannot prolong the
        // Core's life.
        std::weak_ptr<Core> weakCore = core;
        NativeFunctionCompletion completion = [weakCore, call] (juce::var reply)
        { finish (weakCore.lock(), call, reply); };

        try
        {
            function (args, std::move (completion));
        }
        catch (const std::exception& e)
        {
            // If the function completed before it threw, this error is ignored and the first reply
            // stands.
            finish (core, call, makeBridgeErrorReply ("Native function failed: " + juce::String (e.what())));
        }
        catch (...)
        {
            finish (core, call, makeBridgeErrorReply ("Native function failed"));
        }
    }
};

NativeDispatcher::NativeDispatcher (const BridgeOptions& options)
    : core (std::make_shared<Core>())
{
    for (const auto& entry : options.getNativeFunctions())
    {
        // For a name given twice, the later function wins.
        core->functions[entry.name] = entry.function;
        core->functionNames.add (entry.name);
    }
    core->listeners = options.getEventListeners();
}

NativeDispatcher::~NativeDispatcher()
{
    close();
}

void NativeDispatcher::call (const juce::String& name, const juce::Array<juce::var>& args, ReplyCallback onReply)
{
    auto pendingCall = std::make_shared<PendingCall>();
    pendingCall->onReply = std::move (onReply);

    {
        std::lock_guard<std::mutex> lock (core->mutex);
        if (!core->closed)
        {
            // Registered before anything else happens, so close() answers it whatever
            // becomes of the posted call.
            pendingCall->id = core->nextCallId++;
            core->pending.emplace (pendingCall->id, pendingCall);
        }
    }

    // Tests the id rather than `closed`, which another thread may have set since the lock was
    // released; a call registered before that is answered by close().
    if (pendingCall->id == 0)
    {
        Core::finish (nullptr, pendingCall, makeBridgeErrorReply ("Editor closed"));
        return;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        Core::run (core, pendingCall, name, args);
        return;
    }

    // If the Core is gone when the posted call runs, nothing is left to do: the destructor's
    // close() has already answered the call.
    std::weak_ptr<Core> weakCore = core;
    const auto posted = juce::MessageManager::callAsync (
        [weakCore, pendingCall, name, args]
        {
            if (auto strongCore = weakCore.lock())
                Core::run (strongCore, pendingCall, name, args);
        });
    // The call is registered by now, so finish gets the Core and removes it from `pending`.
    if (!posted)
        Core::finish (core, pendingCall, makeBridgeErrorReply ("Message thread unavailable"));
}

void NativeDispatcher::deliverPageEvent (const juce::String& eventId, const juce::var& payload)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        Core::deliver (*core, eventId, payload);
        return;
    }

    std::weak_ptr<Core> weakCore = core;
    juce::MessageManager::callAsync (
        [weakCore, eventId, payload]
        {
            if (auto strongCore = weakCore.lock())
                Core::deliver (*strongCore, eventId, payload);
        });
}

void NativeDispatcher::close()
{
    // Taken out under the lock but answered after it is released, since the reply callbacks are
    // outside code that may take locks of its own or ask this dispatcher for its state.
    std::map<std::uint64_t, std::shared_ptr<PendingCall>> unanswered;
    {
        std::lock_guard<std::mutex> lock (core->mutex);
        // Makes a repeated close harmless, such as the destructor's after the owner's own.
        if (core->closed)
            return;
        core->closed = true;
        unanswered.swap (core->pending);
    }

    for (auto& entry : unanswered)
        Core::finish (nullptr, entry.second, makeBridgeErrorReply ("Editor closed"));

    // Releases what the functions captured (editor pointers, folders) while the owner
    // still exists; a completion still held by a worker only reaches the closed core.
    core->functions.clear();
    core->listeners.clear();
}

bool NativeDispatcher::isClosed() const
{
    std::lock_guard<std::mutex> lock (core->mutex);
    return core->closed;
}

bool NativeDispatcher::hasFunction (const juce::String& name) const
{
    return core->functionNames.contains (name);
}

juce::StringArray NativeDispatcher::getFunctionNames() const
{
    return core->functionNames;
}

size_t NativeDispatcher::getPendingCallCount() const
{
    // Includes calls posted to the message thread that have not started yet.
    std::lock_guard<std::mutex> lock (core->mutex);
    return core->pending.size();
}

int NativeDispatcher::getDeliveredEventCount (const juce::String& eventId) const
{
    std::lock_guard<std::mutex> lock (core->mutex);
    const auto it = core->deliveredEvents.find (eventId);
    return it == core->deliveredEvents.end() ? 0 : it->second;
}
} // namespace deze::platform
