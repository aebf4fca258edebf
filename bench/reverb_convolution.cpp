// CPU cost of the convolution reverb modes (ConvolutionSlot, stereo, 48 kHz) at sizes 0,
// 0.56 and 1, beside the same impulse response through zita-convolver in the same run, in
// two configurations:
//   - uniform 256-sample partitions, all of them computed in the calling thread;
//   - what a user of zita-convolver would pick: partitions growing from 256 to 8192
//     samples, FFTW's measured plans; its process threads compute the larger partitions
//     off the audio thread, so its total CPU and its audio-thread CPU differ.
// Each size also runs as a steady size announced to the slot ("/steady": the response from
// 4096 samples on in 2048-sample partitions on the slot's worker thread), as the loop
// player's master reverb does; the slot waits for its worker where the worker's output is
// due, as zita-convolver's synchronous calls wait for its threads. Ours has zero latency (64
// direct taps, then three 64-sample partitions up to sample 256, where the 256-sample
// partitions begin); zita-convolver has one 256-sample block of latency in both
// configurations. The printed header says so.
//
// The headline, printed first, interleaves zita-convolver's 256..8192 layout with ours at
// steady sizes 0.56 and 1 (the convolution alone) in 2-second runs, DEZE_BENCH_ROUNDS rounds
// (default 5), with the total and audio-thread ratios of each round and their medians:
//
//   DEZE_BENCH_ROUNDS=7 build/bench/bench_reverb_convolution
//
// Counters (milliseconds of CPU per second of stereo audio):
//   cpu_ms_per_audio_s       ours, all threads (the calling thread and the slot's worker)
//   audio_ms_per_audio_s     ours, the calling (audio) thread alone
//   zita_ms_per_audio_s      zita uniform 256, the faster of its scalar and vector modes
//   ratio_vs_zita            cpu_ms_per_audio_s / zita_ms_per_audio_s
//   zita_nu_total_ms         zita 256..8192, all threads (audio thread and process threads)
//   zita_nu_audio_ms         zita 256..8192, its audio thread alone
//   ratio_vs_zita_nu_total   ours / zita_nu_total_ms (total CPU against total CPU)
//   ratio_vs_zita_nu_audio   ours / zita_nu_audio_ms (audio-thread CPU against audio-thread CPU)
// Below 1 means ours is cheaper.

#include "suite/dsp/ConvolutionSlot.h"
#include "suite/dsp/ImpulseResponses.h"

#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kVariant = 2; // the longest of the three responses

struct Response
{
    std::vector<float> left, right;
    std::shared_ptr<const deze::PreparedIr> prepared;
};

const Response& response()
{
    static const Response r = []
    {
        Response made;
        deze::synthesiseImpulseResponse (kVariant, kRate, made.left, made.right);
        deze::normaliseImpulseResponse (made.left, made.right, deze::impulseResponseTarget (kVariant));
        auto ir = std::make_shared<deze::PreparedIr>();
        deze::buildPartitions (*ir, made.left, made.right);
        ir->variant = kVariant;
        ir->sampleRate = kRate;
        made.prepared = ir;
        return made;
    }();
    return r;
}

const std::vector<float>& noise()
{
    static const std::vector<float> n = []
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        std::vector<float> v (2 * (size_t) kRate);
        for (auto& x : v)
            x = dist (rng);
        return v;
    }();
    return n;
}

double cpuSeconds (clockid_t clock)
{
    timespec ts{};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}

// All threads of the process: the benchmark's own and zita-convolver's process threads.
double processCpuSeconds()
{
    return cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
}

// The calling thread alone: the thread that stands for the audio thread.
double threadCpuSeconds()
{
    return cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
}

struct ZitaCost
{
    double totalMs = -1.0; // CPU ms per audio second, all threads
    double audioMs = -1.0; // CPU ms per audio second, the calling thread
};

// zita-convolver, two independent channels, partitions from 256 to maxPartition samples,
// 256-sample calls. Calls are synchronous (process (true) waits for the process threads where
// their output is due), as in a freewheeling render: the work is the same as in real time,
// and no partition is dropped for being late however fast the blocks come.
class ZitaRun
{
public:
    ZitaRun (unsigned options, uint32_t maxPartition)
    {
        const auto& r = response();
        proc.set_options (options);
        if (proc.configure (2, 2, (uint32_t) r.left.size(), 256, 256, maxPartition, 0.0f) != 0)
            return;
        proc.impdata_create (0, 0, 1, const_cast<float*> (r.left.data()), 0, (int32_t) r.left.size());
        proc.impdata_create (1, 1, 1, const_cast<float*> (r.right.data()), 0, (int32_t) r.right.size());
        started = proc.start_process (0, 0) == 0;
    }

    ~ZitaRun()
    {
        if (started)
        {
            proc.stop_process();
            while (!proc.check_stop())
                usleep (1000);
        }
        proc.cleanup();
    }

