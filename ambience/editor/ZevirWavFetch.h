#pragma once

#include <juce_core/juce_core.h>

namespace deze::ambience
{
/** The name of the scene folder inside "<samples>/Zevir": the scene name trimmed and made a
    legal file name; "Saved_Scene" when nothing is left or only dots are (".." would lead
    out of "Zevir"). Any thread; pure. */
juce::String sceneFolderName (const juce::String& sceneName);

/** A page's sound id as text: a whole number as its decimal digits (42, not 42.0), anything
    else as the value's text. Any thread; pure. */
juce::String pageSoundIdText (const juce::var& value);

/** The file `name` directly inside `folder`, built from the folder's path (getChildFile would
    read a name beginning with "~" as the home folder). Any thread; pure. */
juce::File childFileOf (const juce::File& folder, const juce::String& name);

} // namespace deze::ambience
