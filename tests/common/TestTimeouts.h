#pragma once

#include <chrono>

namespace deze::test
{
/** How many times longer a test waits in this build than in a normal one: 1 in a normal
    build, more in a sanitizer build, whose instrumented code runs several times slower
    (ThreadSanitizer up to ten times, more on a loaded machine). The figure comes from the
    build (DEZE_TEST_WAIT_SCALE in cmake/DezeTargets.cmake). It only stretches how long a
    test is willing to wait for another thread, a server or a child process: nothing the
    product does is timed differently.
*/
int testWaitScale();

/** A wait of `normal` in a normal build, stretched by testWaitScale() in a sanitizer build. */
template <typename Rep, typename Period>
std::chrono::duration<Rep, Period> scaledWait (std::chrono::duration<Rep, Period> normal)
{
    return normal * testWaitScale();
}
} // namespace deze::test
