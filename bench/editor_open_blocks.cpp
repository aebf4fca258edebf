// What opening and closing an editor costs a playing host's audio: each of the four built
// bundles loaded through JUCE's VST3 hosting, its processBlock run on an audio thread of this
// host's own at the pace of a 48 kHz device with 512-sample blocks (SCHED_FIFO where the
// system permits it, else a normal thread), a transport playing at 120 BPM and a note every
// half second. The editor is opened and closed 20 times on a private X server (Xvfb) while it
// plays; every block's duration is recorded.
//
// open_close/<product>: the editor opened, kept open `DEZE_BENCH_OPEN_MS` (default 2500, the
//                       page loads and makes its first calls), closed, and left closed
//                       `DEZE_BENCH_CLOSED_MS` (default 800); `DEZE_BENCH_ROUNDS` times
//                       (default 20)
// no_editor/<product>:  the reference, the same host playing as long with no editor
//
// Counters (milliseconds): worst_ms, p99_ms, mean_ms; over_budget (blocks longer than a
// block's period, 10.67 ms), over_2ms; worst_open_ms and worst_close_ms, the worst block
// that began within a second after an open or a close began; minor_faults, the page
// faults the audio thread took; browser_started, the opens whose browser process appeared;
// fifo, whether the audio thread ran under SCHED_FIFO. Each table is labelled with the
// machine's load average.
//
// DEZE_BENCH_VERBOSE=1 prints every block over 2 ms or with a page fault, with its place.
// DEZE_BENCH_SCHED=normal keeps the audio thread at normal priority, as a host without
// real-time rights runs it. DEZE_BENCH_MODULES_FROM=<build folder> hosts the bundles of
// another build (an earlier commit's), so two builds are compared by the same host.
//
//   bench_editor_open_blocks [--benchmark_filter=loops] [benchmark flags]

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "tests/common/TempHome.h"
#include "tests/common/XvfbDisplay.h"
#include "tools/testhost/HostedEditor.h"
#include "tools/testhost/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double budgetMs = 1000.0 * blockSize / sampleRate;
constexpr double attributionMs = 1000.0; // a block this soon after an open or a close is counted to it

using Clock = std::chrono::steady_clock;

int environmentInt (const char* name, int fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : fallback;
}

double msSince (Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli> (t - origin).count();
}

