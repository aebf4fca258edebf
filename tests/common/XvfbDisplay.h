#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace deze::test
{
/** A private X server (Xvfb) for the tests of this process, started on first use and
    ended with the process (it also dies with the test if that crashes). DISPLAY is set to
    it before anything opens a display.
*/
class XvfbDisplay
{
public:
    static XvfbDisplay& get()
    {
        static XvfbDisplay display;
        return display;
    }

    bool started() const { return !name.empty(); }
    const std::string& displayName() const { return name; }
    std::string failure;

private:
    XvfbDisplay()
    {
        int fds[2];
        if (::pipe (fds) != 0)
        {
            failure = "pipe failed";
            return;
        }
        pid = ::fork();
        if (pid == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            ::setpgid (0, 0); // its own process group
            ::close (fds[0]);
            const auto fd = std::to_string (fds[1]);
            ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                      "-noreset", (char*) nullptr);
            ::_exit (127);
        }
        ::close (fds[1]);
        if (pid < 0)
        {
            failure = "fork failed";
            return;
        }
        std::string number;
        for (;;)
        {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll (&p, 1, 15000) <= 0)
                break;
            char c = 0;
            if (::read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close (fds[0]);
        if (number.empty())
        {
            failure = "Xvfb did not report a display (is the xvfb package installed?)";
            return;
        }
        name = ":" + number;
        ::setenv ("DISPLAY", name.c_str(), 1);
    }

    ~XvfbDisplay()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t pid = -1;
    std::string name;
};
} // namespace deze::test
