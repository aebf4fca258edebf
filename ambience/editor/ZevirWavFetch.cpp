#include "ambience/editor/ZevirWavFetch.h"

#include "suite/audio/RegularFiles.h"
#include "suite/net/SoundFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace deze::ambience
{
namespace
{
constexpr int connectionTimeoutMs = 25000;
constexpr int writeBufferBytes = 16384;
constexpr juce::int64 largestRefusedBodyBytes = 512; // a body of this size or less is no sound

// The targets being fetched in this module: a second fetch of one of them waits for the
// first, so no two writers ever share its part file.
class TargetsInFlight
{
public:
    class Claim
    {
    public:
        Claim (TargetsInFlight& owner, std::string path)
            : owner (owner)
            , path (std::move (path))
        {
            std::unique_lock<std::mutex> lock (owner.mutex);
            owner.released.wait (lock, [this] { return this->owner.paths.count (this->path) == 0; });
            owner.paths.insert (this->path);
        }

        ~Claim()
        {
            {
                const std::lock_guard<std::mutex> lock (owner.mutex);
                owner.paths.erase (path);
            }
            owner.released.notify_all();
        }

        Claim (const Claim&) = delete;
        Claim& operator= (const Claim&) = delete;

    private:
        TargetsInFlight& owner;
        const std::string path;
    };

    static TargetsInFlight& forModule()
    {
        static TargetsInFlight targets;
        return targets;
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> paths;
};

// Removes a file or link at `path` (never a folder).
void removeLeftover (const std::string& path)
{
    struct stat info;
    if (::lstat (path.c_str(), &info) == 0 && (S_ISREG (info.st_mode) || S_ISLNK (info.st_mode)))
        ::unlink (path.c_str());
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}

// Makes a rename inside `folder` survive a power loss.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::close (fd);
}

// Streams the body of an open transfer into a new file at `partPath`; true only for a
// complete body of more than 512 bytes within the cap, written and flushed whole.
void tell (juce::String* failure, const juce::String& text)
{
    if (failure != nullptr)
        *failure = text;
}

constexpr auto notWrittenText = "the file could not be written into the samples folder";

bool streamInto (CatalogTransfer& transfer, const std::string& partPath, const juce::String& address,
                 juce::String* failure)
{
    removeLeftover (partPath);
    const int fd = ::open (partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        tell (failure, notWrittenText);
        return false;
    }

    std::vector<char> buffer (writeBufferBytes);
    size_t held = 0;
    juce::int64 total = 0;
    bool ok = true, tooLarge = false;
    for (;;)
    {
        const int n = transfer.read (buffer.data() + held, (int) (buffer.size() - held));
        if (n <= 0)
            break;
        held += (size_t) n;
        total += n;
        if (total > (juce::int64) maximumSoundFileBytes)
        {
            ok = false;
            tooLarge = true;
            break;
        }
        if (held == buffer.size())
        {
            ok = writeAll (fd, buffer.data(), held);
            held = 0;
            if (!ok)
                break;
        }
    }
    ok = ok && writeAll (fd, buffer.data(), held) && ::fsync (fd) == 0;
    ok = ::close (fd) == 0 && ok;

    // A cut, stalled or cancelled body (curl reports a body shorter than its announced
    // length), an error status or a short answer is not the sound.
    if (tooLarge)
        tell (failure, tooLargeText ((juce::int64) maximumSoundFileBytes));
    else if (transfer.failed())
    {
        const auto outcome = transfer.outcome();
        tell (failure, transferFailureText (outcome.kind == TransferOutcome::Kind::ok
                                                ? TransferOutcome{TransferOutcome::Kind::brokeOff, 200}
                                                : outcome,
                                            address));
    }
    else if (total <= largestRefusedBodyBytes)
        tell (failure, notASoundText (address, total));
    else if (!ok)
        tell (failure, notWrittenText);
    return ok && !transfer.failed() && total > largestRefusedBodyBytes;
}
} // namespace

juce::String sceneFolderName (const juce::String& sceneName)
{
    const auto name = juce::File::createLegalFileName (sceneName.trim());
    return name.isEmpty() || name.containsOnly (".") ? juce::String ("Saved_Scene") : name;
}

juce::String pageSoundIdText (const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = value;
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15)
            return juce::String ((juce::int64) d);
    }
    return value.toString();
}

juce::File childFileOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

bool fetchWavOntoTarget (const juce::File& target, const juce::String& address, const TransferCanceller& canceller,
                         const TransferAddressPolicy& hostRule, juce::String* failure)
{
    if (!isWebSoundAddress (address) || !hostRule.isPermittedAddress (address) || target.getFullPathName().isEmpty())
    {
        tell (failure, address.isEmpty() ? juce::String ("it has no address to download it from")
                       : isWebSoundAddress (address)
                           ? transferFailureText ({TransferOutcome::Kind::refusedAddress, 0}, address)
                           : juce::String ("its address is not a web address"));
        return false;
    }

    const auto targetPath = target.getFullPathName().toStdString();
    const TargetsInFlight::Claim claim (TargetsInFlight::forModule(), targetPath);

    const TransferAddressPolicy policy{[hostRule] (const juce::String& a)
                                       { return isWebSoundAddress (a) && hostRule.isPermittedAddress (a); },
                                       [hostRule] (const juce::String& from, const juce::String& to)
                                       { return isWebSoundAddress (to) && hostRule.isPermittedRedirect (from, to); }};
    CatalogTransfer transfer (canceller, policy);
    if (!transfer.open (address, connectionTimeoutMs, SoundFetchLimits::soundTransferTimeoutMs))
    {
        tell (failure, transferFailureText (transfer.outcome(), address));
        return false;
    }

    const auto partPath = targetPath + ".part";
    // rename replaces the target in one step: it is the old file or the new one, never half
    // written; it fails on a folder, which stays.
    const bool streamed = streamInto (transfer, partPath, address, failure);
    const bool replaced = streamed && std::rename (partPath.c_str(), targetPath.c_str()) == 0;
    if (streamed && !replaced)
        tell (failure, notWrittenText);
    if (!replaced)
        removeLeftover (partPath);
    else
        syncFolder (target.getParentDirectory());
    return replaced;
}
} // namespace deze::ambience
