#include "loops/library/SoundFiles.h"

#include "suite/net/SoundFetch.h"
#include "suite/state/CatalogTransfer.h"
#include "suite/state/SuiteState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace deze::loops
{
namespace
{
// Sound files are seconds to minutes of audio; a file beyond this is not one.
constexpr juce::int64 maximumLocalSoundBytes = juce::int64 (1) << 30;

bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

// Reads a whole file that names a regular file (never a FIFO or a device, which could
// block or never end), up to `maximumBytes`.
bool readRegularFile (const juce::File& file, juce::MemoryBlock& out, juce::int64 maximumBytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info;
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maximumBytes;
    if (ok)
    {
        out.setSize (static_cast<size_t> (info.st_size), false);
        size_t done = 0;
        while (ok && done < out.getSize())
        {
            const auto got = ::read (fd, static_cast<char*> (out.getData()) + done, out.getSize() - done);
            if (got > 0)
                done += static_cast<size_t> (got);
            else
                ok = false;
        }
        out.setSize (done);
    }
    ::close (fd);
    return ok;
}

// The file of the UI folder that a relative source names, or nothing when the source is
// not such a path: an absolute path after "ui/", a ".." segment, or a result outside the
// folder is refused.
std::optional<juce::File> uiFolderFileFor (const juce::String& source, const juce::File& uiFolder)
{
    if (uiFolder.getFullPathName().isEmpty())
        return std::nullopt;

    // An absolute path, or anything with a scheme or drive ("file:", "C:"), is not a path
    // relative to the UI folder.
    if (source.startsWithChar ('/') || source.startsWithChar ('\\') ||
        source.upToFirstOccurrenceOf ("/", false, false).containsChar (':'))
        return std::nullopt;

    auto relative = source;
    if (relative.startsWithIgnoreCase ("ui/"))
        relative = relative.substring (3);
    relative = relative.trimCharactersAtStart ("/\\");

    if (relative.isEmpty() || relative.containsChar (0))
        return std::nullopt;

    juce::StringArray segments;
    segments.addTokens (relative, "/\\", "");
    if (segments.contains (".."))
        return std::nullopt;

    const auto file = uiFolder.getChildFile (relative);
    if (!file.isAChildOf (uiFolder))
        return std::nullopt;
    return file;
}

bool isWebAddress (const juce::String& source)
{
    return source.startsWithIgnoreCase ("http://") || source.startsWithIgnoreCase ("https://");
}

// The host and port of a web address, without any user name or password it carries.
juce::String hostOf (const juce::String& address)
{
    auto authority = address.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);
    if (authority.containsChar ('@'))
        authority = authority.fromLastOccurrenceOf ("@", false, false);
    return authority;
}

void tell (juce::String* failure, const juce::String& why)
{
    if (failure != nullptr)
        *failure = why;
}
} // namespace

//==============================================================================
bool SoundByteCache::lookup (const juce::String& key, juce::MemoryBlock& out, bool& compressed)
{
    std::lock_guard<std::mutex> lock (mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it)
    {
        if (it->key == key && it->bytes.getSize() > minimumSoundFileBytes)
        {
            out = it->bytes;
            compressed = it->compressed;
            entries.splice (entries.end(), entries, it);
            return true;
        }
    }
    return false;
}

void SoundByteCache::insert (const juce::String& key, const juce::MemoryBlock& bytes, bool compressed)
{
    // The copy is made before the lock is taken: only list surgery happens under it.
    Entry entry{key, bytes, compressed};

    std::list<Entry> dropped; // freed after the lock is released
    std::lock_guard<std::mutex> lock (mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it)
    {
        if (it->key == key)
        {
            dropped.splice (dropped.end(), entries, it);
            break;
        }
    }
    if (entries.size() >= capacity)
        dropped.splice (dropped.end(), entries, entries.begin());
    entries.push_back (std::move (entry));
}

void SoundByteCache::forget (const juce::String& key)
{
    std::list<Entry> dropped; // freed after the lock is released
    std::lock_guard<std::mutex> lock (mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->key == key)
        {
            dropped.splice (dropped.end(), entries, it);
            break;
        }
}

juce::StringArray SoundByteCache::keys() const
{
    std::lock_guard<std::mutex> lock (mutex);
    juce::StringArray result;
    for (const auto& entry : entries)
        result.add (entry.key);
    return result;
}

void SoundByteCache::clear()
{
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> lock (mutex);
    dropped.swap (entries);
}

SoundByteCache& SoundByteCache::forModule()
{
    static SoundByteCache cache;
    return cache;
}

