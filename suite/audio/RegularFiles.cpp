#include "suite/audio/RegularFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deze
{
namespace
{
// O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it. -1 for
// anything but a regular file of at most `maximumBytes`.
int openRegular (const juce::String& path, std::size_t maximumBytes, std::uint64_t& size)
{
    if (path.isEmpty())
        return -1;
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info
    {
    };
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0 &&
        (std::uint64_t) info.st_size <= (std::uint64_t) maximumBytes)
    {
        size = (std::uint64_t) info.st_size;
        return fd;
    }
    ::close (fd);
    return -1;
}

class RegularFileStream final : public juce::InputStream
{
public:
    RegularFileStream (int descriptor, juce::int64 length)
        : fd (descriptor)
        , total (length)
    {
    }
    ~RegularFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, total, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        if (destination == nullptr || maxBytes <= 0)
            return 0;
        int done = 0;
        while (done < maxBytes && position < total)
        {
            const auto want = (std::size_t) std::min<juce::int64> (maxBytes - done, total - position);
            const auto got = ::pread (fd, static_cast<char*> (destination) + done, want, (off_t) position);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // the file shrank: it ends here
            done += (int) got;
            position += got;
        }
        return done;
    }

private:
    const int fd;
    const juce::int64 total;
    juce::int64 position = 0;
};
} // namespace

std::unique_ptr<juce::InputStream> openRegularFile (const juce::String& path, std::size_t maximumBytes)
{
    std::uint64_t size = 0;
    const int fd = openRegular (path, maximumBytes, size);
    if (fd < 0)
        return nullptr;
    return std::make_unique<RegularFileStream> (fd, (juce::int64) size);
}

bool readRegularFile (const juce::String& path, std::size_t maximumBytes, juce::MemoryBlock& bytes)
{
    std::uint64_t size = 0;
    const int fd = openRegular (path, maximumBytes, size);
    if (fd < 0)
        return false;

    bool ok = true;
    {
        const auto expected = (std::size_t) size;
        juce::MemoryBlock block;
        try
        {
            block.setSize (expected, false);
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
        }

        std::size_t done = 0;
        while (ok && done < expected)
        {
            const auto got = ::read (fd, static_cast<char*> (block.getData()) + done, expected - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // the file shrank: keep what was there
            done += (std::size_t) got;
        }
        if (ok)
        {
            block.setSize (done, false);
            bytes = std::move (block);
        }
    }
    ::close (fd);
    return ok;
}

juce::int64 fileModificationTime (const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return static_cast<juce::int64> (info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}
} // namespace deze
