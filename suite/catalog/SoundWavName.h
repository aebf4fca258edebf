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

/** The file that holds this sound in `folder`, or no file, first match wins: the title's
    file when the folder's record (SoundWavRecord) says it holds this sound; the id's file
    (soundWavIdFileName); the title's file when the record knows nothing of it (a file
    written before the record existed, or the user's own: taken for the first sound that
    loads it, which claimSoundWav then records). A title's file the record gives to another
    sound is never this sound's. `isPresent` tells whether a file name stands in the folder
    (by default: is a regular file there). Any thread; reads the record. */
juce::File findSoundWavIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title,
                           const std::function<bool (const juce::File&)>& isPresent = {});

/** Where a download or copy of this sound is written in `folder`: the title's file when it
    is missing or recorded for this sound (or the id is no catalog id), else the id's file;
    a file the record gives to another sound, and one it knows nothing of, are never
    replaced. The writer records the sound with SoundWavRecord::note afterwards. Any thread;
    reads the record. */
juce::File soundWavWriteTargetIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title);

/** A page's or a saved state's sound id as text: a whole number as its decimal digits
    (345, not 345.0), anything else as the value's text. Any thread; pure. */
juce::String soundIdText (const juce::var& value);
} // namespace deze
