#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** The file name a catalog sound's WAV takes in the samples folder by its title, the one
    rule every product names a sound's WAV by: the title trimmed, every blank made "_" and
    the result made a legal file name; when nothing is left and the id text reads as a whole
    number of 1 or more, "Veri_Razoz_" and the trimmed id text (made legal too); ".wav" added
    unless the name ends in ".wav" in any letter case. Empty when neither the title nor the id
    gives a name. Two sounds can share a title: soundWavFileIn chooses between this name and
    soundWavIdFileName. Any thread; pure. */
juce::String soundWavFileName (const juce::String& soundIdText, const juce::String& title);

/** The name a sound takes when its title's name is held by another sound: the title's name
    without its ".wav", "_", the id and ".wav" ("Drum_Loop_01_4711.wav"). The title's name
    itself when the id is not a whole number of 1 or more, or when that name already comes
    from the id ("Veri_Razoz_<id>.wav"). Any thread; pure. */
juce::String soundWavIdFileName (const juce::String& soundIdText, const juce::String& title);

/** Whether the id text reads as a catalog sound id (a whole number of 1 or more). Pure. */
bool isCatalogSoundId (const juce::String& soundIdText);

/** The sound's WAV directly inside `folder`: the file it is found in there
    (findSoundWavIn), else the file a download of it goes to (soundWavWriteTargetIn). No
    file when there is no name. Built from the folder's path, so a name beginning with "~"
    never means the home folder. Any thread; reads the folder's record of sound files. */
juce::File soundWavFileIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title);

/** How many names a sound's WAV may try in one folder. */
constexpr int maximumSoundWavCandidates = 1000;

/** The names a sound's WAV may take in a folder, in the order they are tried: 0 the title's
    name (soundWavFileName), 1 the id's name (soundWavIdFileName; empty when it is the
    title's), from 2 on the id's name with "_<index>" before ".wav" ("Kick_5_2.wav", for
    when both are another sound's). Empty when there is no name or the index is out of
    range. Any thread; pure. */
juce::String soundWavCandidateName (const juce::String& soundIdText, const juce::String& title, int index);

/** The file that holds this sound in `folder`, or no file, first match wins: a name of
    soundWavCandidateName that stands in the folder and that the folder's record
    (SoundWavRecord) gives to this sound; the id's file when the record knows nothing of it;
    the title's file when the record knows nothing of it (a file written before the record
    existed, or the user's own: taken for the first sound that loads it, which claimSoundWav
    then records). A file the record gives to another sound is never this sound's. For an id
    that is no catalog id, the title's file. `isPresent` tells whether a file name stands in
    the folder (by default: is a regular file there). Any thread; reads the record. */
juce::File findSoundWavIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title,
                           const std::function<bool (const juce::File&)>& isPresent = {});

/** Where a download of this sound would go in `folder` as things stand: the first name of
    soundWavCandidateName that the record gives to this sound or where nothing stands and
    the record knows nothing. A file the record gives to another sound, and one it knows
    nothing of, are never chosen. Only a guess for what to show: a writer publishes with
    publishSoundWav, which decides under the folder's lock. Any thread; reads the record. */
juce::File soundWavWriteTargetIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title);

/** Publishes `temporary` (a whole WAV written into the samples folder by soundWavTemporaryIn)
    as this sound's file (SoundWavRecord::publish): `preferred` first when it is given and lies
    in the same folder (a file the record gives to another sound, or one it knows nothing of,
    is still never written over), then the names of soundWavCandidateName. Returns the file
    that holds the sound now (the answer a page gets), or no file. The temporary file is gone
    afterwards. Worker threads; blocks on the folder's lock (given up when `cancelled` answers
    true) and the disk. */
juce::File publishSoundWav (const juce::File& temporary, const juce::String& soundIdText, const juce::String& title,
                            const juce::File& preferred = {}, const std::function<bool()>& cancelled = {});

/** Writes a sound's WAV into a temporary file of `folder` with `write` (handed the file's
    path; it answers whether it wrote the whole file), flushes it to disk and publishes it
    (publishSoundWav). A write that fails or throws publishes nothing and leaves no file.
    Returns the file that holds the sound now, or no file. Worker threads; blocks on the
    writer, the folder's lock and the disk. */
juce::File writeAndPublishSoundWav (const juce::File& folder, const juce::String& soundIdText,
                                    const juce::String& title, const std::function<bool (const juce::File&)>& write,
                                    const juce::File& preferred = {}, const std::function<bool()>& cancelled = {});

/** A hidden file name inside `folder` that nothing uses, for a sound's WAV being written
    (".deze-wav-<random>.part"); no file when the folder has no path. Any thread; reads the
    disk. */
juce::File soundWavTemporaryIn (const juce::File& folder);

/** A page's or a saved state's sound id as text: a whole number as its decimal digits
    (345, not 345.0), anything else as the value's text. Any thread; pure. */
juce::String soundIdText (const juce::var& value);
} // namespace deze
