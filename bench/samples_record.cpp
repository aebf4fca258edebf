// What a sound's save costs when the samples folder's record is large: a folder whose record
// holds 100,000 lines, and a sound published into it (publishSoundWav: the record read and
// written under the folder's lock, the file linked into place) and found again
// (findSoundWavIn), beside the least any change of such a record costs: its bytes written
// once through a flushed temporary file and renamed into place.
//
// Each benchmark alternates the two so that both see the same machine load, and reports the
// p50 wall-clock time of each in milliseconds, their ratio and the load average.
//
//   bench_samples_record [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
constexpr int recordLines = 100000;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

template <typename Work> double millisecondsOf (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// The least a change of the record costs: its bytes written once, flushed and renamed.
void writeOnce (const juce::File& file, const std::string& text)
{
    const auto temporary = file.getSiblingFile (file.getFileName() + ".reference");
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < text.size())
    {
        const auto wrote = ::write (fd, text.data() + done, text.size() - done);
        if (wrote <= 0)
            break;
        done += (size_t) wrote;
    }
    ::fsync (fd);
    ::close (fd);
    ::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
}

void saveIntoALargeRecord (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("bench-samples-record-" +
                                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    std::string text;
    for (int i = 1; i <= recordLines; ++i)
        text += "sound_" + std::to_string (i) + ".wav\t" + std::to_string (i) + "\n";
    juce::File (deze::SoundWavRecord::fileIn (folder)).replaceWithData (text.data(), text.size());
    const auto reference = folder.getChildFile ("reference-record");

    std::vector<double> ours, plain;
    int next = recordLines + 1;
    for (auto _ : state)
    {
        const auto id = juce::String (next++);
        const auto title = "Saved Sound " + id;
        ours.push_back (millisecondsOf (
            [&]
            {
                const auto temporary = deze::soundWavTemporaryIn (folder);
                temporary.replaceWithText ("RIFF");
                const auto published = deze::publishSoundWav (temporary, id, title);
                benchmark::DoNotOptimize (deze::findSoundWavIn (folder, id, title) == published);
            }));
        plain.push_back (millisecondsOf ([&] { writeOnce (reference, text); }));
    }
    folder.deleteRecursively();

    state.counters["save_p50_ms"] = median (ours);
    state.counters["write_once_p50_ms"] = median (plain);
    state.counters["ratio"] = median (plain) > 0.0 ? median (ours) / median (plain) : 0.0;
    state.SetLabel ("load " + deze::bench::loadAverageText());
}
BENCHMARK (saveIntoALargeRecord)->Iterations (40)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
