#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace deze
{
/** A folder a product renders into, and which of its files are the product's own renders
    that nothing holds once they are old: the hidden scratch files a render writes before
    its file takes its name (left behind only when the process ended during a render), and,
    in a product's private export folder, its exported files too. `depth` 1 also looks into
    the folder's direct subfolders (one per scene, patch or kit). */
struct OldRenderPlace
{
    juce::File folder;
    std::function<bool (const juce::String& fileName)> isOwnRender;
    int depth = 0;
};

/** Whether `fileName` is a render's scratch name: ".render-", hexadecimal digits, and an
    extension ("wav" or "mid"). Pure. */
bool isRenderScratchName (const juce::String& fileName);

/** Deletes the regular files of `place` (symbolic links and folders are never touched)
    whose names `isOwnRender` accepts and whose last change is before `olderThan`. Stops
    between files once `stop` returns true. Returns how many files went. Any thread but the
    audio thread; reads the folders and deletes files. */
int deleteOldRenders (const OldRenderPlace& place, juce::Time olderThan, const std::function<bool()>& stop = {});

/** Starts, on a worker of the module (WorkerGroup::forModule, whose teardown waits for it),
    the deletion of the renders of `places` last changed more than a day ago. Each folder is
    cleaned once while the module is loaded; later calls for it do nothing. Message thread;
    returns at once. */
void cleanOldRendersInBackground (std::vector<OldRenderPlace> places);
} // namespace deze
