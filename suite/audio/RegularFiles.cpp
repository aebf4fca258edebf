#include "suite/audio/RegularFiles.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deze
{
bool readRegularFile (const juce::String& path, std::size_t maximumBytes, juce::MemoryBlock& bytes)
{
    if (path.isEmpty())
        return false;

    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;

    struct stat info
    {
    };
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0 &&
              (std::uint64_t) info.st_size <= (std::uint64_t) maximumBytes;
    if (ok)
    {
        const auto expected = (std::size_t) info.st_size;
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
