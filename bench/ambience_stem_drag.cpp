// How long the stem drag of "Deze Zevir" holds the message thread before its drag starts:
// the whole "startAmbienceStemWavDrag" call (the render into the samples folder and the WAV
// written) with a drop target that takes the file at once, for stems of 8, 16 and 30 s.
// Figures, not targets: wall time and the calling thread's CPU time, and both as a share of
// the stem's own length (the render's speed against real time).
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

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace
{
struct Figure
{
    double wallMs = 0.0, cpuMs = 0.0;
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
    for (auto _ : state)
    {
        bool ok = false;
        const auto cpuStart = deze::bench::threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        deze::ambience::startAmbienceStemWavDrag (context, args, [&ok] (juce::var reply) { ok = (bool) reply["ok"]; });
        figure.wallMs += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        figure.cpuMs += (deze::bench::threadCpuSeconds() - cpuStart) * 1000.0;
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

    std::printf ("\nMessage-thread time of \"startAmbienceStemWavDrag\" before its drag starts "
                 "(%u cores, load average at the end %s)\n",
                 std::thread::hardware_concurrency(), deze::bench::loadAverageText().c_str());
    std::printf ("%-24s %10s %10s %14s\n", "", "wall ms", "CPU ms", "wall / length");
    for (const bool heaviest : {false, true})
        for (const int seconds : {8, 16, 30})
        {
            const auto name = (heaviest ? "heaviest scene, " : "plain scene, ") + std::to_string (seconds) + " s";
            const auto& f = figures()[name];
            const double runs = f.runs > 0 ? f.runs : 1;
            std::printf ("%-24s %10.0f %10.0f %14.3f\n", name.c_str(), f.wallMs / runs, f.cpuMs / runs,
                         f.wallMs / runs / (seconds * 1000.0));
        }
    benchmark::Shutdown();
    return 0;
}
