#pragma once

namespace deze::sampler::test
{
/** Number of pthread_mutex_lock calls the calling thread has made (through the test binary's
    wrapper of it), or -1 in sanitizer builds, whose runtimes own that function. */
long lockCallsOnThisThread() noexcept;
} // namespace deze::sampler::test
