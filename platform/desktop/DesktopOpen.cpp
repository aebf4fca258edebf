#include "platform/desktop/DesktopOpen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace deze::platform
{
namespace
{
// The executable `name` in the first folder of PATH that holds one; empty when none does.
std::string findOnPath (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ":", "");
    for (const auto& folder : folders)
    {
        if (!folder.startsWithChar ('/'))
            continue; // a relative entry would depend on the host's working folder
        const auto candidate = folder.trimCharactersAtEnd ("/").toStdString() + "/" + name;
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Starts the program at `executable` with `arguments` (the first is its name) in a
// grandchild: the child forks it and exits at once, so the opener is adopted by init
// (nothing of ours has to wait for it) and never becomes a zombie of the host. Everything
// is prepared before the fork; between fork and exec only async-signal-safe calls are made.
bool spawnDetached (const std::string& executable, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        ::setsid();
        const pid_t opener = ::fork();
        if (opener == 0)
        {
            const int devNull = ::open ("/dev/null", O_RDWR);
            if (devNull >= 0)
            {
                ::dup2 (devNull, STDIN_FILENO);
                if (devNull > STDERR_FILENO)
                    ::close (devNull);
            }
            ::close_range (3, ~0U, 0); // none of the host's files, sockets or pipes
            ::execv (executable.c_str(), argv.data());
            ::_exit (127);
        }
        ::_exit (opener > 0 ? 0 : 1);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace

bool openWithDesktop (const juce::File& target)
{
    const auto path = target.getFullPathName();
    // An absolute path always begins with "/", so xdg-open never takes it for an option.
    if (!path.startsWithChar ('/'))
        return false;
    const auto opener = findOnPath ("xdg-open");
    return !opener.empty() && spawnDetached (opener, {"xdg-open", path.toStdString()});
}

bool revealInFileManager (const juce::File& target)
{
    return openWithDesktop (target.isDirectory() ? target : target.getParentDirectory());
}

bool openWebAddressWithDesktop (const juce::String& address)
{
    const auto lower = address.toLowerCase();
    if (!lower.startsWith ("http://") && !lower.startsWith ("https://"))
        return false;
    for (auto c : address)
        if (c <= 0x20 || c == 0x7f)
            return false;
    const auto opener = findOnPath ("xdg-open");
    return !opener.empty() && spawnDetached (opener, {"xdg-open", address.toStdString()});
}
} // namespace deze::platform
