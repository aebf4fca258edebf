// The error trap around our own X requests sets the process's one X error handler for its
// span. A handler another thread installs meanwhile (JUCE installs its own when it first opens
// its display) must stay once the trap ends: putting back the one from before the trap would
// leave Xlib's default handler, which ends the process at the next X error.

#include "platform/window/X11Connection.h"
#include "tests/common/XvfbDisplay.h"

#include <gtest/gtest.h>

using deze::platform::X11Connection;

namespace
{
int firstHandler (Display*, XErrorEvent*)
{
    return 0;
}
int installedMeanwhile (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

TEST (X11ErrorTrap, AHandlerInstalledWhileATrapIsSetStaysAfterIt)
{
    auto& x = deze::test::XvfbDisplay::get();
    ASSERT_TRUE (x.started()) << x.failure;
    auto& connection = X11Connection::shared();
    ASSERT_NE (connection.display(), nullptr);

    XSetErrorHandler (firstHandler);
    {
        X11Connection::ErrorTrap trap (connection.display());
        XSetErrorHandler (installedMeanwhile);
    }
    EXPECT_EQ (XSetErrorHandler (firstHandler), &installedMeanwhile);

    // Without anything installed meanwhile, the trap puts back the handler it found.
    {
        X11Connection::ErrorTrap trap (connection.display());
    }
    EXPECT_EQ (XSetErrorHandler (nullptr), &firstHandler);
}
