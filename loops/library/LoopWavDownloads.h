#pragma once

#include "loops/library/SoundFiles.h"
#include "platform/bridge/BridgeTypes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::platform
{
class WorkerStop;
}

namespace deze::loops
{
struct LibraryContext;

/** What the loop downloader needs of the plug-in around it: the lanes, so that a sound
    that was just downloaded replaces itself in every lane that plays it, and the page,
    which is told of the new lane state before the call's reply reaches it.
*/
class LoopDownloadHost
{
public:
    virtual ~LoopDownloadHost() = default;

    /** Reloads every loaded lane whose sound id equals `soundId` exactly from `file`, keeping
        the lane's play state, mix, pitch, loop region and effects; the lane then shows
        `file` as its local WAV. The downloader's worker thread; takes the processor's
        loading locks (decode mutex, engine spin lock, metadata mutex), so the audio thread
        skips at most the blocks during which the engine spin lock is held.
    */
    virtual void swapSoundIntoLanes (const juce::String& soundId, const juce::File& file) = 0;

    /** The lanes may have changed: push the full host state to the page ("hostStateChange").
        Message thread, only while the editor exists, right before the reply of the call is
        delivered.
    */
    virtual void hostStateChanged() = 0;
};

/** One sound the page asks for: its catalog id, title (which names the file) and the
    address of its WAV file.
*/
struct LoopWavItem
{
    juce::String id, title, wavUrl;
};

/** The items of a "downloadUnlockedLoopWavs" argument list: the "items" array of an object
    in the first argument, or the first argument itself when that is an array; any other
    shape gives none. Fields of other JSON types are converted to text. Any thread; pure.
*/
std::vector<LoopWavItem> readLoopWavItems (const juce::Array<juce::var>& args);

/** Fetches each item's sound into the samples folder as a WAV file, one item after the
    other: a complete WAV response is written to a temporary file, checked and published as
    the sound's file (publishSoundWav: over the file the folder's record gives to the sound,
    else under its next free name; never over another sound's file or one of unknown
    content); any other complete response is decoded and written as a 24-bit WAV
    (stageSoundWav). A file of the sound that this plug-in did not write is not fetched
    again. An item whose sound ends with a valid file (also one left by an earlier
    download, when this one fails) is added to the local WAV index and swapped into the
    lanes that play it through `host` (may be null). Only http:// and https:// addresses are
    fetched. Returns {"ok": true, "downloadedCount", "results": [{"id", "ok"[, "localWavPath"]}]}.

    Worker threads only: blocks on the network and the disk. Once `stop` (may be null) is
    requested, a download in progress is abandoned between two pieces of its body (a stalled
    server holds it until curl's low-speed limit, 25 s) and the reply holds the items done
    so far.
*/
juce::var downloadLoopWavs (SuiteState& state, const std::vector<LoopWavItem>& items, LoopDownloadHost* host,
                            const juce::File& uiFolder, SoundByteCache& cache, const platform::WorkerStop* stop);

/** The whole-beat count a loop of `beats` beats is written with: the nearest integer
    (halves away from zero, at least 1), except that 3.5..4.5 gives 4, 7.5..8.5 gives 8,
    15..17 gives 16, 31..33 gives 32 and 63..65 gives 64. Pure.
*/
int snapStagedBeats (double beats);

/** Writes a sound as a WAV file into the samples folder and returns the file that holds it
    (published with publishSoundWav and recorded as that sound's); when the staging fails,
    the file a write would have taken (`soundWavWriteTargetIn`), which the caller tests with
    `isValidWavFile`, as a failed staging leaves it absent or unchanged.

    The bytes are `downloaded` when given (a complete response the caller fetched from
    `source`), else the download of an http(s) `source`; when those are 1024 bytes or
    fewer, `fetchSoundBytes` (the byte cache under `soundId`, a file of `uiFolder`, or the
    address). A loop (category containing "loop", else not "one-shot" and bpm above 20)
    with a tempo is cut to its whole beats when it is within 4000 samples of them, losing
    its encoder delay or leading silence; loops carry "acid" and "smpl" chunks (one loop
    over the whole file), one-shots an "acid" chunk marking them as such. The file is
    written at 24 bits to a hidden temporary file of the samples folder, then published.
    `formats` null: the basic formats. Never throws.

    Worker threads only: blocks on the network (20 s to connect, a sound's overall time limit
    in all, ended at once when `stopRequested` answers true) and the disk.
*/
juce::File stageSoundWav (SuiteState& state, const juce::String& soundId, const juce::String& title,
                          const juce::String& source, double bpm, const juce::String& category,
                          juce::AudioFormatManager* formats, const juce::File& uiFolder,
                          SoundByteCache& cache = SoundByteCache::forModule(),
                          const juce::MemoryBlock* downloaded = nullptr,
                          const std::function<bool()>& stopRequested = {});

/** An address as the diagnostic log may show it: without credentials, query or fragment
    (they may carry access tokens). Pure.
*/
juce::String addressForLog (const juce::String& address);

/** "downloadUnlockedLoopWavs": reads the items here, downloads them on a worker and, on the
    message thread, tells the context's download host that the host state changed before it
    completes the call. Message thread.
*/
void downloadUnlockedLoopWavs (const LibraryContext& context, const juce::Array<juce::var>& args,
                               platform::NativeFunctionCompletion completion);
} // namespace deze::loops
