// JUCE's web view (through PageBrowserComponent) opened and closed many times on a private
// Xvfb while host-like threads work: every open must show the page (it calls a native
// function, and its colour reaches the screen), and closing must return even when the
// browser process has died under it.
//
// DEZE_WEBVIEW_OPENS=<n> sets the number of opens of the open/close test. The default, 12,
// keeps the test suite short on a small CI machine; scripts/webview-soak.sh runs 50.
#include "platform/bridge/PageBrowserComponent.h"
#include "tests/common/ProxyEnvironment.h"
#include "tests/common/TempHome.h"
#include "tests/common/TestTimeouts.h"
#include "tests/common/XvfbDisplay.h"
#include "tests/suite/editor/RawHttpEchoServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

using namespace deze::platform;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int pageRed = 0x24, pageGreen = 0xb0, pageBlue = 0x5c;

const char* pageHtml = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>open</title></head>
<body style="margin:0;background:#24b05c;color:#fff;font:28px sans-serif">
<p id="status">open</p>
<script>
  (async function () {
    var open = Number(new URLSearchParams(location.search).get("open"));
    await window.getNativeFunction("pageShown")(open);
    document.getElementById("status").textContent = "shown " + open;
  })();
</script>
</body></html>)";

int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

// Threads that keep working as a host's do while editors open and close: allocating,
// creating strings and identifiers, parsing JSON (each takes locks of the C library or of
// JUCE for a moment), in bursts with short rests so that they leave the processors to the
// browser.
class HostLikeThreads
{
public:
    explicit HostLikeThreads (int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back (
                [this, i]
                {
                    juce::String json = "{\"lane\":" + juce::String (i) + ",\"names\":[\"a\",\"b\",\"c\"]}";
                    while (running.load())
                    {
                        std::vector<std::unique_ptr<char[]>> blocks;
                        for (int k = 0; k < 64; ++k)
                            blocks.emplace_back (new char[(size_t) (32 + 97 * k)]);
                        const auto parsed = juce::JSON::parse (json);
                        const juce::Identifier id ("lane" + juce::String (parsed["lane"].toString()));
                        juce::ignoreUnused (id);
                        std::this_thread::sleep_for (std::chrono::microseconds (200));
                    }
                });
    }

    ~HostLikeThreads()
    {
        running = false;
        for (auto& t : threads)
            t.join();
    }

private:
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
};

// The colour of one screen pixel, read on a connection of our own.
bool pixelIs (Display* display, int x, int y, int red, int green, int blue)
{
    auto* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    const auto pixel = XGetPixel (image, 0, 0);
    XDestroyImage (image);
    const auto near = [] (unsigned long value, int expected) { return std::abs ((int) value - expected) <= 8; };
    return near ((pixel >> 16) & 0xff, red) && near ((pixel >> 8) & 0xff, green) && near (pixel & 0xff, blue);
}

// Live child processes of this process other than its X server: the browser processes.
std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> found;
    const auto self = ::getpid();
    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (dir))
        {
            const auto pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string line;
            if (!std::getline (stat, line))
                continue;
            const auto close = line.rfind (')');
            if (close == std::string::npos)
                continue;
            const auto open = line.find ('(');
            const auto name = line.substr (open + 1, close - open - 1);
            char state = 0;
            int parent = 0;
            if (std::sscanf (line.c_str() + close + 2, "%c %d", &state, &parent) == 2 && parent == self &&
                state != 'Z' && name != "Xvfb")
                found.push_back (pid);
        }
        ::closedir (dir);
    }
    return found;
}

// Threads of this process named `name` (JUCE names the web view's pipe reader "Webview").
int threadsNamed (const std::string& name)
{
    int count = 0;
    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
        {
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline (comm, line) && line == name)
                ++count;
        }
        ::closedir (dir);
    }
    return count;
}

