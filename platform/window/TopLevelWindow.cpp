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
