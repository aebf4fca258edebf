// How long the stem drag of "Deze Zevir" holds the message thread, for stems of 8, 16 and 30 s
// with a drop target that takes the file at once: the "startAmbienceStemWavDrag" call itself
// (the snapshot of the scene at the press), and the longest turn of the message loop from the
// press until the reply (the render and the WAV run on a worker meanwhile; the file's drag
// starts on the message thread once it is ready). The message thread is never to be held for
// more than 100 ms by a stem drag: the figures say whether it is. Also the press-to-reply wall
// time as a share of the stem's own length (the render's speed against real time).
//
// Scenes at 48 kHz: four 8 s noise layers at their default settings (a plain scene), and the
// block benchmark's worst scene (every unit at its costliest, two granular layers at full
// density, a convolution reverb, an orbit).
//
//     cmake --build build --target bench_ambience_stem_drag && build/bench/bench_ambience_stem_drag

#include <benchmark/benchmark.h>

#include "ambience/editor/ZevirDragNatives.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "bench/BenchTiming.h"
#include "suite/state/SuiteState.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/FakeDragBackend.h"
#include "tests/common/TempHome.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace
{
struct Figure
{
    double callMs = 0.0, longestTurnMs = 0.0, longestTurnCpuMs = 0.0, wallMs = 0.0;
    int runs = 0;
};

std::map<std::string, Figure>& figures()
{
    static std::map<std::string, Figure> table;
    return table;
}

void stemDrag (benchmark::State& state, bool heaviest, int seconds)
{
    DezeZevirAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const bool loaded = heaviest ? deze::ambience::fixtures::enterWorstScene (processor)
                                 : deze::ambience::fixtures::loadNoiseIntoAllLayers (processor, 8.0);
    if (!loaded)
    {
        state.SkipWithError ("the scene did not load");
        return;
    }
    juce::Component editor;
    auto backend = std::make_shared<deze::test::FakeDragBackend>();
    const deze::ambience::ZevirDragNativeContext context{processor, editor, deze::SuiteState::instance(), backend};
    auto* request = new juce::DynamicObject();
    request->setProperty ("sceneName", "Bench Scene");
    request->setProperty ("durationSec", seconds);
    const juce::Array<juce::var> args{juce::var (request)};

    auto& figure = figures()[(heaviest ? "heaviest scene, " : "plain scene, ") + std::to_string (seconds) + " s"];
    using Clock = std::chrono::steady_clock;
    const auto msSince = [] (Clock::time_point t)
    { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); };
    for (auto _ : state)
    {
        bool answered = false, ok = false;
        const auto start = Clock::now();
        deze::ambience::startAmbienceStemWavDrag (context, args,
                                                  [&] (juce::var reply)
                                                  {
                                                      answered = true;
                                                      ok = (bool) reply["ok"];
                                                  });
        const double callMs = msSince (start);
        double longestTurn = callMs, longestTurnCpu = 0.0;
        // Each turn hands the loop 1 ms: a turn much longer than that is a message that held it,
        // or a thread that waited for a core (its CPU time tells which).
        while (!answered)
        {
            const auto turn = Clock::now();
            const auto turnCpu = deze::bench::threadCpuSeconds();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const double turnMs = msSince (turn);
            if (turnMs > longestTurn)
            {
                longestTurn = turnMs;
                longestTurnCpu = (deze::bench::threadCpuSeconds() - turnCpu) * 1000.0;
            }
        }
        figure.wallMs += msSince (start);
        figure.callMs += callMs;
        if (longestTurn > figure.longestTurnMs)
        {
            figure.longestTurnMs = longestTurn;
            figure.longestTurnCpuMs = longestTurnCpu;
        }
        ++figure.runs;
        if (!ok)
            state.SkipWithError ("the stem was not rendered");
    }
    processor.releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    // The natives write into the suite's samples folder: keep it out of the real home.
    deze::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    for (const bool heaviest : {false, true})
        for (const int seconds : {8, 16, 30})
            benchmark::RegisterBenchmark (
                ((heaviest ? "stem_drag/heaviest_scene/" : "stem_drag/plain_scene/") + std::to_string (seconds) + "s")
                    .c_str(),
                [heaviest, seconds] (benchmark::State& s) { stemDrag (s, heaviest, seconds); })
                ->Iterations (2)
                ->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\nMessage-thread hold of a stem drag (\"startAmbienceStemWavDrag\" until its reply; %u cores, "
                 "load average at the end %s)\n",
                 std::thread::hardware_concurrency(), deze::bench::loadAverageText().c_str());
    std::printf ("%-24s %10s %18s %12s %14s %14s\n", "", "call ms", "longest hold ms", "its CPU ms", "press-reply ms",
                 "wall / length");
    bool heldTooLong = false;
    for (const bool heaviest : {false, true})
        for (const int seconds : {8, 16, 30})
        {
            const auto name = (heaviest ? "heaviest scene, " : "plain scene, ") + std::to_string (seconds) + " s";
            const auto& f = figures()[name];
            const double runs = f.runs > 0 ? f.runs : 1;
            std::printf ("%-24s %10.1f %18.1f %12.1f %14.0f %14.3f\n", name.c_str(), f.callMs / runs, f.longestTurnMs,
                         f.longestTurnCpuMs, f.wallMs / runs, f.wallMs / runs / (seconds * 1000.0));
            heldTooLong = heldTooLong || f.longestTurnMs > 100.0;
        }
    std::printf ("longest message-thread turn %s 100 ms (a turn whose CPU time is far below its wall time waited\n"
                 "for a core on a loaded machine; it did not run our code)\n",
                 heldTooLong ? "ABOVE" : "within");
    benchmark::Shutdown();
    return 0;
}
