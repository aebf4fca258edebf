#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** The file name of a catalog sound's WAV in the samples folder, the one name the sampler
    (layer loads, the state restore, downloads, sound rows, the disk scan, drag-out, reveal)
    and the drum plug-in's sound files and kit downloads use for it: the title trimmed, every blank made "_" and the
   result made a legal file name; when nothing is left and the id text reads as a whole number of 1 or more,
   "Veri_Razoz_" and the trimmed id text (made legal too); ".wav" added unless the name ends in ".wav" in any letter
   case. Empty when neither the title nor the id gives a name. Any thread; pure. */
juce::String soundWavFileName (const juce::String& soundIdText, const juce::String& title);

/** The file of `soundWavFileName` directly inside `folder`, or no file when there is no
    name. Built from the folder's path, so a name beginning with "~" never means the home
    folder. Any thread; does not touch the disk. */
juce::File soundWavFileIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title);

/** A page's or a saved state's sound id as text: a whole number as its decimal digits
    (345, not 345.0), anything else as the value's text. Any thread; pure. */
juce::String soundIdText (const juce::var& value);
} // namespace deze
