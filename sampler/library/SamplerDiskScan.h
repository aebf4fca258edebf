#pragma once

// Which tonal one-shots of the catalog already have their WAV file in the samples folder.

#include <juce_core/juce_core.h>

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** The ids (as decimal texts, in the order the catalog gives them) of the tonal one-shots
    whose title names a ".wav" file lying directly in the samples folder, compared without
    regard to letter case: the inverse of `soundWavFileName`, through titles only (a
    file named after the untitled-sound fallback matches nothing). A title's file that the
    folder's record (SoundWavRecord) gives to another sound does not count for this one; the
    file of `soundWavIdFileName` counts for its sound. An empty array when the
    folder holds no WAV file or the catalog cannot be opened or read. Files are listed, never
    opened. Worker threads: lists the folder without a lock, then holds `catalogMutex` from
    its open check to the last row.
*/
juce::var scanDiskSoundIds (SuiteState& state);
} // namespace deze::sampler
