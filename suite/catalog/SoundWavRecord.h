#pragma once

// Which catalog sound each WAV file the plug-ins wrote into a samples folder holds.

#include <juce_core/juce_core.h>

namespace deze
{
/** The record of a samples folder: the hidden file ".deze-sound-ids" inside it, one line per
    WAV file the plug-ins wrote or took for a sound ("<file name in lower case><TAB><sound
    id>"), so that two sounds whose titles give one file name never share it. It lies in the
    folder it describes and moves with it. Every change re-reads the file and replaces it
    through a flushed temporary file, under a lock on the folder itself (shared by every
    plug-in module of the process and by other processes); reads are served from a copy that
    is read again when the file changed. A missing or damaged record knows nothing.
    Any thread; blocks on disk I/O and briefly on the record's mutex.
*/
namespace SoundWavRecord
{
/** The record's file inside `folder`. */
juce::File fileIn (const juce::File& folder);

/** The sound id recorded for the file `wav` (compared by folder and lower-cased name), or
    empty when the record knows nothing of it. */
juce::String holderOf (const juce::File& wav);

/** Records that `wav` holds the sound `soundIdText`. Ids that are no catalog id (a whole
    number of 1 or more) are not recorded. Returns whether the record holds it afterwards. */
bool note (const juce::File& wav, const juce::String& soundIdText);

/** Removes what the record says of `wav` (a deleted file). */
void forget (const juce::File& wav);

/** Whether `wav` may be read as the sound `soundIdText`: the record gives it to that sound,
    or knows nothing of it, or the id is no catalog id. A file the record gives to another
    sound is false. */
bool mayHold (const juce::File& wav, const juce::String& soundIdText);

/** Takes `wav` for the sound: when it lies directly inside `samplesFolder`, a file the
    record knows nothing of is recorded as this sound's (the first sound that loads a file of
    unknown content owns it from then on); a file elsewhere is only tested. Returns mayHold
    as it was before. */
bool claim (const juce::File& wav, const juce::String& soundIdText, const juce::File& samplesFolder);

/** After WAV files moved from `oldFolder` to `newFolder` under their names: the old
    record's lines of every moved file (gone from the old folder, present in the new) are
    carried into the new folder's record, unless that already knows the name. */
void followMove (const juce::File& oldFolder, const juce::File& newFolder);
} // namespace SoundWavRecord
} // namespace deze
