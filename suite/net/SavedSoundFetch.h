#pragma once

// Bringing back the sound a saved project (or a saved kit) names for one of its slots.

#include "suite/net/SoundFetch.h"

#include <juce_core/juce_core.h>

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
    this sound (findSoundWavIn) when that passes. Any thread;
    reads the disk. */
juce::String resolveLocalSoundWav (const juce::String& localWavPath, const juce::String& soundIdText,
                                   const juce::String& title, const juce::File& samplesFolder);

/** The keys of a saved slot that name its sound. */
struct SavedSoundKeys
{
    juce::String soundId, title, audioUrl, localWavPath;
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
    is never contacted. True with `source` filled, or false with its `failure` set.

    Worker threads only: blocks on disk and network (cut short by `canceller`, and by the
    overall time limit of a sound's download). */
bool fetchSavedSound (const SavedSoundKeys& keys, const juce::File& samplesFolder, const juce::String& mediaEndpoint,
                      const TransferCanceller* canceller, SavedSoundSource& source);

/** The failure text for a saved sound whose bytes were found but could not be decoded. */
juce::String undecodableSavedSoundText();
} // namespace deze
