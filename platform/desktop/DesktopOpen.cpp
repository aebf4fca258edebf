#include "platform/desktop/DesktopOpen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace deze::platform
{
namespace
{
// Starts `argv` (searched on PATH) in a grandchild: the child forks it and exits at once, so
// the opener is adopted by init (nothing of ours has to wait for it) and never becomes a
// zombie of the host. Between fork and exec only async-signal-safe calls are made.
bool spawnDetached (const std::vector<std::string>& arguments)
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
            ::execvp (argv[0], argv.data());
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
    return spawnDetached ({"xdg-open", path.toStdString()});
}

bool revealInFileManager (const juce::File& target)
{
    return openWithDesktop (target.isDirectory() ? target : target.getParentDirectory());
}
} // namespace deze::platform
