#pragma once

// Which catalog sound each WAV file the plug-ins wrote into a samples folder holds.

#include <juce_core/juce_core.h>

#include <functional>

namespace deze
{
/** The record of a samples folder: the hidden file ".deze-sound-ids" inside it, one line per
    WAV file the plug-ins wrote or took for a sound ("<file name in lower case><TAB><sound
    id>"), so that two sounds whose titles give one file name never share it. It lies in the
    folder it describes and moves with it. Every change re-reads the file and replaces it
    through a flushed temporary file, under a lock on the folder itself (shared by every
    plug-in module of the process and by other processes, whichever path names the folder);
    a change reads the file once and writes it once. Reads are served from a copy shared by
    every reader and read again only when the file changed. A missing or damaged record knows nothing.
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

/** Publishes the whole file `temporary` (inside the samples folder it is meant for) as the
    sound `soundIdText`'s WAV, under the folder's lock, trying the names `candidateName`
    gives for 0, 1, 2... (an empty name is passed over) until one takes it: a name the
    record gives to this sound is replaced by the file in one step (a newer copy of its own
    sound); a name the record gives to another sound, and one where any file stands that the
    record knows nothing of (a person's WAV, an older version's), are never written over; a
    free name is taken only while it is still free (link(), or a rename that never replaces).
    The record then gives the chosen name to the sound (a catalog id only) before the lock is
    released, so another writer of this process or another one never takes it. The temporary
    file is removed in any case. Returns the file that now holds the sound, or no file when
    no name took it. Any thread; blocks on the folder's lock (given up, publishing nothing,
    within a few milliseconds of `cancelled` answering true, when it is given) and the disk. */
juce::File publish (const juce::File& temporary, const juce::String& soundIdText,
                    const std::function<juce::String (int)>& candidateName, int maximumCandidates,
                    const std::function<bool()>& cancelled = {});

/** After WAV files moved from `oldFolder` to `newFolder` under their names: the old
    record's lines of every moved file (gone from the old folder, present in the new) are
    carried into the new folder's record, unless that already knows the name. */
void followMove (const juce::File& oldFolder, const juce::File& newFolder);
} // namespace SoundWavRecord
} // namespace deze