long threadMinorFaults()
{
    rusage usage{};
    ::getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The host's audio thread: a block every period on the wall clock, each timed, into arrays
// sized before it starts (it allocates nothing while it runs).
class AudioThread
{
public:
    struct Block
    {
        double startMs = 0.0, durationMs = 0.0;
        long minorFaults = 0;
    };

    AudioThread (juce::AudioPluginInstance& p, int maxBlocks)
        : plugin (p)
        , buffer (std::max ({2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()}), blockSize)
        , blocks ((size_t) maxBlocks)
    {
        playHead.sampleRate = sampleRate;
        plugin.setPlayHead (&playHead);
        midi.ensureSize (256);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        plugin.setPlayHead (nullptr);
    }

    Clock::time_point origin() const { return started; }
    bool realTime() const { return fifo.load(); }
    std::vector<Block> recorded() const { return {blocks.begin(), blocks.begin() + (long) count.load()}; }

private:
    void run()
    {
        sched_param param{};
        param.sched_priority = 70;
        const char* policy = std::getenv ("DEZE_BENCH_SCHED");
        fifo = (policy == nullptr || std::string (policy) != "normal") &&
               ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;

        deze::bench::BlockPacer pacer (blockSize / sampleRate);
        started = Clock::now();
        for (size_t b = 0; running.load() && b < blocks.size(); ++b)
        {
            pacer.wait();
            buffer.clear();
            midi.clear();
            if (b % 24 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            else if (b % 24 == 12)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
            const auto faultsBefore = threadMinorFaults();
            const auto start = Clock::now();
            plugin.processBlock (buffer, midi);
            const auto end = Clock::now();
            blocks[b] = {msSince (started, start), msSince (start, end), threadMinorFaults() - faultsBefore};
            playHead.samplePosition += blockSize;
            count = b + 1;
        }
    }

    juce::AudioPluginInstance& plugin;
    deze::host::FakePlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<Block> blocks;
    std::atomic<size_t> count{0};
    std::atomic<bool> running{true}, fifo{false};
    Clock::time_point started = Clock::now();
    std::thread thread;
};

struct Product
{
    const char* name;
    const char* modulePath;
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// The worst block that began within `attributionMs` after any of `events`.
double worstAfter (const std::vector<AudioThread::Block>& blocks, const std::vector<double>& events)
{
    double worst = 0.0;
    for (const auto& block : blocks)
        for (double at : events)
            if (block.startMs >= at - budgetMs && block.startMs < at + attributionMs)
                worst = std::max (worst, block.durationMs);
    return worst;
}

void report (benchmark::State& state, const AudioThread& audio, const std::vector<double>& opens,
             const std::vector<double>& closes)
{
    const auto blocks = audio.recorded();
    if (blocks.empty())
    {
        state.SkipWithError ("no block was rendered");
        return;
    }
    std::vector<double> durations;
    double sum = 0.0;
    long faults = 0;
    int overBudget = 0, over2 = 0;
    for (const auto& block : blocks)
    {
        durations.push_back (block.durationMs);
        sum += block.durationMs;
        faults += block.minorFaults;
        overBudget += block.durationMs > budgetMs ? 1 : 0;
        over2 += block.durationMs > 2.0 ? 1 : 0;
    }
    std::sort (durations.begin(), durations.end());
    state.counters["blocks"] = (double) blocks.size();
    state.counters["worst_ms"] = durations.back();
    state.counters["p99_ms"] = durations[std::min (durations.size() - 1, durations.size() * 99 / 100)];
    state.counters["mean_ms"] = sum / (double) blocks.size();
    state.counters["over_budget"] = overBudget;
    state.counters["over_2ms"] = over2;
    state.counters["minor_faults"] = (double) faults;
    state.counters["fifo"] = audio.realTime() ? 1 : 0;
    if (!opens.empty())
    {
        state.counters["worst_open_ms"] = worstAfter (blocks, opens);
        state.counters["worst_close_ms"] = worstAfter (blocks, closes);
    }
    state.SetLabel ("load " + deze::bench::loadAverageText());

    if (std::getenv ("DEZE_BENCH_VERBOSE") != nullptr)
        for (const auto& block : blocks)
            if (block.durationMs > 2.0 || block.minorFaults > 0)
            {
                juce::String place = "playing";
                for (size_t i = 0; i < opens.size(); ++i)
                    if (block.startMs >= opens[i] - budgetMs && block.startMs < opens[i] + attributionMs)
                        place =
                            "open " + juce::String ((int) i + 1) + " +" + juce::String (block.startMs - opens[i], 1);
                for (size_t i = 0; i < closes.size(); ++i)
                    if (block.startMs >= closes[i] - budgetMs && block.startMs < closes[i] + attributionMs)
                        place =
                            "close " + juce::String ((int) i + 1) + " +" + juce::String (block.startMs - closes[i], 1);
                std::fprintf (stderr, "  %.2f ms at %.0f ms (%s), %ld minor faults\n", block.durationMs, block.startMs,
                              place.toRawUTF8(), block.minorFaults);
            }
}

std::unique_ptr<juce::AudioPluginInstance> load (benchmark::State& state, const Product& product)
{
    juce::String path (product.modulePath);
    if (const char* otherBuild = std::getenv ("DEZE_BENCH_MODULES_FROM"))
        path = juce::String (otherBuild) + path.fromFirstOccurrenceOf (DEZE_BENCH_BINARY_DIR, false, false);
    const juce::File module (path);
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return nullptr;
    }
    deze::host::preparePlugin (*plugin, sampleRate, blockSize);
    pump (500); // the instance's start-up work on the message thread
    return plugin;
}

struct Schedule
{
    int rounds = environmentInt ("DEZE_BENCH_ROUNDS", 20);
    int openMs = environmentInt ("DEZE_BENCH_OPEN_MS", 2500);
    int closedMs = environmentInt ("DEZE_BENCH_CLOSED_MS", 800);

    int totalMs() const { return rounds * (openMs + closedMs); }
    int maxBlocks() const { return (int) ((totalMs() + 5000) / budgetMs) + 64; }
};

void openClose (benchmark::State& state, const Product& product)
{
    const Schedule schedule;
    auto plugin = load (state, product);
    if (plugin == nullptr || !plugin->hasEditor())
    {
        if (plugin != nullptr)
            state.SkipWithError ("the plug-in has no editor");
        return;
    }
    std::vector<double> opens, closes;
    int browserStarted = 0;
    for (auto _ : state)
    {
        AudioThread audio (*plugin, schedule.maxBlocks());
        pump (300);
        for (int round = 0; round < schedule.rounds; ++round)
        {
            const auto opened = Clock::now();
            opens.push_back (msSince (audio.origin(), opened));
            deze::host::HostedEditorWindow window (*plugin);
            browserStarted += window.waitForBrowserProcess (schedule.openMs) ? 1 : 0;
            pump (std::max (0, schedule.openMs - (int) msSince (opened, Clock::now())));
            closes.push_back (msSince (audio.origin(), Clock::now()));
            window.close();
            pump (schedule.closedMs);
        }
        audio.stop();
        report (state, audio, opens, closes);
    }
    state.counters["browser_started"] = browserStarted;
    plugin->releaseResources();
}

void noEditor (benchmark::State& state, const Product& product)
{
    const Schedule schedule;
    auto plugin = load (state, product);
    if (plugin == nullptr)
        return;
    for (auto _ : state)
    {
        AudioThread audio (*plugin, schedule.maxBlocks());
        pump (300 + schedule.totalMs());
        audio.stop();
        report (state, audio, {}, {});
    }
    plugin->releaseResources();
}

const Product loops{"loops", DEZE_LOOPS_VST3_MODULE};
const Product zevir{"zevir", DEZE_ZEVIR_VST3_MODULE};
const Product sampler{"sampler", DEZE_SAMPLER_VST3_MODULE};
const Product drums{"drums", DEZE_DRUMS_VST3_MODULE};
} // namespace

#define DEZE_EDITOR_BLOCKS(product)                                                                                    \
    BENCHMARK_CAPTURE (noEditor, product, product)                                                                     \
        ->Name ("no_editor/" #product)                                                                                 \
        ->Iterations (1)                                                                                               \
        ->Unit (benchmark::kMillisecond);                                                                              \
    BENCHMARK_CAPTURE (openClose, product, product)                                                                    \
        ->Name ("open_close/" #product)                                                                                \
        ->Iterations (1)                                                                                               \
        ->Unit (benchmark::kMillisecond)

DEZE_EDITOR_BLOCKS (loops);
DEZE_EDITOR_BLOCKS (zevir);
DEZE_EDITOR_BLOCKS (sampler);
DEZE_EDITOR_BLOCKS (drums);

int main (int argc, char** argv)
{
    auto& display = deze::test::XvfbDisplay::get();
    if (!display.started())
    {
        std::fprintf (stderr, "bench_editor_open_blocks: %s\n", display.failure.c_str());
        return 1;
    }

    // The plug-ins' files in a sandbox, and no catalog update leaves this machine.
    deze::test::TempHome home;
    const auto maker = home.config().getChildFile ("Deze Audio");
    maker.createDirectory();
    maker.getChildFile ("settings.json")
        .replaceWithText ("{\"autoUpdateCatalog\": false, \"catalogEndpoint\": \"http://127.0.0.1:9/\"}");
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::Desktop::getInstance().getDisplays(); // JUCE opens its display and sets its X error handler
        deze::host::ignoreXErrors();

        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return 0;
}
