#include "tests/sampler/engine/LockCallCounter.h"

// Wraps pthread_mutex_lock for this test binary so that tests can count the lock calls a
// code path makes (std::mutex and juce::CriticalSection both end there). Sanitizer runtimes
// intercept the same function, so those builds leave it alone and report -1.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)

long deze::sampler::test::lockCallsOnThisThread() noexcept
{
    return -1;
}

#else

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local long lockCalls = 0;
using LockFunction = int (*) (pthread_mutex_t*);
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static const auto next = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    ++lockCalls;
    return next (mutex);
}

long deze::sampler::test::lockCallsOnThisThread() noexcept
{
    return lockCalls;
}

#endif
