#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** An advisory lock on a lock file (flock), held for the lifetime of the object. Used around
    read-merge-write cycles of files that several plug-ins and hosts share, so concurrent
    writers never lose each other's changes. Blocks the calling thread for at most
    `timeoutMs`; when the lock cannot be had by then, `isLocked` is false and the caller goes
    on without it rather than hang.
*/
class ScopedFileLock
{
public:
    explicit ScopedFileLock (const juce::File& lockFile, int timeoutMs = 2000);
    ~ScopedFileLock();

    ScopedFileLock (const ScopedFileLock&) = delete;
    ScopedFileLock& operator= (const ScopedFileLock&) = delete;

    bool isLocked() const noexcept { return locked; }

    /** False when the lock file itself could not be opened (no folder, no permission). */
    bool isOpen() const noexcept { return fd >= 0; }

private:
    int fd = -1;
    bool locked = false;
};
} // namespace deze
