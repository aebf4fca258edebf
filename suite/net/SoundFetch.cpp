/*
 * Gets one sound's encoded bytes from the first source that has them: a file in the samples
 * folder, then a memory cache, then an HTTP download. fetchSoundFile drives the order, and a
 * source touches the caller's bytes and MP3 hint only once it has succeeded, so a miss can fall
 * through to the next. Downloaded bodies go into the cache on the way out; local reads do not. The
 * cache pairs a map with a recency list under one mutex, and both must hold the same keys at every
 * unlock. When bytes turn out not to decode, the caller drops them with forgetUndecodedSound,
 * using the same key and address as for the fetch.
 */
#include "suite/net/SoundFetch.h"

#include "suite/audio/RegularFiles.h"
#include "suite/catalog/SoundWavRecord.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace deze
{
namespace
{
// A local file must be larger than this to count as a sound; a download at least this large.
constexpr juce::int64 minimumLocalBytes = 128;
constexpr std::size_t minimumDownloadBytes = 256;

// The path with every link resolved, or empty when it does not exist.
juce::String canonicalPath (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return {};
    // With a null buffer realpath allocates its result with malloc, so the pointer must be
    // released with free and not delete.
    std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (file.getFullPathName().toRawUTF8(), nullptr),
                                                           &std::free);
    return resolved != nullptr ? juce::String::fromUTF8 (resolved.get()) : juce::String();
}

bool readLocalFile (const juce::String& key, const juce::String& localPath, const SoundFetchLimits& limits,
                    juce::MemoryBlock& bytes, bool& tryMp3)
{
    if (localPath.isEmpty() || !juce::File::isAbsolutePath (localPath))
        return false;
    const juce::File file (localPath);
    // Containment is tested before the claim, since a claim may write to the folder's record: a
    // path outside the folder must not get that far.
    if (!isCanonicallyInside (file, limits.samplesFolder))
        return false;
    // A file the samples folder's record gives to another sound (one of the same title) is
    // never read for this one; one of unknown content becomes the first reader's.
    if (!SoundWavRecord::claim (file, key, limits.samplesFolder))
        return false;

    juce::MemoryBlock read;
    // The size test is strict: a file of 128 bytes is refused, one of 129 is taken.
    if (!readRegularFile (localPath, limits.maximumBytes, read) || (juce::int64) read.getSize() <= minimumLocalBytes)
        return false;
    bytes = std::move (read);
    tryMp3 = file.hasFileExtension ("mp3");
    return true;
}

void tell (juce::String* failure, const juce::String& text)
{
    if (failure != nullptr)
        *failure = text;
}

bool download (const juce::String& url, const SoundFetchLimits& limits, juce::MemoryBlock& bytes, juce::String* failure)
{
    // A canceller that is never raised stands in when the caller gives none.
    static const TransferCanceller never;
    CatalogTransfer transfer (limits.canceller != nullptr ? *limits.canceller : never, limits.policy);
    if (!transfer.open (url, limits.connectionTimeoutMs, limits.transferTimeoutMs))
    {
        tell (failure, transferFailureText (transfer.outcome(), url));
        return false;
    }

    juce::MemoryBlock body;
    {
        // The stream may grow the block beyond what was written and trims it only when destroyed,
        // so this scope has to close before body.getSize() is read below.
        juce::MemoryOutputStream out (body, false);
        std::vector<char> chunk (64 * 1024);
        for (;;)
        {
            const int n = transfer.read (chunk.data(), (int) chunk.size());
            // Both a normal end and an error leave the loop here; transfer.failed() tells them
            // apart afterwards.
            if (n <= 0)
                break;
            // Checked before the write, so the body never grows past the cap. A body of exactly
            // maximumBytes passes; one byte more fails.
            if (out.getDataSize() + (std::size_t) n > limits.maximumBytes)
            {
                tell (failure, tooLargeText ((juce::int64) limits.maximumBytes));
                return false;
            }
            out.write (chunk.data(), (std::size_t) n);
        }
    } // trims `body` to the bytes received
    // A cut, stalled or cancelled transfer is not the sound.
    if (transfer.failed())
    {
        // A transfer can have failed while its outcome still says ok, for which
        // transferFailureText returns an empty string. Substituting brokeOff makes sure the caller
        // gets a reason.
        const auto outcome = transfer.outcome();
        tell (failure, transferFailureText (outcome.kind == TransferOutcome::Kind::ok
                                                ? TransferOutcome{TransferOutcome::Kind::brokeOff, 200}
                                                : outcome,
                                            url));
        return false;
    }
    if (body.getSize() < minimumDownloadBytes)
    {
        tell (failure, notASoundText (url, (juce::int64) body.getSize()));
        return false;
    }
    bytes = std::move (body);
    return true;
}

juce::String hostOf (const juce::String& address)
{
    const auto domain = juce::URL (address).getDomain();
    const auto port = juce::URL (address).getPort();
    // The port appears only when the address spells one out: 8080 gives the domain followed by
    // ":8080".
    return port > 0 ? domain + ":" + juce::String (port) : domain;
}
} // namespace

