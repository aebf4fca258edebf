#pragma once

#include "platform/bridge/BridgeTypes.h"
#include "platform/drag/VerifiedExternalDrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace deze
{
/** The mouse and the drag as the drag-out functions see them, so tests can stand in for
    the user's hand and the drop target. Message thread only.
*/
class DragOutBackend
{
public:
    virtual ~DragOutBackend() = default;

    /** Whether the left mouse button is held down right now. */
    virtual bool isLeftMouseButtonDown() = 0;

    /** Lets go of any pointer grab of this process before a drag starts. */
    virtual void releaseMouseCapture() {}

    /** Runs the whole drag of `paths` from `source`'s window, as
        `VerifiedExternalDrag::performVerifiedExternalFileDrag`: false without calling
        `onFinished` when no drag could start, otherwise `onFinished` (dropped) is called
        once before it returns. Blocks for the drag while pumping the message loop. */
    virtual bool performFileDrag (const juce::StringArray& paths, juce::Component* source,
                                  std::function<void (bool dropped)> onFinished) = 0;

    /** Whether the last drag was released over the plug-in's own window, and where. */
    virtual VerifiedExternalDrag::LastDrop lastDrop() = 0;
};

/** The real mouse (the X server's pointer state) and the verified X11 file drag. */
std::shared_ptr<DragOutBackend> makeSystemDragOutBackend();

/** The answer of one page call that several paths may give (the handler, a drop callback,
    the message-thread step after a render): whichever comes first answers, later ones are
    ignored. Message thread. */
class SharedAnswer
{
public:
    explicit SharedAnswer (platform::NativeFunctionCompletion c)
        : completion (std::move (c))
    {
    }

    void operator() (const juce::var& reply)
    {
        if (!completion)
            return;
        auto c = std::move (completion);
        completion = nullptr;
        c (reply);
    }

private:
    platform::NativeFunctionCompletion completion;
};

/** Sends a page event (nothing while the browser is hidden or absent). */
using PageEventEmitter = std::function<void (const juce::Identifier&, const juce::var&)>;

/** Sends "dragDropFinished" with `report` to the page after an accepted drop, while the
    editor still exists. Message thread. */
void emitDropFinished (const juce::Component::SafePointer<juce::Component>& editor, const PageEventEmitter& emit,
                       bool dropped, const juce::var& report);
} // namespace deze