// Ends the process when a close has not returned within the bound: a close that hangs
// would otherwise hold the test until ctest's own time-out, with no word of what hung. The
// bound is for a hang (a write to a dead pipe, a wait for a process that never ends), not a
// figure: beside a stress of every core a close took more than 10 s.
class HangGuard
{
public:
    HangGuard (const char* whatIn, std::chrono::seconds boundIn)
        : what (whatIn)
        , bound (boundIn)
        , watcher (
              [this]
              {
                  std::unique_lock<std::mutex> lock (mutex);
                  if (!done.wait_for (lock, bound, [this] { return finished; }))
                  {
                      std::cerr << "HANG: " << what << " did not return within " << bound.count() << " s" << std::endl;
                      std::_Exit (3);
                  }
              })
    {
    }

    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        done.notify_all();
        watcher.join();
    }

private:
    const char* what;
    std::chrono::seconds bound;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watcher;
};

class WebViewXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& x = deze::test::XvfbDisplay::get();
        ASSERT_TRUE (x.started()) << x.failure;
        XSetErrorHandler (ignoreXErrors);
        display = XOpenDisplay (x.displayName().c_str());
        ASSERT_NE (display, nullptr);
        home = std::make_unique<deze::test::TempHome>();
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    BridgeOptions pageOptions()
    {
        return BridgeOptions{}
            .withResourceProvider (
                [] (const juce::String& path) -> std::optional<Resource>
                {
                    if (path.upToFirstOccurrenceOf ("?", false, false) != "/index.html")
                        return std::nullopt;
                    return Resource{toBytes (juce::String (pageHtml)), "text/html; charset=utf-8"};
                })
            .withNativeFunction ("pageShown",
                                 [this] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                 {
                                     lastShown = (int) args[0];
                                     done (true);
                                 });
    }

    // Opens a browser window at the top left of the screen and sends it to the page.
    std::unique_ptr<PageBrowserComponent> open (int number)
    {
        auto browser = std::make_unique<PageBrowserComponent> (pageOptions());
        browser->setBounds (0, 0, 400, 300);
        browser->addToDesktop (0);
        browser->setVisible (true);
        browser->goToURL (browser->getResourceProviderRoot() + "index.html?open=" + juce::String (number));
        return browser;
    }

    // Runs the message loop until `condition` holds or `limit` passes.
    template <typename Condition> static bool pumpUntil (Condition condition, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (!condition())
        {
            if (Clock::now() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }

    bool pageOnScreen() { return pixelIs (display, 200, 150, pageRed, pageGreen, pageBlue); }

    Display* display = nullptr;
    std::unique_ptr<deze::test::TempHome> home;
    std::atomic<int> lastShown{0};
};

void writeScreenshot (const std::string& displayName, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    const auto command =
        "xwd -root -silent -display " + displayName + " | convert xwd:- '" + file.getFullPathName().toStdString() + "'";
    EXPECT_EQ (std::system (command.c_str()), 0) << "screenshot needs xwd (x11-apps) and convert (imagemagick)";
    EXPECT_TRUE (file.existsAsFile());
}
} // namespace