    /** CPU per audio second over `seconds` of audio (negative when zita-convolver refused). */
    ZitaCost measure (double seconds)
    {
        if (!started)
            return {};
        const auto& in = noise();
        const int blocks = (int) (seconds * kRate / 256);
        const double audioSeconds = blocks * 256 / kRate;
        float sink = 0.0f;
        const double startTotal = processCpuSeconds();
        const double startAudio = threadCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            const size_t base = (size_t) (b % 180) * 512;
            float* inL = proc.inpdata (0);
            float* inR = proc.inpdata (1);
            for (int n = 0; n < 256; ++n)
            {
                inL[n] = in[base + 2 * (size_t) n];
                inR[n] = in[base + 2 * (size_t) n + 1];
            }
            proc.process (true);
            sink += proc.outdata (0)[17] + proc.outdata (1)[99];
        }
        const double audio = (threadCpuSeconds() - startAudio) * 1000.0 / audioSeconds;
        const double total = (processCpuSeconds() - startTotal) * 1000.0 / audioSeconds;
        benchmark::DoNotOptimize (sink);
        return {total, audio};
    }

private:
    Convproc proc;
    bool started = false;
};

/** The best of three 10-second runs. */
ZitaCost measureZita (unsigned options, uint32_t maxPartition)
{
    ZitaRun run (options, maxPartition);
    ZitaCost best{1e9, 1e9};
    for (int i = 0; i < 3; ++i)
    {
        const auto cost = run.measure (10.0);
        if (cost.totalMs < 0.0)
            return {};
        if (cost.totalMs < best.totalMs)
            best = cost;
    }
    return best;
}

ZitaCost fasterOf (const ZitaCost& a, const ZitaCost& b)
{
    if (a.totalMs < 0.0)
        return b;
    if (b.totalMs < 0.0)
        return a;
    return a.totalMs <= b.totalMs ? a : b;
}

double zitaReference = -1.0;
ZitaCost zitaNonUniform;

