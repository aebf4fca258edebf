#include "suite/state/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace deze
{
ScopedFileLock::ScopedFileLock (const juce::File& lockFile, int timeoutMs)
{
    if (lockFile.getFullPathName().isEmpty())
        return;

    lockFile.getParentDirectory().createDirectory();
    fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            locked = true;
            return;
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
            return;
        juce::Thread::sleep (5);
    }
}

ScopedFileLock::~ScopedFileLock()
{
    if (fd >= 0)
    {
        if (locked)
            ::flock (fd, LOCK_UN);
        ::close (fd);
    }
}
} // namespace deze
