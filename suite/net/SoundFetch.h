#pragma once

#include "suite/state/CatalogTransfer.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace deze
{
/** A memory cache of downloaded sound files: at most `capacity` entries, each a private copy
    of the bytes with its MP3 hint, the least recently used evicted first. Entries of
    `maximumEntryBytes` or more are not stored. Never written to disk.

    One mutex guards the map and the recency list; it is held only for the lookup (with its
    copy) and the list surgery of an insert, never during a file read or download. Any thread.
*/
class SoundFileCache
{
public:
    SoundFileCache (std::size_t capacity, std::size_t maximumEntryBytes);

    /** Copies the bytes and hint of the entry under `key` into the outputs and makes it the
        most recently used. False, with the outputs untouched, when there is no such entry. */
    bool lookup (const juce::String& key, juce::MemoryBlock& bytes, bool& tryMp3);

    /** Stores a copy of `bytes` under `key` as the most recently used entry, replacing an
        entry of the same key, after the least recently used entries are evicted while the
        cache holds `capacity` or more. An empty key, or bytes of `maximumEntryBytes` or
        more, store nothing. */
    void insert (const juce::String& key, const juce::MemoryBlock& bytes, bool tryMp3);

    /** Removes the entry under `key`, if there is one (an empty key does nothing), so that
        the next fetch of that sound reads its file or downloads it again. */
    void forget (const juce::String& key);

    /** The keys held, most recently used first. */
    juce::StringArray keys() const;

    void clear();

    /** The cache `fetchSoundFile` uses: 128 entries, each under 12 MiB; one per module,
        created on first use. */
    static SoundFileCache& forModule();

private:
    struct Entry
    {
        juce::MemoryBlock bytes;
        bool tryMp3 = false;
        std::list<std::string>::iterator position;
    };

    const std::size_t capacity, maximumEntryBytes;
    mutable std::mutex mutex;
    std::list<std::string> recency; // keys as UTF-8, most recently used first
    std::unordered_map<std::string, Entry> entries;
};

/** Whether a sound may be downloaded from `address`: its scheme is exactly "http://" or
    "https://" (in lower case, as the page and the catalog write them) and it names a host.
    Any thread; pure. */
bool isWebSoundAddress (const juce::String& address);

/** What a caller of `fetchSoundFile` adds to the sound's three names. */
struct SoundFetchLimits
{
    /** A local path is read only when its canonical path lies inside this folder's. */
    juce::File samplesFolder;

    /** Raised by the caller's owner to end a download in progress within a fraction of a
        second (null: the download runs to its end or its time-out). */
    const TransferCanceller* canceller = nullptr;

    /** Which addresses (and redirect targets) may be downloaded; `isWebSoundAddress` for
        both unless the caller narrows it (a restored project: the media host only). */
    TransferAddressPolicy policy = webSoundPolicy();

    /** A local read or a download larger than this fails. */
    std::size_t maximumBytes = 256u * 1024u * 1024u;

    /** How long a download may take to connect (and its body may stall). */
    int connectionTimeoutMs = 12000;

    /** How long a whole download may take, connection, redirects and body: a host that
        drips its answer holds the worker no longer than this. */
    int transferTimeoutMs = soundTransferTimeoutMs;

    /** The overall time limit of every download of a sound or a sound's WAV file. */
    static constexpr int soundTransferTimeoutMs = 120000;

    static TransferAddressPolicy webSoundPolicy();
};

/** Gets the encoded bytes of one sound, first match wins:
    1. `localPath`, when it names a regular file inside `limits.samplesFolder` of more than
       128 bytes (and at most `limits.maximumBytes`) that can be read whole and that the
       folder's record of sound files (SoundWavRecord::claim) does not give to a sound other
       than `key`; `tryMp3` = its extension is "mp3" in any case. Local files are never cached.
    2. The cache entry of `key`, or of `url` when the key is empty (no lookup when both are).
    3. A download of `url` when it passes `isWebSoundAddress` and the policy: a GET with
       `limits.connectionTimeoutMs` to connect and `limits.transferTimeoutMs` for the whole,
       the whole body read; it must bring 256 bytes or more.
       `tryMp3` = the address does not end in ".wav" (any case). Stored in the cache under
       the key when the key is not empty and the body is under the cache's entry limit.
    `servedByLocalFile` (when given) is set to whether step 1 gave the bytes.
    False for anything else, a cancelled or failed transfer, or a body over the cap; then
    `bytes` holds nothing worth using, the cache is unchanged and `failure` (when given)
    says why in words a musician reads (transferFailureText).

    Worker threads only: blocks on disk and on the network for as long as the download takes
    (cut short by `limits.canceller`). The cache's mutex is never held during either.
*/
bool fetchSoundFile (const juce::String& key, const juce::String& url, const juce::String& localPath,
                     juce::MemoryBlock& bytes, bool& tryMp3, const SoundFetchLimits& limits,
                     SoundFileCache& cache = SoundFileCache::forModule(), bool* servedByLocalFile = nullptr,
                     juce::String* failure = nullptr);

/** Drops what fetchSoundFile cached for a sound (under `key`, or under `url` when the key is
    empty) once its bytes did not decode: only sounds that decode stay in a cache, so "Try
    again" or a new load asks the media host again. Any thread. */
void forgetUndecodedSound (const juce::String& key, const juce::String& url,
                           SoundFileCache& cache = SoundFileCache::forModule());

/** Why a download of `address` brought no sound, in words a musician reads: "the media host
    <host> answered HTTP 500", "... could not be reached", "... did not answer in time", "the
    download from <host> broke off", "its address <host> is not the catalog's media host"
    (or "... is not a web address"), "the download was stopped". Empty for `ok`. Pure. */
juce::String transferFailureText (const TransferOutcome& outcome, const juce::String& address);

/** "the media host <host> answered <n> bytes, which is not a sound". Pure. */
juce::String notASoundText (const juce::String& address, juce::int64 bytes);

/** "the file is larger than <n> MB". Pure. */
juce::String tooLargeText (juce::int64 maximumBytes);

/** Whether the canonical path of `file` (links resolved) lies inside the canonical path of
    `folder`, at any depth. False when either does not exist. Any thread; reads the disk. */
bool isCanonicallyInside (const juce::File& file, const juce::File& folder);
} // namespace deze
