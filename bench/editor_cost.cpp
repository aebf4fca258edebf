// What an open editor of "Deze Loops" costs while the host's transport plays: the editor in a
// window of its own on a private X server (Xvfb), its processor rendering blocks in real time
// on a thread of its own under a playing 120 BPM host, as a host's audio thread would.
//
// playing/<scene>: after the page is usable and 2 s have passed, for a 10 s window:
//   webview_cpu       the web view's browser process and every process it started (WebKit's
//                     web and network processes), as a share of one core (utime + stime
//                     from /proc)
//   xserver_cpu       the X server's share of one core over the same window (the software
//                     rendered page reaches the screen through it)
//   x_errors_per_s    X errors this process received (its own handler's count plus the
//                     errors the window-reading connection trapped)
//   pushes_per_s, push_bytes_per_s   events sent to the page, and their size
// Scenes: "static" (transport playing, the lanes loaded and stopped: nothing on the page
// moves) and "lanes" (four lanes playing: positions and meters move).
//
// open/<page>: the time from creating the editor (or a bare web view) to a usable page,
// the median of 3 openings each. "loops" is usable once its page has asked for the engine's
// state (after its saved state was read and its event connection opened); "bare" is a
// PageBrowserComponent on a blank page whose only script sends one event once its event
// connection is open. Reported beside it: usable_ratio, loops over bare, measured in turns.
//
// Goals on the build machine: webview_cpu under 0.10 with the lanes playing, no X errors,
// usable_ratio within 1.2. Every table is labelled with the machine's load average.
//
//   bench_editor_cost [benchmark flags]

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "bench/LoopBenchVoices.h"
#include "loops/editor/DazoVozovaAudioProcessorEditor.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "platform/bridge/PageBrowserComponent.h"
#include "platform/window/X11Connection.h"
#include "suite/editor/UiFolderSearch.h"
#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"
#include "tests/common/XvfbDisplay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int settleMs = 2000;
constexpr int windowMs = 10000;

std::atomic<long> hostHandlerErrors{0};
std::array<std::atomic<long>, 256> errorsByRequest{};

// Counts, as a host would ignore, every X error of this process's connections outside a trap,
// by the request that failed.
int countXError (Display*, XErrorEvent* event)
{
    ++hostHandlerErrors;
    ++errorsByRequest[event->request_code];
    return 0;
}

void printErrorsByRequest()
{
    for (size_t code = 0; code < errorsByRequest.size(); ++code)
        if (const auto n = errorsByRequest[code].load(); n > 0)
            std::fprintf (stderr, "X errors of request %d: %ld\n", (int) code, n);
}

