#pragma once

#include "suite/catalog/LocalSoundFiles.h"
#include "suite/net/SoundFetch.h"
#include "suite/state/MediaHostRule.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <list>
#include <mutex>

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** The module-wide memory cache of fetched sound files: at most `capacity` entries, least
    recently used first, shared by every plug-in instance of the module.

    The mutex is held only to look an entry up (copying its bytes) and to insert one,
    never while a file is read or a download runs. Any thread.
*/
class SoundByteCache
{
public:
    static constexpr size_t capacity = 50;

    /** Copies the bytes of the entry under `key` into `out` and marks it most recently
        used. False when there is no such entry (or it holds 1024 bytes or fewer).
    */
    bool lookup (const juce::String& key, juce::MemoryBlock& out, bool& compressed);

    /** Stores a copy of `bytes` under `key` as the most recently used entry, replacing an
        entry of the same key and evicting the least recently used one when full.
    */
    void insert (const juce::String& key, const juce::MemoryBlock& bytes, bool compressed);

    /** Drops the entry under `key`, if there is one: bytes that did not decode are never
        served again, so the next load or preview asks the media host. */
    void forget (const juce::String& key);

    /** The keys held, least recently used first. */
    juce::StringArray keys() const;

    void clear();

    /** The cache of this module; created empty when the module loads. */
    static SoundByteCache& forModule();

private:
    struct Entry
    {
        juce::String key;
        juce::MemoryBlock bytes;
        bool compressed = false;
    };

    mutable std::mutex mutex;
    std::list<Entry> entries; // least recently used first
};

/** Fewest bytes a fetched sound file must exceed to count as a sound. */
constexpr size_t minimumSoundFileBytes = 1024;

/** Downloads the whole body of an http:// or https:// address (GET, parameters in the
    address, up to 5 redirects, each checked against `policy`) into `out`. True only for a
    complete body of a response with status 200: false (and `out` empty) for another scheme,
    no connection, another status, a body that ends short of the length the server announced
    or with a transfer error, more than `maximumBytes` bytes, a download that is not done
    within `transferTimeoutMs`, or a stop: `stopRequested` (when given) is asked at every
    network slice (at most 50 ms apart), and true abandons the download at once.

    When it fails and `failure` is given, it is set to why, in words for the page ("the media
    host 127.0.0.1:8000 answered HTTP 500", "... could not be reached", "the download ...
    broke off", "... was too slow and was stopped").

    Worker threads only: blocks on the network for as long as the download takes (the
    stop and the time limit bound it).
*/
bool downloadSoundBody (const juce::String& address, const TransferAddressPolicy& policy, int connectionTimeoutMs,
                        juce::int64 maximumBytes, juce::MemoryBlock& out,
                        const std::function<bool()>& stopRequested = {}, juce::String* failure = nullptr,
                        int transferTimeoutMs = SoundFetchLimits::soundTransferTimeoutMs);

/** Fetches the bytes of a sound: from the cache (when `key` is not empty), from a file of
    the UI folder (a relative source such as "assets/x.mp3" or "ui/assets/x.mp3" whose
    resolved path stays inside `uiFolder`), or by an HTTP(S) download of `source`, which is
    then cached under `key`. Sources that are neither such a file nor an http:// or https://
    address (file: and other schemes, absolute paths, paths climbing out with "..") are
    refused. On success `out` holds more than 1024 bytes and `compressed` tells whether
    they are in a compressed format (not WAV, FLAC or AIFF).

    On failure `failure` (when given) says why, as `downloadSoundBody` does, or that the
    answer was too short to be a sound.

    Worker threads only: it may block on the network for as long as the download takes
    (12 s to connect, the sound's overall time limit in all), or until `stopRequested` (when
    given) answers true. The cache's mutex is never held during the file read or download.
*/
bool fetchSoundBytes (const juce::String& key, const juce::String& source, const juce::File& uiFolder,
                      const TransferAddressPolicy& policy, juce::MemoryBlock& out, bool& compressed,
                      SoundByteCache& cache = SoundByteCache::forModule(), juce::String* failure = nullptr,
                      const std::function<bool()>& stopRequested = {});

/** Reads a whole file named from outside into `out`, only when it is a regular file (opened
    without blocking, so a FIFO or a device never stalls the caller) of at most `maximumBytes`.
    False for anything else or a failed read. Calling thread; blocks on disk I/O only.
*/
bool readRegularFileBytes (const juce::File& file, juce::MemoryBlock& out, juce::int64 maximumBytes);

/** A usable WAV file: a regular file larger than 2048 bytes that begins with "RIFF" and
    has "WAVE" at bytes 8 to 11. Any thread; reads 12 bytes.
*/
bool isValidWavFile (const juce::File& file);
} // namespace deze::loops