juce::String transferFailureText (const TransferOutcome& outcome, const juce::String& address)
{
    using Kind = TransferOutcome::Kind;
    const auto host = hostOf (address);
    switch (outcome.kind)
    {
        case Kind::ok:
            return {};
        case Kind::refusedAddress:
            return host.isEmpty() ? juce::String ("its address is not a web address")
                                  : "its address " + host + " is not the catalog's media host";
        case Kind::unreachable:
            return "the media host " + host + " could not be reached";
        case Kind::timedOut:
            return "the media host " + host + " did not answer in time";
        case Kind::httpStatus:
            return "the media host " + host + " answered HTTP " + juce::String (outcome.httpStatus);
        case Kind::brokeOff:
            return "the download from " + host + " broke off";
        case Kind::cancelled:
            return "the download was stopped";
    }
    return {};
}

juce::String notASoundText (const juce::String& address, juce::int64 bytes)
{
    return "the media host " + hostOf (address) + " answered " + juce::String (bytes) + " bytes, which is not a sound";
}

juce::String tooLargeText (juce::int64 maximumBytes)
{
    // The shift divides by 1024 * 1024 and rounds down: the default cap of 268435456 bytes reads
    // "256 MB", and a cap below 1 MiB would read "0 MB".
    return "the file is larger than " + juce::String (maximumBytes >> 20) + " MB";
}

//==============================================================================
SoundFileCache::SoundFileCache (std::size_t capacityToUse, std::size_t maximumEntryBytesToUse)
    : capacity (capacityToUse)
    , maximumEntryBytes (maximumEntryBytesToUse)
{
}

bool SoundFileCache::lookup (const juce::String& key, juce::MemoryBlock& bytes, bool& tryMp3)
{
    const auto name = key.toStdString();
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = entries.find (name);
    if (found == entries.end())
        return false;
    // Splicing relinks the list node without invalidating iterators, so the position stored in the
    // entry stays correct.
    recency.splice (recency.begin(), recency, found->second.position);
    // Copied under the lock, because another thread could evict the entry as soon as it is
    // released.
    bytes = found->second.bytes;
    tryMp3 = found->second.tryMp3;
    return true;
}

void SoundFileCache::insert (const juce::String& key, const juce::MemoryBlock& bytes, bool tryMp3)
{
    // The capacity test matters: with capacity 0 the eviction loop would stop at an empty list and
    // the entry would still be stored. A refused insert leaves an older entry of the same key in
    // place.
    if (key.isEmpty() || bytes.getSize() >= maximumEntryBytes || capacity == 0)
        return;

    // The copy is made before the lock is taken, and what leaves is freed after it.
    auto name = key.toStdString();
    Entry entry{bytes, tryMp3, {}};
    // Declared before the lock guard, so it is destroyed after it: the mutex is already free when
    // large blocks are released.
    std::vector<juce::MemoryBlock> dropped;

    const std::lock_guard<std::mutex> lock (mutex);
    // The old entry of this key goes first, so replacing a sound in a full cache evicts no other
    // one.
    if (const auto found = entries.find (name); found != entries.end())
    {
        dropped.push_back (std::move (found->second.bytes));
        recency.erase (found->second.position);
        entries.erase (found);
    }
    // Makes room for one: with 128 entries and a capacity of 128, one is evicted, leaving 127
    // before the new entry is added.
    while (entries.size() >= capacity && !recency.empty())
    {
        // Dereferenced unchecked below, which relies on every key in the list also being in the
        // map.
        const auto oldest = entries.find (recency.back());
        dropped.push_back (std::move (oldest->second.bytes));
        entries.erase (oldest);
        recency.pop_back();
    }
    // The list takes its copy of the name before the map moves it away.
    recency.push_front (name);
    entry.position = recency.begin();
    entries.emplace (std::move (name), std::move (entry));
}

