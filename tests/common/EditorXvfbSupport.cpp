#include "tests/common/EditorXvfbSupport.h"

#include "suite/editor/UiFolderSearch.h"
#include "suite/state/SuiteState.h"

#include <X11/Xlib.h>

namespace deze::test
{
namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void EditorXvfbEnvironment::SetUp()
{
    const juce::File checkout (DEZE_SOURCE_DIR);
    setNamedPageFolders (
        {page.empty() ? juce::File() : checkout.getChildFile (page), checkout.getChildFile ("suite/ui")});
    XvfbDisplay::get();
    XSetErrorHandler (ignoreXErrors);
    home = std::make_unique<TempHome>();
    const auto folder = SuiteState::instance().getMakerFolder();
    folder.createDirectory();
    for (const auto& [name, text] : files)
        folder.getChildFile (name).replaceWithText (text);
}

QuietPage::QuietPage()
    : before (namedPageFolders())
{
    folder().createDirectory();
    folder().getChildFile ("index.html").replaceWithText ("<!doctype html><title>quiet</title>");
    setNamedPageFolders ({folder(), before.kit});
}

QuietPage::~QuietPage()
{
    setNamedPageFolders (before);
    folder().deleteRecursively();
}

int OwnEventConnection::Window::count (const juce::String& eventId) const
{
    int n = 0;
    for (const auto& message : messages)
        n += message["eventId"].toString() == eventId ? 1 : 0;
    return n;
}

juce::String OwnEventConnection::Window::eventIds() const
{
    juce::StringArray ids;
    for (const auto& message : messages)
        ids.add (message["eventId"].toString());
    return ids.joinIntoString (",") + " (other connections opened: " + juce::String ((int) othersOpened) + ")";
}

OwnEventConnection::OwnEventConnection (platform::EventStream& s)
    : stream (s)
    , previousStart (s.getSubscriptionCount() + 1)
    , subscriber (s.subscribe())
{
}

OwnEventConnection::~OwnEventConnection()
{
    stream.unsubscribe (subscriber);
}

void OwnEventConnection::read (Window& window)
{
    while (auto message = subscriber->next (std::chrono::milliseconds (0)))
        window.messages.add (juce::JSON::parse (juce::String (*message)));
}

OwnEventConnection::Window OwnEventConnection::within (int ms)
{
    Window window;
    const auto start = stream.getSubscriptionCount();
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < until)
    {
        pump (10);
        read (window);
    }
    window.othersOpened = stream.getSubscriptionCount() - previousStart;
    previousStart = start;
    return window;
}

OwnEventConnection::Window OwnEventConnection::firstEvents (int boundMs, int thenMs)
{
    Window window;
    const auto start = previousStart;
    for (int waited = 0; waited < boundMs && window.messages.isEmpty(); waited += 100)
        window.messages.addArray (within (100).messages);
    window.messages.addArray (within (thenMs).messages);
    window.othersOpened = stream.getSubscriptionCount() - start;
    return window;
}

OwnEventConnection::Window OwnEventConnection::quietWindow (int ms, int boundMs)
{
    auto window = within (ms);
    for (int waited = ms; waited < boundMs && window.othersOpened > 0; waited += ms)
        window = within (ms);
    return window;
}
} // namespace deze::test