long xErrors()
{
    return hostHandlerErrors.load() + (long) deze::platform::X11Connection::trappedErrorCount();
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

//==============================================================================
// Processes and their CPU clocks, from /proc.

struct ProcStat
{
    int pid = 0, ppid = 0;
    std::string comm;
    long long ticks = 0; // utime + stime
};

std::vector<ProcStat> allProcesses()
{
    std::vector<ProcStat> list;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (!name.containsOnly ("0123456789"))
            continue;
        std::ifstream in ("/proc/" + name.toStdString() + "/stat");
        std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        const auto open = text.find ('('), close = text.rfind (')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        ProcStat s;
        s.pid = name.getIntValue();
        s.comm = text.substr (open + 1, close - open - 1);
        std::istringstream rest (text.substr (close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field)
            fields.push_back (field);
        // Fields after the name: state(3) ppid(4) ... utime(14) stime(15), counted from 3.
        if (fields.size() < 13)
            continue;
        s.ppid = std::stoi (fields[1]);
        s.ticks = std::stoll (fields[11]) + std::stoll (fields[12]);
        list.push_back (s);
    }
    return list;
}

// The CPU ticks of every process below `root` (itself included) and of the processes named
// `comm` among this process's children.
struct CpuTicks
{
    long long webView = 0, xServer = 0;
};

CpuTicks sampleTicks()
{
    const auto list = allProcesses();
    std::map<int, std::vector<const ProcStat*>> children;
    for (const auto& p : list)
        children[p.ppid].push_back (&p);

    CpuTicks t;
    const std::function<long long (const ProcStat&)> subtree = [&] (const ProcStat& p)
    {
        long long sum = p.ticks;
        for (const auto* c : children[p.pid])
            sum += subtree (*c);
        return sum;
    };
    for (const auto* c : children[(int) ::getpid()])
    {
        if (c->comm.rfind ("deze_web_view", 0) == 0)
            t.webView += subtree (*c);
        else if (c->comm == "Xvfb")
            t.xServer += c->ticks;
    }
    return t;
}

//==============================================================================
// The host: a playing transport and blocks at the pace of real time.

juce::AudioBuffer<float> makeLoop (double bpm, int seed)
{
    const int beat = (int) std::lround (60.0 / bpm * sampleRate);
    juce::AudioBuffer<float> loop (2, 4 * beat);
    loop.clear();
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < beat; ++i)
        {
            const double t = i / sampleRate;
            const auto v = (float) (0.5 * std::sin (twoPi * (55.0 + 10.0 * seed) * t) * std::exp (-t * 6.0));
            loop.setSample (0, b * beat + i, v);
            loop.setSample (1, b * beat + i, v);
        }
    return loop;
}

class RealTimeHost
{
public:
    explicit RealTimeHost (DazoVozovaAudioProcessor& p)
        : processor (p)
    {
        processor.setPlayHead (&head);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        for (int i = 0; i < 4; ++i)
            deze::bench::placeLoop (processor.lanes[(size_t) i], makeLoop (120.0, i), 120.0, sampleRate);
        thread = std::thread ([this] { run(); });
    }

    ~RealTimeHost()
    {
        running = false;
        thread.join();
        processor.setPlayHead (nullptr);
        processor.releaseResources();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (std::max (2, processor.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        const auto blockMs = 1000.0 * blockSize / sampleRate;
        auto next = nowMs();
        while (running)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            head.advance (blockSize);
            next += blockMs;
            const auto wait = next - nowMs();
            if (wait > 0)
                std::this_thread::sleep_for (std::chrono::microseconds ((long long) (wait * 1000.0)));
            else
                next = nowMs();
        }
    }

    DazoVozovaAudioProcessor& processor;
    deze::bench::HostPlayHead head{sampleRate};
    std::atomic<bool> running{true};
    std::thread thread;
};

//==============================================================================
// Editors.

struct LoopsEditorWindow
{
    explicit LoopsEditorWindow (DazoVozovaAudioProcessor& p)
        : processor (p)
    {
        editor.reset (dynamic_cast<DazoVozovaAudioProcessorEditor*> (processor.createEditorIfNeeded()));
        if (editor != nullptr)
        {
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
        }
    }
    ~LoopsEditorWindow()
    {
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    bool usable() const
    {
        return editor != nullptr && editor->getBrowser() != nullptr &&
               editor->getBrowser()->getBridge().getDispatcher().getDeliveredEventCount ("requestHostState") > 0;
    }

    DazoVozovaAudioProcessor& processor;
    std::unique_ptr<DazoVozovaAudioProcessorEditor> editor;
};

const char* const blankPage = "<!doctype html><html><head><title>blank</title></head><body><script>"
                              "window.__JUCE__.eventsConnected.then(function () {"
                              " window.__JUCE__.backend.emitEvent('pageReady', {}); });"
                              "</script></body></html>";

struct BareWebView
{
    BareWebView()
    {
        deze::platform::PageBrowserComponent::Options options;
        options = options.withNativeIntegrationEnabled().withResourceProvider (
            [] (const juce::String&) -> std::optional<deze::platform::Resource>
            {
                deze::platform::Resource r;
                const std::string text (blankPage);
                r.data.resize (text.size());
                std::memcpy (r.data.data(), text.data(), text.size());
                r.mimeType = "text/html";
                return r;
            });
        view = std::make_unique<deze::platform::PageBrowserComponent> (options);
        view->setSize (1180, 800);
        view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        view->setVisible (true);
        view->goToURL (view->getResourceProviderRoot() + "index.html");
    }

    bool usable() const { return view->getBridge().getDispatcher().getDeliveredEventCount ("pageReady") > 0; }

    std::unique_ptr<deze::platform::PageBrowserComponent> view;
};

// Pumps the message loop until `ready` or `limitMs`; the milliseconds it took, or -1.
template <typename Ready> double waitUntil (Ready&& ready, int limitMs, double startedMs)
{
    while (!ready())
    {
        if (nowMs() - startedMs > limitMs)
            return -1.0;
        pump (2);
    }
    return nowMs() - startedMs;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

//==============================================================================

void playing (benchmark::State& state, bool lanesPlaying)
{
    DazoVozovaAudioProcessor processor;
    RealTimeHost host (processor);
    for (auto _ : state)
    {
        const auto started = nowMs();
        LoopsEditorWindow window (processor);
        if (waitUntil ([&] { return window.usable(); }, 60000, started) < 0)
        {
            state.SkipWithError ("the page did not become usable within 60 s");
            return;
        }
        for (int i = 0; i < 4; ++i)
            processor.setLanePlaying (i, lanesPlaying, lanesPlaying ? 0.0 : -1.0);
        pump (settleMs);

        auto subscriber = window.editor->getBrowser()->getBridge().getEventStream().subscribe();
        pump (200); // the new connection's full push
        while (subscriber->next (std::chrono::milliseconds (0)))
            ;

        const auto ticksBefore = sampleTicks();
        const auto errorsBefore = xErrors();
        const auto from = nowMs();
        long pushes = 0, bytes = 0;
        while (nowMs() - from < windowMs)
        {
            pump (20);
            while (auto message = subscriber->next (std::chrono::milliseconds (0)))
            {
                ++pushes;
                bytes += (long) message->size();
            }
        }
        const auto seconds = (nowMs() - from) / 1000.0;
        const auto ticksAfter = sampleTicks();
        const auto errors = xErrors() - errorsBefore;
        const double tick = (double) ::sysconf (_SC_CLK_TCK);

        state.counters["webview_cpu"] = (double) (ticksAfter.webView - ticksBefore.webView) / tick / seconds;
        state.counters["xserver_cpu"] = (double) (ticksAfter.xServer - ticksBefore.xServer) / tick / seconds;
        state.counters["x_errors_per_s"] = (double) errors / seconds;
        state.counters["pushes_per_s"] = (double) pushes / seconds;
        state.counters["push_bytes_per_s"] = (double) bytes / seconds;
        window.editor->getBrowser()->getBridge().getEventStream().unsubscribe (subscriber);
        for (int i = 0; i < 4; ++i)
            processor.setLanePlaying (i, false, -1.0);
    }
    state.SetLabel ("load " + deze::bench::loadAverageText());
}

void playingStatic (benchmark::State& state)
{
    playing (state, false);
}

void playingLanes (benchmark::State& state)
{
    playing (state, true);
}

// Opens the Loops editor and the bare web view in turns, three times each.
void timeToUsablePage (benchmark::State& state)
{
    DazoVozovaAudioProcessor processor;
    RealTimeHost host (processor);
    std::vector<double> loops, bare;
    for (auto _ : state)
    {
        for (int round = 0; round < 3; ++round)
        {
            {
                const auto started = nowMs();
                BareWebView view;
                bare.push_back (waitUntil ([&] { return view.usable(); }, 60000, started));
            }
            pump (300);
            {
                const auto started = nowMs();
                LoopsEditorWindow window (processor);
                loops.push_back (waitUntil ([&] { return window.usable(); }, 60000, started));
            }
            pump (300);
        }
    }
    if (std::find (loops.begin(), loops.end(), -1.0) != loops.end() ||
        std::find (bare.begin(), bare.end(), -1.0) != bare.end())
    {
        state.SkipWithError ("a page did not become usable within 60 s");
        return;
    }
    state.counters["loops_ms"] = median (loops);
    state.counters["bare_ms"] = median (bare);
    state.counters["usable_ratio"] = median (loops) / median (bare);
    state.SetLabel ("load " + deze::bench::loadAverageText());
}
} // namespace

BENCHMARK (playingStatic)->Name ("playing/static")->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (playingLanes)->Name ("playing/lanes")->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (timeToUsablePage)->Name ("open/loops_vs_bare")->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    auto& display = deze::test::XvfbDisplay::get();
    if (!display.started())
    {
        std::fprintf (stderr, "bench_editor_cost: %s\n", display.failure.c_str());
        return 1;
    }

    // The module-wide state in a sandbox: no catalog update leaves this machine.
    deze::test::TempHome home;
    const juce::File checkout (DEZE_SOURCE_DIR);
    deze::setNamedPageFolders ({checkout.getChildFile ("loops/ui"), checkout.getChildFile ("suite/ui")});
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // JUCE installs its own handler when it opens its display: ours goes after it.
        juce::Desktop::getInstance().getDisplays();
        XSetErrorHandler (countXError);
        const auto maker = deze::SuiteState::instance().getMakerFolder();
        maker.createDirectory();
        maker.getChildFile ("settings.json")
            .replaceWithText ("{\"autoUpdateCatalog\": false, \"catalogEndpoint\": \"http://127.0.0.1:9/\"}");

        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        printErrorsByRequest();
    }
    return 0;
}