TEST_F (WebViewXvfb, EveryOpenShowsThePageAndEveryCloseReturns)
{
    int opens = 12;
    if (const char* text = std::getenv ("DEZE_WEBVIEW_OPENS"))
        opens = std::max (1, std::atoi (text));

    HostLikeThreads hostThreads (3);
    int notReported = 0, notPainted = 0;
    double slowestOpenMs = 0.0, slowestCloseMs = 0.0;
    const auto started = Clock::now();
    for (int n = 1; n <= opens; ++n)
    {
        const auto openStart = Clock::now();
        auto browser = open (n);
        // Waits for the page as long as a host would: beside a stress of every core an open
        // has taken a minute.
        const bool reported = pumpUntil ([&] { return lastShown.load() == n; }, deze::test::pageOpenWait());
        const bool painted = reported && pumpUntil ([&] { return pageOnScreen(); }, deze::test::pageOpenWait());
        slowestOpenMs =
            std::max (slowestOpenMs, std::chrono::duration<double, std::milli> (Clock::now() - openStart).count());
        notReported += reported ? 0 : 1;
        notPainted += painted ? 0 : 1;
        if (!reported || !painted)
            std::cout << "open " << n << ": " << (reported ? "painted nothing" : "the page never reported")
                      << std::endl;
        if (n == opens)
            writeScreenshot (deze::test::XvfbDisplay::get().displayName(),
                             juce::File (DEZE_BINARY_DIR).getChildFile ("test-artifacts/webview-open-close.png"));

        const auto closeStart = Clock::now();
        {
            HangGuard guard ("closing the web view", std::chrono::seconds (90));
            browser.reset();
        }
        slowestCloseMs =
            std::max (slowestCloseMs, std::chrono::duration<double, std::milli> (Clock::now() - closeStart).count());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    const auto seconds = std::chrono::duration<double> (Clock::now() - started).count();
    std::cout << opens << " opens in " << seconds << " s: " << notReported << " never reported, " << notPainted
              << " not painted; slowest open " << slowestOpenMs << " ms, slowest close " << slowestCloseMs << " ms"
              << std::endl;
    EXPECT_EQ (notReported, 0);
    EXPECT_EQ (notPainted, 0);
    EXPECT_EQ (threadsNamed ("Webview"), 0) << "every closed web view's pipe reader has ended";
}

TEST_F (WebViewXvfb, ClosingAfterTheBrowserProcessDiedReturnsAtOnce)
{
    // Writing to the pipe of a dead browser process must not end this process (a host may
    // leave SIGPIPE at its default action).
    std::signal (SIGPIPE, SIG_DFL);
    for (int round = 1; round <= 2; ++round)
    {
        auto browser = open (round);
        ASSERT_TRUE (pumpUntil ([&] { return lastShown.load() == round; }, deze::test::pageOpenWait()));

        const auto children = childProcesses();
        ASSERT_EQ (children.size(), 1u) << "one browser process per web view";
        const auto killed = children[0];
        ASSERT_EQ (::kill (killed, SIGKILL), 0);

        // The pipe reader sees the hang-up, the component hears of it and replaces its view:
        // the dead process is reaped and a new one shows the page. Starting a browser process
        // took over 10 s on a machine loaded by a stress of every core, so the wait is long;
        // it bounds a hang, it does not time the replacement.
        EXPECT_TRUE (pumpUntil (
            [killed]
            {
                const auto now = childProcesses();
                return now.size() == 1 && now[0] != killed;
            },
            deze::test::pageOpenWait()))
            << "a new browser process replaces the dead one";

        // In the second round the page is sent somewhere first: commands to a dead process
        // are dropped.
        if (round == 2)
            browser->goToURL (browser->getResourceProviderRoot() + "index.html?open=99");

        const auto closeStart = Clock::now();
        {
            HangGuard guard ("closing the web view after its browser process died", std::chrono::seconds (90));
            browser.reset();
        }
        const auto closeMs = std::chrono::duration<double, std::milli> (Clock::now() - closeStart).count();
        std::cout << "close after the browser process died: " << closeMs << " ms" << std::endl;
        EXPECT_TRUE (childProcesses().empty()) << "the dead browser process was reaped";
    }
}

// The host's environment names a proxy (common on company desktops): the web view still
// shows its page from the plug-in's server on 127.0.0.1, and the proxy, a recording server
// here, receives nothing of it (neither the page's address with its secret nor a call).
TEST_F (WebViewXvfb, APageIsShownDirectlyWhenTheEnvironmentNamesAProxy)
{
    deze::test::RawHttpEchoServer proxy;
    bool reported = false, painted = false;
    {
        const deze::test::ProxyEnvironment environment (proxy.url ("").toStdString());
        auto browser = open (7);
        reported = pumpUntil ([&] { return lastShown.load() == 7; }, deze::test::pageOpenWait());
        painted = reported && pumpUntil ([&] { return pageOnScreen(); }, deze::test::pageOpenWait());
    }

    EXPECT_TRUE (reported) << "the page called its native function";
    EXPECT_TRUE (painted);
    const auto received = proxy.requests();
    EXPECT_TRUE (received.empty()) << received.size() << " requests reached the proxy, the first for "
                                   << (received.empty() ? std::string() : received.front().target);
}
