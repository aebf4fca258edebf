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
        // Display numbers from 64 up, never :0: JUCE falls back to ":0.0" when DISPLAY is
        // empty, so a plug-in loaded by a test running beside this one would otherwise attach
        // to this server and die with it.
        const int first = 64 + (int) (::getpid() % 128);
        for (int attempt = 0; attempt < 32 && name.empty(); ++attempt)
            if (!start (first + attempt))
                break;
        if (name.empty() && failure.empty())
            failure = "Xvfb did not report a display (is the xvfb package installed?)";
        if (!name.empty())
            ::setenv ("DISPLAY", name.c_str(), 1);
    }

    // Starts Xvfb on display `number`; false when nothing more should be tried.
    bool start (int number)
    {
        int fds[2];
        if (::pipe (fds) != 0)
        {
            failure = "pipe failed";
            return false;
        }
        pid = ::fork();
        if (pid == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            ::setpgid (0, 0); // its own process group
            ::close (fds[0]);
            const auto fd = std::to_string (fds[1]);
            const auto display = ":" + std::to_string (number);
            ::execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                      "-nolisten", "tcp", "-noreset", (char*) nullptr);
            ::_exit (127);
        }
        ::close (fds[1]);
        if (pid < 0)
        {
            failure = "fork failed";
            return false;
        }
        std::string reported;
        for (;;)
        {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll (&p, 1, 15000) <= 0)
                break;
            char c = 0;
            if (::read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            reported += c;
        }
        ::close (fds[0]);
        if (!reported.empty())
        {
            name = ":" + reported;
            return true;
        }
        // That number is taken (or Xvfb is missing): reap it and try the next one.
        int status = 0;
        ::kill (pid, SIGTERM);
        ::waitpid (pid, &status, 0);
        pid = -1;
        if (WIFEXITED (status) && WEXITSTATUS (status) == 127)
        {
            failure = "Xvfb could not be started (is the xvfb package installed?)";
            return false;
        }
        return true;
    }

    ~XvfbDisplay()
    {
        // A child forked from this process without exec runs these destructors too when it
        // exits: only the process that started the server ends it.
        if (pid > 0 && ::getpid() == owner)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t pid = -1;
    pid_t owner = ::getpid();
    std::string name;
};
} // namespace deze::test