void SoundFileCache::forget (const juce::String& key)
{
    if (key.isEmpty())
        return;
    const auto name = key.toStdString();
    juce::MemoryBlock dropped; // freed after the lock is released
    const std::lock_guard<std::mutex> lock (mutex);
    if (const auto found = entries.find (name); found != entries.end())
    {
        dropped = std::move (found->second.bytes);
        recency.erase (found->second.position);
        entries.erase (found);
    }
}

juce::StringArray SoundFileCache::keys() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    juce::StringArray result;
    for (const auto& name : recency)
        result.add (juce::String::fromUTF8 (name.c_str(), (int) name.size()));
    return result;
}

void SoundFileCache::clear()
{
    // The swap keeps the locked part short; the old entries are freed after the guard is gone.
    std::unordered_map<std::string, Entry> dropped;
    const std::lock_guard<std::mutex> lock (mutex);
    dropped.swap (entries);
    recency.clear();
}

SoundFileCache& SoundFileCache::forModule()
{
    // Full, the cache stays below 128 * 12 MiB = 1536 MiB. A larger sound is still returned by
    // fetchSoundFile but is downloaded again each time.
    static SoundFileCache cache (128, 12u * 1024u * 1024u);
    return cache;
}

//==============================================================================
bool isWebSoundAddress (const juce::String& address)
{
    // The scheme is compared exactly: one rule for every caller, and no other scheme (file:,
    // ftp:, a custom handler) ever reaches the HTTP library.
    const auto rest = address.startsWith ("https://")  ? address.substring (8)
                      : address.startsWith ("http://") ? address.substring (7)
                                                       : juce::String();
    return rest.isNotEmpty() && !rest.startsWithChar ('/') && !address.containsAnyOf (" \r\n\t");
}

TransferAddressPolicy SoundFetchLimits::webSoundPolicy()
{
    return {[] (const juce::String& address) { return isWebSoundAddress (address); },
            [] (const juce::String&, const juce::String& to) { return isWebSoundAddress (to); }};
}

bool isCanonicallyInside (const juce::File& file, const juce::File& folder)
{
    const auto filePath = canonicalPath (file);
    const auto folderPath = canonicalPath (folder);
    if (filePath.isEmpty() || folderPath.isEmpty())
        return false;
    // The closing slash stops a sibling from matching: without it "/samples-old/a.wav" would count
    // as inside "/samples". The root folder already ends in one.
    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";
    return filePath.startsWith (prefix) && filePath.length() > prefix.length();
}

void forgetUndecodedSound (const juce::String& key, const juce::String& url, SoundFileCache& cache)
{
    // Must choose the key exactly as fetchSoundFile does, or the bad entry would stay cached.
    cache.forget (key.isNotEmpty() ? key : url);
}

bool fetchSoundFile (const juce::String& key, const juce::String& url, const juce::String& localPath,
                     juce::MemoryBlock& bytes, bool& tryMp3, const SoundFetchLimits& limits, SoundFileCache& cache,
                     bool* servedByLocalFile, juce::String* failure)
{
    const bool local = readLocalFile (key, localPath, limits, bytes, tryMp3);
    if (servedByLocalFile != nullptr)
        *servedByLocalFile = local;
    if (local)
        return true;

    const auto cacheKey = key.isNotEmpty() ? key : url;
    // Looked up before the address is judged, so a sound with an empty or refused address can
    // still come from memory; fetchSavedSound relies on this when it passes an empty url.
    if (cacheKey.isNotEmpty() && cache.lookup (cacheKey, bytes, tryMp3))
        return true;

    if (!isWebSoundAddress (url))
    {
        tell (failure, url.isEmpty() ? juce::String ("it has no address to fetch it from")
                                     : juce::String ("its address is not a web address"));
        return false;
    }

    // No lock spans the miss and the download, so two threads may fetch the same sound at once;
    // the later insert simply replaces the earlier.
    juce::MemoryBlock body;
    if (!download (url, limits, body, failure))
        return false;
    const bool hint = !url.endsWithIgnoreCase (".wav");
    // The insert copies the body, so it has to come before the move that empties it.
    cache.insert (cacheKey, body, hint);
    bytes = std::move (body);
    tryMp3 = hint;
    return true;
}
} // namespace deze
