#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace deze
{
/** A child of `folder` named `name` (a legal file name, no separators). Built from the path
    itself: juce::File::getChildFile would read a name starting with "~" as a home folder. */
juce::File childFileNamed (const juce::File& folder, const juce::String& name);

/** The tempo as written into rendered file names: at least 20 (not-a-number counts as 20),
    rounded to the nearest integer with halves to even. */
juce::String renderTempoText (double bpm);

/** A finished render moved to its name in the samples folder. `created` tells whether the
    file is the render's own (false when an identical file of that name was already there
    and was kept): only a created file may be deleted again. */
struct PlacedRender
{
    juce::File file;
    bool created = false;
};

/** Moves the finished render `rendered` to `wanted`, never replacing a file of that name: a
    byte-identical file already there is used as it is (and `rendered` removed); a differing
    one leaves the name to its owner and the render takes "<name>_2.wav", "<name>_3.wav", ...
    Nothing (and `rendered` left in place) when no name could be taken. The file returned is
    claimed for the caller until `settleRenderedFile`. Render workers; blocks on disk I/O and
    briefly on the module's claim mutex.
*/
std::optional<PlacedRender> placeRenderedFile (const juce::File& rendered, const juce::File& wanted);

/** Renders through `render` into a hidden scratch file of `wanted`'s folder (created when
    missing), with `wanted`'s extension, and places it under `wanted` (placeRenderedFile:
    numbered when a different file holds the name). The scratch file is gone afterwards.
    Nothing when the render or the placing failed. Render workers or the message thread;
    blocks on the render and disk I/O. */
std::optional<PlacedRender> renderAndPlace (const juce::File& wanted,
                                            const std::function<bool (const juce::File&)>& render);

/** Ends the claim of a placed render. The file is deleted only when this render created it,
    it was not dropped, and no other render still holds it or has had it dropped (two renders
    of the same sound share one file). Message thread; takes the claim mutex and may delete
    one file.
*/
void settleRenderedFile (const PlacedRender& placed, bool dropped);
} // namespace deze
