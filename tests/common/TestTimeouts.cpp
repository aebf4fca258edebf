/*
 * Compiles the build's wait factor into one function; without the macro, compilation stops.
 */
#include "tests/common/TestTimeouts.h"

#ifndef DEZE_TEST_WAIT_SCALE
#error "DEZE_TEST_WAIT_SCALE comes from the build (tests/CMakeLists.txt)"
#endif

namespace deze::test
{
int testWaitScale()
{
    return DEZE_TEST_WAIT_SCALE;
}
} // namespace deze::test
