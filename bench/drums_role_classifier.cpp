// Cost of the drum role classifier, which the one-shot search and the kit generator call
// once per candidate row under the catalog mutex.
//
// classify_million: `classifyDrumRole` over 1,000,000 generated titles (a third with a role
// keyword, a third loop or stem titles, a third plain), the roles cycling over those the
// one-shot search passes; reported in nanoseconds per call (CPU time of the thread).
//
// scan_kick: a full scan of a generated 200,000-sound catalog's `sounds` table with
// "va_role_match(title, sound_group, 'kick') = 1", and the same scan with
// "title LIKE '%kick%'", alternating in the same run so both see the same machine load.
// Reported: p50 CPU milliseconds of each and their ratio (the function's scan over the LIKE
// scan), the rows each found and the one-minute load average.
//
//   bench_drums_role_classifier [--catalog=<file>]   (by default the catalog is generated in
//                                                     the temporary folder on first use)

#include <benchmark/benchmark.h>

#include "bench/CatalogBench.h"
#include "drums/engine/DrumRoleClassifier.h"

#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

namespace
{
using deze::bench::percentile;
using deze::bench::Timed;

juce::String catalogPath;

constexpr std::array<const char*, 16> roles{"kick",   "sub808", "snare", "clap", "rim",   "chat",  "ohat", "hihat",
                                            "cymbal", "tom",    "perc",  "fx",   "foley", "vocal", "stab", "drums"};

std::vector<std::string> generatedTitles (size_t count)
{
    static constexpr std::array<const char*, 16> keywords{
        "Kick",  "808 Sub",   "Snare",  "Hand Clap", "Rimshot", "Closed Hat", "Open Hat",   "Hi-Hat",
        "Crash", "Floor Tom", "Shaker", "Riser",     "Paper",   "Vocal Chop", "Brass Stab", "BD"};
    static constexpr std::array<const char*, 6> loops{"Loop", "Stem", "Full Mix", "Fill", "Groove", "Top"};
    static constexpr std::array<const char*, 8> moods{"Dark", "Warm",   "Bright", "Dusty",
                                                      "Airy", "Gritty", "Lush",   "Punchy"};
    std::vector<std::string> titles;
    titles.reserve (count);
    juce::Random random (7);
    for (size_t i = 0; i < count; ++i)
    {
        const std::string mood = moods[(size_t) random.nextInt ((int) moods.size())];
        const std::string word = keywords[(size_t) random.nextInt ((int) keywords.size())];
        const std::string number = std::to_string (random.nextInt (40) + 1);
        switch (i % 3)
        {
            case 0:
                titles.push_back (mood + " " + word + "_" + number);
                break;
            case 1:
                titles.push_back (mood + " " + word + " " + loops[(size_t) random.nextInt ((int) loops.size())] + " " +
                                  std::to_string (80 + random.nextInt (90)) + " BPM");
                break;
            default:
                titles.push_back (mood + " Texture " + number + " (" + mood + " Mix)");
                break;
        }
    }
    return titles;
}

void classifyMillion (benchmark::State& bm)
{
    static const auto titles = generatedTitles (1000000);
    const char* const groups[] = {"drums", "zevir", "vocal", "synth"};

    std::vector<double> nsPerCall;
    int accepted = 0;
    for (auto _ : bm)
    {
        accepted = 0;
        const double start = deze::bench::threadCpuMilliseconds();
        for (size_t i = 0; i < titles.size(); ++i)
            accepted += deze::drums::classifyDrumRole (titles[i].c_str(), groups[i % 7 == 0 ? (i / 7) % 4 : 0],
                                                       roles[i % roles.size()])
                            ? 1
                            : 0;
        benchmark::DoNotOptimize (accepted);
        nsPerCall.push_back ((deze::bench::threadCpuMilliseconds() - start) * 1.0e6 / (double) titles.size());
    }
    bm.counters["ns_per_call_p50"] = percentile (nsPerCall, 0.5);
    bm.counters["accepted"] = accepted;
    bm.counters["load1"] = deze::bench::loadAverage();
}

int countOf (sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW)
        count = sqlite3_column_int (stmt, 0);
    sqlite3_finalize (stmt);
    return count;
}

void scanKick (benchmark::State& bm)
{
    static const juce::File file = []
    {
        auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-drums-roles");
        root.createDirectory();
        auto f = catalogPath.isNotEmpty() ? juce::File (catalogPath) : root.getChildFile ("catalog-drums-200k.db");
        if (!f.existsAsFile())
        {
            deze::fixtures::CatalogOptions options;
            options.soundCount = 200000;
            options.seed = 5;
            options.oneShotShare = 0.5;
            options.drumRoleSounds = true;
            std::string error;
            if (!deze::fixtures::writeCatalog (f.getFullPathName().toStdString(), options, &error))
                std::fprintf (stderr, "cannot write the catalog: %s\n", error.c_str());
        }
        return f;
    }();

    sqlite3* db = nullptr;
    sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    deze::drums::registerRoleMatchFunction (db);
    sqlite3_exec (db, "PRAGMA cache_size = -65536; PRAGMA mmap_size = 300000000;", nullptr, nullptr, nullptr);

    Timed function, like;
    int functionRows = 0, likeRows = 0;
    for (auto _ : bm)
    {
        function.run (
            [&] {
                functionRows =
                    countOf (db, "SELECT COUNT(*) FROM sounds WHERE va_role_match(title, sound_group, 'kick') = 1;");
            });
        like.run ([&] { likeRows = countOf (db, "SELECT COUNT(*) FROM sounds WHERE title LIKE '%kick%';"); });
    }
    sqlite3_close_v2 (db);

    const double functionCpu = percentile (function.cpu, 0.5);
    const double likeCpu = percentile (like.cpu, 0.5);
    bm.counters["function_cpu_p50_ms"] = functionCpu;
    bm.counters["like_cpu_p50_ms"] = likeCpu;
    bm.counters["ratio_cpu_p50"] = likeCpu > 0.0 ? functionCpu / likeCpu : 0.0;
    bm.counters["function_rows"] = functionRows;
    bm.counters["like_rows"] = likeRows;
    bm.counters["load1"] = deze::bench::loadAverage();
}
} // namespace

BENCHMARK (classifyMillion)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (scanKick)->Unit (benchmark::kMillisecond)->MinTime (3.0);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
