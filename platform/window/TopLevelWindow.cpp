/*
 * Reads the position, size and iconified state of native windows over the shared X11Connection.
 * Each public function gives its empty or false answer early without a display or handle, then
 * sets an ErrorTrap, and a trapped error overrides whatever was read. rectOf measures for both
 * rectangle functions and relies on the caller's trap.
 */
#include "platform/window/TopLevelWindow.h"

#include "platform/window/X11Connection.h"

namespace deze::platform
{
namespace
{
std::optional<juce::Rectangle<int>> rectOf (Display* display, ::Window w)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display, w, &attributes) == 0)
        return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to the root instead: borderless, at (10, 30) in a parent at (100, 200), it yields
    // (110, 230).
    if (!XTranslateCoordinates (display, w, attributes.root, 0, 0, &x, &y, &child))
        return std::nullopt;
    return juce::Rectangle<int> (x, y, attributes.width, attributes.height);
}
} // namespace

std::optional<juce::Rectangle<int>> topLevelWindowRect (void* nativeHandle)
{
    auto& x = X11Connection::shared();
    if (x.display() == nullptr || nativeHandle == nullptr)
        return std::nullopt;
    X11Connection::ErrorTrap trap (x.display());
    const auto top = x.rootAncestor ((::Window) reinterpret_cast<uintptr_t> (nativeHandle));
    auto r = top != 0 ? rectOf (x.display(), top) : std::nullopt;
    return trap.failed() ? std::nullopt : r;
}

bool windowIsMinimised (void* nativeHandle)
{
    auto& x = X11Connection::shared();
    if (x.display() == nullptr || nativeHandle == nullptr)
        return false;
    const auto state = x.wmStateAtom();
    if (state == 0)
        return false;
    X11Connection::ErrorTrap trap (x.display());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const auto w = (::Window) reinterpret_cast<uintptr_t> (nativeHandle);
    const bool read =
        XGetWindowProperty (x.display(), w, state, 0, 2, 0, state, &type, &format, &count, &after, &data) == 0;
    // Xlib returns format 32 data as an array of long, even where long has 64 bits, so the state
    // is read through long*.
    const bool iconic =
        read && data != nullptr && format == 32 && count >= 1 && reinterpret_cast<long*> (data)[0] == IconicState;
    if (data != nullptr)
        XFree (data);
    return !trap.failed() && iconic;
}

std::optional<juce::Rectangle<int>> windowScreenRect (void* nativeHandle)
{
    auto& x = X11Connection::shared();
    if (x.display() == nullptr || nativeHandle == nullptr)
        return std::nullopt;
    X11Connection::ErrorTrap trap (x.display());
    auto r = rectOf (x.display(), (::Window) reinterpret_cast<uintptr_t> (nativeHandle));
    return trap.failed() ? std::nullopt : r;
}
} // namespace deze::platform
