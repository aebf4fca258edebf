#pragma once

#include "platform/bridge/BridgeTypes.h"
#include "platform/workers/WorkerGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <type_traits>

namespace deze::platform
{
/** The frame of every slow native function: runs the job on a worker thread of the group,
    then posts the reply to the message thread, where it completes the call only while the
    editor still exists; once the editor is gone the reply is dropped.

    Call on the message thread, after the arguments have been read and checked. The job
    runs on the worker: it builds the reply from its own copies and may use only module-wide
    objects and the processor (whose destructor waits for the group), never the editor or a
    user-interface object. A job that takes a `const WorkerStop&` should look at it at its
    long steps and return early when a stop is requested.

    When no worker can be started (the group is stopping, or the system refuses a thread)
    the call is answered at once with an error reply. */
template <typename Job>
void replyFromWorker (WorkerGroup& workers, juce::Component& editor, NativeFunctionCompletion completion, Job job)
{
    replyFromWorker (workers, editor, std::move (completion), std::move (job), std::function<void()>());
}

/** replyFromWorker that runs `beforeReply` on the message thread, while the editor still
    exists, just before the reply completes the call (a state push the page must see before
    the answer, say). */
template <typename Job>
void replyFromWorker (WorkerGroup& workers, juce::Component& editor, NativeFunctionCompletion completion, Job job,
                      std::function<void()> beforeReply)
{
    juce::Component::SafePointer<juce::Component> safeEditor (&editor);
    auto sharedCompletion = std::make_shared<NativeFunctionCompletion> (std::move (completion));
    const auto started = workers.start (
        [safeEditor, sharedCompletion, job = std::move (job), beforeReply] (const WorkerStop& stop) mutable
        {
            juce::var reply;
            if constexpr (std::is_invocable_v<Job&, const WorkerStop&>)
                reply = job (stop);
            else
                reply = job();
            juce::MessageManager::callAsync (
                [safeEditor, sharedCompletion, reply, beforeReply]
                {
                    if (safeEditor == nullptr)
                        return;
                    if (beforeReply)
                        beforeReply();
                    if (safeEditor != nullptr && *sharedCompletion)
                        (*sharedCompletion) (reply);
                });
        });
    if (!started && *sharedCompletion)
        (*sharedCompletion) (makeBridgeErrorReply ("Could not start a worker"));
}
} // namespace deze::platform
