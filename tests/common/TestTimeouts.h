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
/** How long a test waits for a web view's page to open, reach the plug-in or paint: a bound
    that only ends a run that would otherwise hang (beside a stress of every core a web view
    took more than three minutes to open), never a duration the test asserts. */
inline std::chrono::milliseconds pageOpenWait()
{
    return scaledWait (std::chrono::milliseconds (360000));
}
} // namespace deze::test
