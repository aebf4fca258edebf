#include "suite/editor/DragOutBackend.h"

#include "platform/window/X11Connection.h"

namespace deze
{
namespace
{
class SystemDragOutBackend : public DragOutBackend
{
public:
    bool isLeftMouseButtonDown() override
    {
        auto* display = platform::X11Connection::shared().display();
        if (display == nullptr)
            return false;
        platform::X11Connection::ErrorTrap trap (display);
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask))
            return false;
        return (mask & Button1Mask) != 0;
    }

    bool performFileDrag (const juce::StringArray& paths, juce::Component* source,
                          std::function<void (bool)> onFinished) override
    {
        return VerifiedExternalDrag::performVerifiedExternalFileDrag (paths, source, std::move (onFinished));
    }

    VerifiedExternalDrag::LastDrop lastDrop() override { return VerifiedExternalDrag::lastDrop(); }
};
} // namespace

std::shared_ptr<DragOutBackend> makeSystemDragOutBackend()
{
    return std::make_shared<SystemDragOutBackend>();
}

void emitDropFinished (const juce::Component::SafePointer<juce::Component>& editor, const PageEventEmitter& emit,
                       bool dropped, const juce::var& report)
{
    if (dropped && editor != nullptr && emit)
        emit ("dragDropFinished", report);
}
} // namespace deze
