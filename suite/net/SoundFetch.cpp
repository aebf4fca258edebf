#include "suite/net/SoundFetch.h"

#include "suite/audio/RegularFiles.h"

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
    std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (file.getFullPathName().toRawUTF8(), nullptr),
                                                           &std::free);
    return resolved != nullptr ? juce::String::fromUTF8 (resolved.get()) : juce::String();
}

bool readLocalFile (const juce::String& localPath, const SoundFetchLimits& limits, juce::MemoryBlock& bytes,
                    bool& tryMp3)
{
    if (localPath.isEmpty() || !juce::File::isAbsolutePath (localPath))
        return false;
    const juce::File file (localPath);
    if (!isCanonicallyInside (file, limits.samplesFolder))
        return false;

    juce::MemoryBlock read;
    if (!readRegularFile (localPath, limits.maximumBytes, read) || (juce::int64) read.getSize() <= minimumLocalBytes)
        return false;
    bytes = std::move (read);
    tryMp3 = file.hasFileExtension ("mp3");
    return true;
}

bool download (const juce::String& url, const SoundFetchLimits& limits, juce::MemoryBlock& bytes,
               SoundFetchOutcome& outcome)
{
    // A canceller that is never raised stands in when the caller gives none.
    static const TransferCanceller never;
    CatalogTransfer transfer (limits.canceller != nullptr ? *limits.canceller : never, limits.policy);
    outcome.downloaded = true;
    const auto noteTransfer = [&]
    {
        outcome.problem = transfer.problem();
        outcome.status = transfer.status();
    };
    if (!transfer.open (url, limits.connectionTimeoutMs, limits.transferTimeoutMs))
    {
        noteTransfer();
        return false;
    }

    juce::MemoryBlock body;
    {
        juce::MemoryOutputStream out (body, false);
        std::vector<char> chunk (64 * 1024);
        for (;;)
        {
            const int n = transfer.read (chunk.data(), (int) chunk.size());
            if (n <= 0)
                break;
            if (out.getDataSize() + (std::size_t) n > limits.maximumBytes)
            {
                outcome.tooLarge = true;
                return false;
            }
            out.write (chunk.data(), (std::size_t) n);
        }
    } // trims `body` to the bytes received
    // A cut, stalled or cancelled transfer is not the sound.
    noteTransfer();
    if (transfer.failed())
        return false;
    if (body.getSize() < minimumDownloadBytes)
    {
        outcome.tooShort = true;
        return false;
    }
    bytes = std::move (body);
    return true;
}
} // namespace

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
    recency.splice (recency.begin(), recency, found->second.position);
    bytes = found->second.bytes;
    tryMp3 = found->second.tryMp3;
    return true;
}

void SoundFileCache::insert (const juce::String& key, const juce::MemoryBlock& bytes, bool tryMp3)
{
    if (key.isEmpty() || bytes.getSize() >= maximumEntryBytes || capacity == 0)
        return;

    // The copy is made before the lock is taken, and what leaves is freed after it.
    auto name = key.toStdString();
    Entry entry{bytes, tryMp3, {}};
    std::vector<juce::MemoryBlock> dropped;

    const std::lock_guard<std::mutex> lock (mutex);
    if (const auto found = entries.find (name); found != entries.end())
    {
        dropped.push_back (std::move (found->second.bytes));
        recency.erase (found->second.position);
        entries.erase (found);
    }
    while (entries.size() >= capacity && !recency.empty())
    {
        const auto oldest = entries.find (recency.back());
        dropped.push_back (std::move (oldest->second.bytes));
        entries.erase (oldest);
        recency.pop_back();
    }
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
    std::unordered_map<std::string, Entry> dropped;
    const std::lock_guard<std::mutex> lock (mutex);
    dropped.swap (entries);
    recency.clear();
}

SoundFileCache& SoundFileCache::forModule()
{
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
    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";
    return filePath.startsWith (prefix) && filePath.length() > prefix.length();
}

bool fetchSoundFile (const juce::String& key, const juce::String& url, const juce::String& localPath,
                     juce::MemoryBlock& bytes, bool& tryMp3, const SoundFetchLimits& limits, SoundFileCache& cache,
                     bool* servedByLocalFile, SoundFetchOutcome* outcome)
{
    SoundFetchOutcome ignored;
    auto& met = outcome != nullptr ? *outcome : ignored;
    met = {};
    const bool local = readLocalFile (localPath, limits, bytes, tryMp3);
    if (servedByLocalFile != nullptr)
        *servedByLocalFile = local;
    if (local)
        return true;

    const auto cacheKey = key.isNotEmpty() ? key : url;
    if (cacheKey.isNotEmpty() && cache.lookup (cacheKey, bytes, tryMp3))
        return true;

    if (!isWebSoundAddress (url))
        return false;

    juce::MemoryBlock body;
    if (!download (url, limits, body, met))
        return false;
    const bool hint = !url.endsWithIgnoreCase (".wav");
    cache.insert (cacheKey, body, hint);
    bytes = std::move (body);
    tryMp3 = hint;
    return true;
}
} // namespace deze
