#pragma once

// Where the drum page's sounds come from: their WAV files in the samples folder, the
// module's memory cache of downloaded sounds, and the record of which sound each
// downloaded file holds.

#include "suite/net/SoundFetch.h"

#include <juce_core/juce_core.h>

namespace deze
{
class SuiteState;
}

namespace deze::drums
{
/** The drum module's cache of downloaded sound bytes: 128 entries, each under 8 MiB, shared
    by every editor and worker of the module. Any thread. */
SoundFileCache& drumSoundCache();

/** A usable sound file on disk: an existing regular file of more than `minimumBytes`. Any
    thread; one stat. */
bool isUsableSoundFile (const juce::File& file, juce::int64 minimumBytes = 512);

/** The drum downloader's record from before the samples folder kept one (SoundWavRecord),
    in the state's cache folder ("drum_wav_sounds.json", one line): which sound id each WAV
    file it wrote holds. Read where the samples folder's record knows nothing of a file;
    written no more by the plug-in. Any thread; takes its own mutex around each read and
    write of the small file. */
struct DrumWavOwners
{
    /** The id recorded for the file name `fileName`, empty when there is none. */
    static juce::String recordedId (SuiteState& state, const juce::String& fileName);
    /** Records that `fileName` holds sound `soundId` (an empty id records nothing). */
    static void record (SuiteState& state, const juce::String& fileName, const juce::String& soundId);
};

/** The name in the samples folder that the kit downloader writes a sound's WAV to: the
    title's name (soundWavFileName) unless a file of that name holds another sound or one the
    plug-in cannot tell the content of, then the name with the id (soundWavIdFileName). Empty
    when neither gives a name. Any thread; reads the records. */
juce::String drumSoundWavName (SuiteState& state, const juce::String& soundId, const juce::String& title);

/** The full path of a usable local WAV of a sound (more than 512 bytes), or the empty text:
    `localWavPath` when it names one inside the samples folder; else, in the samples folder
    (created when missing), the title's name when it is recorded for this sound, the name
    with the id (and "Veri_Razoz_<id>.wav" of older downloads), the title's name when no
    record knows it, then the name of the untrimmed title. A file recorded for another sound
    id is passed over. Any thread; reads the disk. */
juce::String localWavPathFor (SuiteState& state, const juce::String& soundId, const juce::String& title,
                              const juce::String& localWavPath);

/** The bytes of a sound for decoding, first match wins: `localWavPath` when it names a file
    of more than 128 bytes inside the samples folder, else `localWavPathFor`'s file; the
    cache entry of the id (or of `url` when the id is empty); a GET of an http(s) `url` (10 s
    to connect, a 2xx body of 256 bytes or more), cached under the same key when under 8 MiB.
    `compressedOut` is written only on success: a local file's extension is "mp3", or a
    downloaded address does not end in ".wav". `resolvedOut`, when given, becomes the local
    file used and is left alone when the bytes came from the cache or the network. A
    download in progress ends when `canceller` (may be null) is raised. On failure `failure`
    (when given) says why in a musician's words (the host's status, a host not reached...).
    Worker threads only: blocks on the disk and the network; the cache's mutex is held only
    for the lookup and the insert. */
bool fetchSoundBytes (SuiteState& state, const juce::String& soundId, const juce::String& url,
                      const juce::String& localWavPath, juce::MemoryBlock& bytesOut, bool& compressedOut,
                      const juce::String& title, juce::File* resolvedOut = nullptr,
                      const TransferCanceller* canceller = nullptr, juce::String* failure = nullptr);
} // namespace deze::drums