void runSlot (benchmark::State& state, float size, bool steady)
{
    deze::ConvolutionSlot slot;
    slot.prepareWith (kRate, kVariant, response().prepared);
    if (steady)
        slot.prepareSteadySize (size);
    slot.setWaitsForWorker (true);
    const auto& in = noise();
    const int frames = (int) kRate;
    double total = 0.0, audio = 0.0;
    std::int64_t processed = 0;
    for (auto _ : state)
    {
        const double startTotal = processCpuSeconds();
        const double startAudio = threadCpuSeconds();
        float sum = 0.0f;
        for (int n = 0; n < frames; ++n)
        {
            float l, r;
            slot.process (in[2 * (size_t) n], in[2 * (size_t) n + 1], size, 0.38f, l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize (sum);
        audio += threadCpuSeconds() - startAudio;
        total += processCpuSeconds() - startTotal;
        processed += frames;
    }
    const double audioSeconds = (double) processed / kRate;
    const double totalMs = total * 1000.0 / audioSeconds;
    const double audioMs = audio * 1000.0 / audioSeconds;
    state.counters["cpu_ms_per_audio_s"] = totalMs;
    state.counters["audio_ms_per_audio_s"] = audioMs;
    state.counters["partitions"] = slot.activePartitions;
    state.counters["zita_ms_per_audio_s"] = zitaReference;
    if (zitaReference > 0.0)
        state.counters["ratio_vs_zita"] = totalMs / zitaReference;
    state.counters["zita_nu_total_ms"] = zitaNonUniform.totalMs;
    state.counters["zita_nu_audio_ms"] = zitaNonUniform.audioMs;
    if (zitaNonUniform.totalMs > 0.0)
    {
        state.counters["ratio_vs_zita_nu_total"] = totalMs / zitaNonUniform.totalMs;
        state.counters["ratio_vs_zita_nu_audio"] = audioMs / zitaNonUniform.audioMs;
    }
}
} // namespace

/** Ours, the convolution alone (convolveSample: zita-convolver does no cross-blend and no
    output filters) with a steady size, over `seconds` of audio, one frame per call. The slot
    waits for its worker where the worker's output is due, as zita-convolver's synchronous
    calls do. */
ZitaCost measureOurs (deze::ConvolutionSlot& slot, float size, double seconds)
{
    const auto& in = noise();
    const int frames = (int) (seconds * kRate);
    const size_t noiseFrames = in.size() / 2;
    float sum = 0.0f;
    const double startTotal = processCpuSeconds();
    const double startAudio = threadCpuSeconds();
    size_t i = 0;
    for (int n = 0; n < frames; ++n)
    {
        float l, r;
        slot.convolveSample (in[2 * i], in[2 * i + 1], size, l, r);
        sum += l + r;
        if (++i == noiseFrames)
            i = 0;
    }
    const double audio = (threadCpuSeconds() - startAudio) * 1000.0 / seconds;
    const double total = (processCpuSeconds() - startTotal) * 1000.0 / seconds;
    benchmark::DoNotOptimize (sum);
    return {total, audio};
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

/** The headline: zita-convolver's 256..8192 layout (the faster of its scalar and vector modes
    in each round) and ours with a steady size, in alternating 2-second runs. */
void printHeadline (int rounds)
{
    ZitaRun zitaScalar (Convproc::OPT_FFTW_MEASURE, 8192);
    ZitaRun zitaVector (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE, 8192);
    const float sizes[] = {0.56f, 1.0f};
    deze::ConvolutionSlot slots[2];
    for (int s = 0; s < 2; ++s)
    {
        slots[s].prepareWith (kRate, kVariant, response().prepared);
        slots[s].prepareSteadySize (sizes[s]);
        slots[s].setWaitsForWorker (true);
        measureOurs (slots[s], sizes[s], 0.5); // warm-up
    }
    zitaScalar.measure (0.5);
    zitaVector.measure (0.5);

    std::printf ("\nHeadline: zita-convolver 256..8192 (FFTW measured plans, 256 samples of latency) against ours with "
                 "a steady size (zero latency, long partitions on the slot's worker), the convolution alone, "
                 "interleaved 2-second runs; CPU ms per audio second; load average %s\n",
                 deze::bench::loadAverageText().c_str());
    std::printf ("%5s | %9s %9s | %9s %9s %7s %7s | %9s %9s %7s %7s\n", "round", "zita tot", "zita aud", "0.56 tot",
                 "0.56 aud", "r tot", "r aud", "1.0 tot", "1.0 aud", "r tot", "r aud");
    std::vector<double> ratios[4];
    for (int round = 0; round < rounds; ++round)
    {
        const auto zita = fasterOf (zitaScalar.measure (2.0), zitaVector.measure (2.0));
        ZitaCost ours[2];
        for (int s = 0; s < 2; ++s)
            ours[s] = measureOurs (slots[s], sizes[s], 2.0);
        std::printf ("%5d | %9.2f %9.2f", round + 1, zita.totalMs, zita.audioMs);
        for (int s = 0; s < 2; ++s)
        {
            const double total = ours[s].totalMs / zita.totalMs, audio = ours[s].audioMs / zita.audioMs;
            ratios[2 * s].push_back (total);
            ratios[2 * s + 1].push_back (audio);
            std::printf (" | %9.2f %9.2f %7.2f %7.2f", ours[s].totalMs, ours[s].audioMs, total, audio);
        }
        std::printf ("\n");
    }
    std::printf ("%5s | %19s | %19s %7.2f %7.2f | %19s %7.2f %7.2f\n", "med", "", "", median (ratios[0]),
                 median (ratios[1]), "", median (ratios[2]), median (ratios[3]));
    std::printf ("load average after: %s\n\n", deze::bench::loadAverageText().c_str());
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    const auto& r = response();
    const auto roundsText = std::getenv ("DEZE_BENCH_ROUNDS");
    printHeadline (roundsText != nullptr && std::atoi (roundsText) > 0 ? std::atoi (roundsText) : 5);
    const auto scalar = measureZita (0, 256);
    const auto vector = measureZita (Convproc::OPT_VECTOR_MODE, 256);
    zitaReference = fasterOf (scalar, vector).totalMs;
    const auto nuScalar = measureZita (Convproc::OPT_FFTW_MEASURE, 8192);
    const auto nuVector = measureZita (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE, 8192);
    zitaNonUniform = fasterOf (nuScalar, nuVector);

    std::printf ("Impulse response: variant %d, %zu samples at 48 kHz (%d partitions after the head)\n", kVariant,
                 r.left.size(), (int) r.prepared->partitionCount);
    std::printf ("Latency: ours 0 samples (64 direct taps, 64-sample partitions to sample 256); zita-convolver 256 "
                 "samples (%.1f ms) in both "
                 "configurations\n",
                 256.0 * 1000.0 / kRate);
    std::printf ("zita-convolver, uniform 256, all in the audio thread: %.2f ms CPU per audio second (scalar), "
                 "%.2f (vector mode)\n",
                 scalar.totalMs, vector.totalMs);
    std::printf ("zita-convolver, partitions 256..8192, FFTW measured plans: total %.2f ms, audio thread %.2f ms "
                 "(scalar); total %.2f ms, audio thread %.2f ms (vector mode)\n",
                 nuScalar.totalMs, nuScalar.audioMs, nuVector.totalMs, nuVector.audioMs);

    for (const float size : {0.0f, 0.56f, 1.0f})
        for (const bool steady : {false, true})
        {
            const std::string name =
                "ConvolutionSlot/size:" + std::to_string (size).substr (0, 4) + (steady ? "/steady" : "");
            benchmark::RegisterBenchmark (name.c_str(),
                                          [size, steady] (benchmark::State& s) { runSlot (s, size, steady); })
                ->Unit (benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
