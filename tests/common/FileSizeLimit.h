#pragma once

#include <csignal>
#include <sys/resource.h>

namespace deze::test
{
/** Stands in for a full disk while it lives: the process may not write any file beyond
    `maxBytes` (writes past it fail with EFBIG, and SIGXFSZ is ignored so they do not end
    the process). Restores the previous limit and signal handler afterwards. Test thread
    only; every thread of the process is limited meanwhile. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t maxBytes)
    {
        applied = getrlimit (RLIMIT_FSIZE, &previous) == 0;
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        limited.rlim_cur = maxBytes;
        applied = applied && setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~FileSizeLimit()
    {
        if (applied)
            setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    /** Whether the limit is in force (a test asserts it before relying on it). */
    bool isApplied() const { return applied; }

private:
    rlimit previous{};
    void (*previousHandler) (int) = SIG_DFL;
    bool applied = false;
};
} // namespace deze::test
