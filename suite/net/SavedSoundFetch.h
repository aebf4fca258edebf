#pragma once

// Bringing back the sound a saved project (or a saved kit) names for one of its slots.

#include "suite/net/SoundFetch.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>

namespace deze
{
/** A samples-folder file must be larger than this to be taken for a saved sound. */
constexpr juce::int64 minimumLocalSoundWavBytes = 512;

/** Whether `file` may be a saved sound's local file: a file (not a folder) of more than 512
    bytes whose canonical path (links resolved) lies inside the canonical samples folder, at
    any depth. Any thread; reads the disk. */
bool isUsableLocalSoundWav (const juce::File& file, const juce::File& samplesFolder);

/** The local file a saved sound is read from, as a full path, or empty: `localWavPath` when
    it is an absolute path that passes isUsableLocalSoundWav and the folder's record does not
    give to another sound; otherwise, when `title` is not empty, the samples folder's file of
    this sound (findSoundWavIn) when that passes. With `onlyRecordedFiles`, a file is taken
    only when its folder's record gives it to this sound (a project named one file for two
    sounds: which of them it holds cannot be told otherwise). Any thread; reads the disk. */
juce::String resolveLocalSoundWav (const juce::String& localWavPath, const juce::String& soundIdText,
                                   const juce::String& title, const juce::File& samplesFolder,
                                   bool onlyRecordedFiles = false);

/** The saved local files of one project's slots, to tell a file the project names for two
    different sound ids (saved before the samples folder kept its record, when two sounds of
    one title shared a file): neither slot may take such a file unless the record gives it
    to that slot's sound, whatever order the slots are restored in. Paths are compared with
    their links resolved. Filled on one thread, then read from any. */
class SavedFileSharing
{
public:
    /** Notes that a slot of sound `soundId` names `localWavPath` (an empty path or id notes
        nothing). */
    void add (const juce::String& localWavPath, const juce::String& soundId);

    /** Whether the project names `localWavPath` for two or more different sound ids. */
    bool isShared (const juce::String& localWavPath) const;

    /** Whether a slot of sound `soundId` may read its saved file `localWavPath` (an existing
        file): a shared file only when its folder's record gives it to this sound; any other
        when SoundWavRecord::claim takes it for this sound. Any thread; reads and may write
        the record. */
    bool mayTake (const juce::String& localWavPath, const juce::String& soundId, const juce::File& samplesFolder) const;

private:
    std::map<juce::String, std::set<juce::String>> idsByPath;
};

/** Whether a slot of sound `soundId` may read its saved file `localWavPath` (an existing
    file): when the project names the file for another sound too (`sharedWithAnotherSound`),
    only when its folder's record gives it to this sound; otherwise when SoundWavRecord::claim
    takes it for this sound. Any thread; reads and may write the record. */
bool maySlotTakeSavedFile (const juce::String& localWavPath, const juce::String& soundId,
                           const juce::File& samplesFolder, bool sharedWithAnotherSound);

/** The keys of a saved slot that name its sound. */
struct SavedSoundKeys
{
    juce::String soundId, title, audioUrl, localWavPath;
    /** The project names the slot's file for another sound too (SavedFileSharing): only a
        file the record gives to this sound is read, else it is fetched by its id. */
    bool fileSharedWithAnotherSound = false;
};

/** Where a saved sound's bytes come from, and why they could not be had. */
struct SavedSoundSource
{
    juce::MemoryBlock bytes;
    bool tryMp3 = false;
    /** The local file that gave the bytes, or empty when they came from the cache or a download. */
    juce::String localPath;
    /** Why nothing was found, in words a musician reads; empty on success. */
    juce::String failure;
};

/** Gets the bytes of a saved sound, first match wins: the saved local WAV inside the samples
    folder, else the samples folder's file named after the sound, else the module's cache,
    else a download from the catalog's media host (`mediaEndpoint`) only: any other address
    is never contacted. A catalog sound saved without an address is downloaded from the media
    host's address for its id. True with `source` filled, or false with its `failure` set.

    Worker threads only: blocks on disk and network (cut short by `canceller`, and by the
    overall time limit of a sound's download). */
bool fetchSavedSound (const SavedSoundKeys& keys, const juce::File& samplesFolder, const juce::String& mediaEndpoint,
                      const TransferCanceller* canceller, SavedSoundSource& source);

/** Drops what fetchSavedSound cached for the sound once its bytes did not decode, so that
    "Try again" asks the media host again. Any thread. */
void forgetUndecodedSavedSound (const SavedSoundKeys& keys);

/** The failure text for a saved sound whose bytes were found but could not be decoded. */
juce::String undecodableSavedSoundText();
} // namespace deze
