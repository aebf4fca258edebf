#include "platform/desktop/DesktopOpen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// util-linux's setsid, at its fixed place (never looked up on PATH: it starts the opener).
std::string findSetsid()
{
    for (const auto* candidate : {"/usr/bin/setsid", "/bin/setsid"})
        if (::access (candidate, X_OK) == 0)
            return candidate;
    return {};
}

// Starts the program at `executable` with `arguments` (the first is its name) detached from
// the host: through util-linux's `setsid --fork`, which starts it in a session of its own
// and exits at once, so the opener is adopted by init (nothing of ours has to wait for it)
// and never becomes a zombie of the host. Our child is started with posix_spawn (glibc
// starts it with CLONE_VM|CLONE_VFORK): the host's address space is never copied, so its
// audio thread takes no copy-on-write faults, and only the calling thread waits for the
// exec. The child's input is /dev/null and it keeps none of our descriptors.
bool spawnDetached (const std::string& executable, const std::vector<std::string>& arguments)
{
    const auto setsid = findSetsid();
    if (setsid.empty())
        return false;

    std::vector<std::string> command{"setsid", "--fork", executable};
    command.insert (command.end(), arguments.begin() + 1, arguments.end());
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3); // none of the host's files, sockets or pipes

    // Default signal actions and no blocked signals, whatever the host set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const auto error = ::posix_spawn (&child, setsid.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    if (error != 0)
        return false;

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