//==============================================================================
bool downloadSoundBody (const juce::String& address, const TransferAddressPolicy& policy, int connectionTimeoutMs,
                        juce::int64 maximumBytes, juce::MemoryBlock& out, const std::function<bool()>& stopRequested,
                        juce::String* failure, int transferTimeoutMs)
{
    out.reset();
    if (!isWebAddress (address))
    {
        tell (failure, "it has no web address to fetch it from");
        return false;
    }
    if (!policy.isPermittedAddress (address))
    {
        tell (failure, "its address " + hostOf (address) + " is not the catalog's media host");
        return false;
    }

    // Redirects are followed one at a time inside the transfer, each target checked against
    // the policy. The stop is asked at every network slice, so a caller's owner that goes
    // away ends the download within a fraction of a second.
    const TransferCanceller canceller ([&stopRequested] { return stopRequested && stopRequested(); });
    CatalogTransfer transfer (canceller, policy);
    const auto describe = [&]
    {
        const auto outcome = transfer.outcome();
        return transferFailureText (
            outcome.kind == TransferOutcome::Kind::ok ? TransferOutcome{TransferOutcome::Kind::brokeOff, 200} : outcome,
            address);
    };
    if (!transfer.open (address, connectionTimeoutMs, transferTimeoutMs))
    {
        tell (failure, describe());
        return false;
    }

    bool tooLong = false;
    {
        juce::MemoryOutputStream bytes (out, false);
        juce::HeapBlock<char> buffer (65536);
        for (;;)
        {
            const auto got = transfer.read (buffer.get(), 65536);
            if (got <= 0)
                break;
            if (static_cast<juce::int64> (bytes.getDataSize()) + got > maximumBytes)
            {
                tooLong = true;
                break;
            }
            bytes.write (buffer.get(), static_cast<size_t> (got));
        }
    } // trims `out` to the bytes received

    // A body cut off before the length the server announced, stalled, stopped or ended by a
    // transfer error is a damaged file, not a short sound.
    if (tooLong || transfer.failed())
    {
        out.reset();
        tell (failure, tooLong ? "the file is larger than " + juce::String (maximumBytes >> 20) + " MB" : describe());
        return false;
    }
    return true;
}

bool fetchSoundBytes (const juce::String& key, const juce::String& source, const juce::File& uiFolder,
                      const TransferAddressPolicy& policy, juce::MemoryBlock& out, bool& compressed,
                      SoundByteCache& cache, juce::String* failure, const std::function<bool()>& stopRequested)
{
    compressed = !(source.containsIgnoreCase (".wav") || source.containsIgnoreCase (".flac") ||
                   source.containsIgnoreCase (".aif"));

    if (key.isNotEmpty() && cache.lookup (key, out, compressed))
        return true;

    const bool relativeToUi = source.startsWithIgnoreCase ("assets/") || source.startsWithIgnoreCase ("ui/");
    if (relativeToUi || !isWebAddress (source))
    {
        if (const auto file = uiFolderFileFor (source, uiFolder); file.has_value() && isRegularFile (*file))
        {
            juce::MemoryBlock bytes;
            if (readRegularFile (*file, bytes, maximumLocalSoundBytes) && bytes.getSize() > minimumSoundFileBytes)
            {
                out = std::move (bytes);
                compressed = file->hasFileExtension ("mp3");
                return true;
            }
        }
    }

    // Only web addresses are downloaded: file: and other schemes would read local files.
    if (!isWebAddress (source))
    {
        tell (failure, source.isEmpty() ? "it has no address to fetch it from" : "its address is not a web address");
        return false;
    }

    juce::MemoryBlock bytes;
    if (!downloadSoundBody (source, policy, 12000, maximumLocalSoundBytes, bytes, stopRequested, failure))
        return false;
    if (bytes.getSize() <= minimumSoundFileBytes)
    {
        tell (failure, "the media host " + hostOf (source) + " answered " + juce::String ((int) bytes.getSize()) +
                           " bytes, which is not a sound");
        return false;
    }

    if (key.isNotEmpty())
        cache.insert (key, bytes, compressed);
    out = std::move (bytes);
    return true;
}

//==============================================================================
bool readRegularFileBytes (const juce::File& file, juce::MemoryBlock& out, juce::int64 maximumBytes)
{
    return readRegularFile (file, out, maximumBytes);
}

bool isValidWavFile (const juce::File& file)
{
    if (!isRegularFile (file) || file.getSize() <= 2048)
        return false;

    juce::FileInputStream in (file);
    char header[12];
    return in.openedOk() && in.read (header, 12) == 12 && std::memcmp (header, "RIFF", 4) == 0 &&
           std::memcmp (header + 8, "WAVE", 4) == 0;
}
} // namespace deze::loops
