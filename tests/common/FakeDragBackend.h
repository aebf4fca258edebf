#pragma once

// A stand-in for the user's hand and the drop target in drag-out tests: whether the left
// button is down, how a drag ends, what was dragged and whether the files were there while
// it was held. Message thread.

#include "suite/editor/DragOutBackend.h"

#include <functional>
#include <vector>

namespace deze::test
{
class FakeDragBackend : public DragOutBackend
{
public:
    enum class Ending
    {
        notStarted,
        dropped,
        refused,
        insidePlugin
    };

    bool leftDown = true;
    Ending ending = Ending::dropped;
    double relX = 0.25, relY = 0.75;
    std::function<void()> duringDrag; // runs while the drag is "held"
    std::vector<juce::StringArray> drags;
    std::vector<bool> filesExistedDuringDrag;

    bool isLeftMouseButtonDown() override { return leftDown; }

    bool performFileDrag (const juce::StringArray& paths, juce::Component*,
                          std::function<void (bool)> onFinished) override
    {
        if (ending == Ending::notStarted)
            return false;
        drags.push_back (paths);
        bool allExist = true;
        for (const auto& p : paths)
            allExist = allExist && juce::File (p).existsAsFile();
        filesExistedDuringDrag.push_back (allExist);
        last = {};
        if (ending == Ending::insidePlugin)
            last = {true, relX, relY};
        if (duringDrag)
            duringDrag();
        onFinished (ending == Ending::dropped);
        return true;
    }

    VerifiedExternalDrag::LastDrop lastDrop() override { return last; }

private:
    VerifiedExternalDrag::LastDrop last;
};

} // namespace deze::test
