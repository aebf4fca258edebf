/*
 * Shows a hosted plug-in's editor in a desktop window and finds this process's children by
 * scanning /proc. The window object owns the editor from construction to close, and its wait for
 * the browser process alternates between that scan and short runs of the message loop.
 */
#include "tools/testhost/HostedEditor.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace deze::host
{
namespace
{
// Xlib disregards the returned value; returning at all is what keeps the process alive.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrors()
{
    XSetErrorHandler (ignoreXError);
}

std::vector<int> childProcesses (const char* namePrefix)
{
    std::vector<int> found;
    const std::string prefix (namePrefix);
    const auto self = (int) ::getpid();
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (!name.containsOnly ("0123456789"))
            continue;
        std::ifstream in ("/proc/" + name.toStdString() + "/stat");
        // If the process ended after the listing, the text is empty and the parenthesis search
        // below skips it.
        std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto open = text.find ('('), close = text.rfind (')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
            continue;
        const auto comm = text.substr (open + 1, close - open - 1);
        // `close + 2` is the state letter, and the parent id follows the next space: in "12 (a b)
        // S 7", `close` is 7, the space is at 10 and atoi reads "7" from 11.
        const auto parent = std::atoi (text.c_str() + text.find (' ', close + 2) + 1);
        if (parent == self && comm.rfind (prefix, 0) == 0)
            found.push_back (name.getIntValue());
    }
    return found;
}

HostedEditorWindow::HostedEditorWindow (juce::AudioPluginInstance& plugin)
    : editor (plugin.createEditorIfNeeded())
{
    if (editor != nullptr)
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }
}

void HostedEditorWindow::close()
{
    // The editor's destructor tells the plug-in (editorBeingDeleted), which removes its view.
    if (editor != nullptr)
        editor->setVisible (false);
    // Leaves the pointer null, so the destructor's own call to close does nothing more.
    editor.reset();
}

bool HostedEditorWindow::waitForBrowserProcess (int limitMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (childProcesses (browserProcessName).empty())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // The loop must keep running here, since work posted to the message thread would otherwise
        // stall during the wait.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace deze::host
