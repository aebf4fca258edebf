#pragma once

#include <pthread.h>

#include <atomic>

namespace deze::test
{
inline std::atomic<int> forksOfThisProcess{0};

inline void noteFork()
{
    ++forksOfThisProcess;
}

/** The fork() calls this process has made since the first call of this function, from any
    thread and any module loaded in it (a plug-in bundle too): glibc runs the pthread_atfork
    handlers for fork(), never for posix_spawn (which starts the child with
    CLONE_VM|CLONE_VFORK). Any thread. */
inline int forkCount()
{
    static const int registered = ::pthread_atfork (noteFork, nullptr, nullptr);
    (void) registered;
    return forksOfThisProcess.load();
}
} // namespace deze::test
