// Latency of the library browser's searches on a generated 200,000-sound catalog, through
// the job the native functions run on their worker (runSoundSearch / runSoundsByIds: lock,
// SQL, sound objects), beside the same SQL run bare through SQLite in the same process
// (prepare, bind, step every row reading every column, finalize; plus the count statement
// when the search runs one).
//
// Each benchmark alternates the two so that both see the same machine load, and reports
// p50 and p95 wall-clock latency in milliseconds, the p50 of the calling thread's CPU time
// (steadier than wall-clock time on a shared machine), the rows returned, the ratio of the
// CPU p50s and the building cost per row (native CPU p50 - bare CPU p50, over the rows).
// json_ms is what turning the reply into text costs on top (the bridge does that when it
// answers the page).
//
// The native job runs some searches through faster statements than the ones it plans (one
// pass over the full-text matches for the rank order, totals kept per connection for
// repeated pages); "bare" always runs the planned statements. first_cpu_ms is the thread CPU
// time of the first native call of a request in the process, before anything is kept for it
// (the connection was warmed up when it opened: its indexes made, its tables built). load1 is
// the machine's one-minute load average when the benchmark ended. freshConnection times the
// warm-up of a fresh connection and the first call of requests on it (p95 of 8 reopens, wall
// and thread CPU, the page faults of the call's thread, and the same request called a second
// time right after it), the frequent words whose matches the warm-up read, and in how many
// reopens the warm-up had handed its tables over before the first call (tables_ready), and the
// memory of the loops' texts that the filters read (filter_texts_mb). rotatingSearch sends
// requests whose role, genre, key, tempo, text or pack change every call, with what the
// connection keeps per request dropped before each: p95 wall and thread CPU, and how long each
// call held the catalog lock (lock_hold_p95_ms, lock_hold_max_ms; polled every 0.1 ms).
// typed_prefix_rotated sends what a person types (the first one, two or three letters of a
// word, a new text every call), alone and with a role and a sort; freshConnection's typed_*
// are such texts as first calls. textIndexRead times the warm-up's read of the full-text index
// into memory; packIdsOfPage the packs of a result page ("getPackIdsForSoundIds").
// firstSearchOnFreshCatalog sends a person's first search on a fresh copy of the catalog as
// soon as it is opened, while the warm-up runs (`runFirstSearchOnFreshCatalog`).
//
//   bench_catalog_search [--catalog=<file>]   (default: a generated catalog in the
//                                              temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "bench/CatalogBench.h"
#include "loops/library/LoopFilterTable.h"
#include "loops/library/LoopOrderTable.h"
#include "loops/library/LoopStackGenerator.h"
#include "loops/library/PackQueries.h"
#include "loops/library/SoundSearch.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/catalog/SoundRowJson.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using deze::bench::Clock;
using deze::bench::LockWatch;
using deze::bench::millisecondsOf;
using deze::bench::percentile;
using deze::bench::Timed;

juce::String catalogPath;

struct Catalog
{
    static deze::bench::BenchCatalog& get()
    {
        static deze::bench::BenchCatalog catalog ("catalog-200k.db", deze::bench::largeCatalogOptions(), catalogPath);
        return catalog;
    }
};

// The same statements, run bare: every column of every row read, nothing built.
void runBare (deze::SuiteState& state, const deze::loops::SoundSearchPlan& plan)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    if (plan.countSql.isNotEmpty())
    {
        deze::CatalogStatement count (state.catalogDb, plan.countSql);
        count.bind (plan.values);
        count.step();
        benchmark::DoNotOptimize (sqlite3_column_int (count.get(), 0));
    }
    deze::CatalogStatement rows (state.catalogDb, plan.rowsSql);
    rows.bind (plan.values);
    deze::bench::stepEveryColumn (rows);
}

// The CPU time of the first native call of each request in this process (Google Benchmark
// runs a benchmark's function more than once).
std::map<std::string, double> firstCalls;

void report (benchmark::State& bm, const std::string& request, const Timed& native, const Timed& bare,
             const std::vector<double>& json, int rows)
{
    if (!native.cpu.empty())
        firstCalls.emplace (request, native.cpu.front());
    const double nativeCpu = percentile (native.cpu, 0.5), bareCpu = percentile (bare.cpu, 0.5);
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["native_cpu_p50_ms"] = nativeCpu;
    bm.counters["bare_cpu_p50_ms"] = bareCpu;
    bm.counters["ratio_cpu_p50"] = bareCpu > 0.0 ? nativeCpu / bareCpu : 0.0;
    bm.counters["rows"] = rows;
    bm.counters["build_us_per_row"] = rows > 0 ? (nativeCpu - bareCpu) * 1000.0 / rows : 0.0;
    bm.counters["native_cpu_p95_ms"] = percentile (native.cpu, 0.95);
    bm.counters["bare_cpu_p95_ms"] = percentile (bare.cpu, 0.95);
    bm.counters["first_cpu_ms"] = firstCalls.count (request) > 0 ? firstCalls[request] : 0.0;
    bm.counters["json_ms"] = percentile (json, 0.5);
    bm.counters["load1"] = deze::bench::loadAverage();
}

void search (benchmark::State& bm, const char* requestJson)
{
    auto& state = *Catalog::get().state;
    const auto request = juce::JSON::parse (requestJson);

    deze::loops::SoundSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        plan = deze::loops::planSoundSearch (deze::loops::readSoundSearchRequest (request, state.catalogSeed),
                                             deze::soundSelectColumns (state));
    }

    Timed native, bare;
    std::vector<double> json;
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = deze::loops::runSoundSearch (state, request); });
        rows = static_cast<int> (reply["count"]);
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());

        const auto start = Clock::now();
        benchmark::DoNotOptimize (juce::JSON::toString (reply, true).length());
        json.push_back (millisecondsOf (start));

        bare.run ([&] { runBare (state, plan); });
    }
    report (bm, requestJson, native, bare, json, rows);
}

void lookupByIds (benchmark::State& bm)
{
    auto& state = *Catalog::get().state;
    std::vector<int> ids;
    juce::String list;
    for (int i = 0; i < 75; ++i)
    {
        ids.push_back (1 + i * 2617 % 200000);
        list << (i > 0 ? "," : "") << ids.back();
    }

    deze::loops::SoundSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        plan.rowsSql = "SELECT " + deze::soundSelectColumns (state) + " FROM sounds s WHERE s.id IN (" + list + ");";
    }

    Timed native, bare;
    std::vector<double> json;
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = deze::loops::runSoundsByIds (state, ids); });
        rows = static_cast<int> (reply["count"]);

        const auto start = Clock::now();
        benchmark::DoNotOptimize (juce::JSON::toString (reply, true).length());
        json.push_back (millisecondsOf (start));

        bare.run ([&] { runBare (state, plan); });
    }
    report (bm, "lookupByIds", native, bare, json, rows);
}

// The genres of the catalog's loops, as the page's genre list offers them.
std::vector<juce::String> catalogGenres (deze::SuiteState& state)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    std::vector<juce::String> genres;
    deze::CatalogStatement rows (state.catalogDb, "SELECT DISTINCT genre_tags FROM sounds WHERE category = 'loop' AND "
                                                  "genre_tags != '' ORDER BY genre_tags;");
    while (rows && rows.step())
        genres.push_back (juce::String::fromUTF8 (reinterpret_cast<const char*> (sqlite3_column_text (rows.get(), 0))));
    return genres;
}

// Requests of the page whose filters change every call: each call is a new combination, and
// what the connection keeps per request (matching ids, totals, text matches) is dropped before
// it, so every call pays what a person pays who picks a new filter. Reports p95 wall and thread
// CPU, how long the call held the catalog lock (p95 and most), and the planned statements run
// bare on the same requests.
// `withoutTexts`: as before the warm-up hands the loops' texts over (the filters' statements run).
void rotatingSearch (benchmark::State& bm, bool withoutTexts,
                     std::function<juce::String (int, const std::vector<juce::String>&)> requestAt)
{
    auto& state = *Catalog::get().state;
    const auto genres = catalogGenres (state);
    if (genres.empty())
        bm.SkipWithError ("the catalog has no genres");
    std::shared_ptr<const deze::loops::LoopTextTable> texts;
    if (withoutTexts)
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        if (auto* table = deze::loops::loopOrderTableOf (state.catalogDb))
            texts = std::exchange (table->texts, nullptr);
    }
    LockWatch watch (state.catalogMutex);

    Timed native, bare;
    std::vector<double> holds;
    int rows = 0, call = 0;
    for (auto _ : bm)
    {
        const auto text = requestAt (call++, genres);
        const auto request = juce::JSON::parse (text);
        deze::loops::SoundSearchPlan plan;
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            plan = deze::loops::planSoundSearch (deze::loops::readSoundSearchRequest (request, state.catalogSeed),
                                                 deze::soundSelectColumns (state));
            if (auto* table = deze::loops::loopOrderTableOf (state.catalogDb))
            {
                table->conditionMatches.clear();
                table->matches.clear();
                table->totals.clear();
            }
        }

        juce::var reply;
        watch.begin();
        native.run ([&] { reply = deze::loops::runSoundSearch (state, request); });
        holds.push_back (watch.end());
        rows = static_cast<int> (reply["count"]);
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());

        bare.run ([&] { runBare (state, plan); });
    }
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["native_cpu_p95_ms"] = percentile (native.cpu, 0.95);
    bm.counters["bare_cpu_p95_ms"] = percentile (bare.cpu, 0.95);
    bm.counters["lock_hold_p95_ms"] = percentile (holds, 0.95);
    bm.counters["lock_hold_max_ms"] = holds.empty() ? 0.0 : *std::max_element (holds.begin(), holds.end());
    bm.counters["combinations"] = std::min (call, 1000000);
    bm.counters["rows"] = rows;
    bm.counters["load1"] = deze::bench::loadAverage();
    if (texts != nullptr)
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        if (auto* table = deze::loops::loopOrderTableOf (state.catalogDb))
            table->texts = texts;
    }
}

// The page's roles, words and keys (loops/ui: index.html, js/browser.js).
const char* const pageRoles[] = {"drums", "bass", "synth", "pad", "vocals", "fx"};
const char* const words[] = {"dark", "warm", "loop", "house", "deep", "punchy", "airy", "gritty", "vocal", "lush"};
const char* const keyNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const pageSorts[] = {"popular", "newest", "bpm_asc", "bpm_desc", "name_asc", "key_asc", "random"};

template <typename T, size_t n> const T& pick (const T (&list)[n], int i)
{
    return list[static_cast<size_t> (i) % n];
}

juce::String quoted (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}

juce::String roleAndGenre (int i, const std::vector<juce::String>& genres)
{
    // Every role with every genre before any pair repeats; the sort steps on each round.
    const auto g = static_cast<size_t> (i / 6) % genres.size();
    return "{\"role\": \"" + juce::String (pick (pageRoles, i)) + "\", \"genre\": " + quoted (genres[g]) +
           ", \"sort\": \"" + pick (pageSorts, i / 6 / static_cast<int> (genres.size())) + "\", \"limit\": 50}";
}

juce::String genreAlone (int i, const std::vector<juce::String>& genres)
{
    return "{\"genre\": " + quoted (genres[static_cast<size_t> (i) % genres.size()]) + ", \"sort\": \"" +
           pick (pageSorts, i / static_cast<int> (genres.size())) + "\", \"limit\": 50}";
}

juce::String roleAlone (int i, const std::vector<juce::String>&)
{
    return "{\"role\": \"" + juce::String (pick (pageRoles, i)) + "\", \"sort\": \"" + pick (pageSorts, i / 6) +
           "\", \"limit\": 50}";
}

juce::String keyAndRole (int i, const std::vector<juce::String>&)
{
    return "{\"key\": \"" + juce::String (pick (keyNames, i)) + "\", \"scale\": \"" +
           (i / 12 % 2 == 0 ? "Minor" : "Major") + "\", \"role\": \"" + pick (pageRoles, i / 24) + "\", \"limit\": 50}";
}

juce::String roleGenreTempo (int i, const std::vector<juce::String>& genres)
{
    return "{\"role\": \"" + juce::String (pick (pageRoles, i)) +
           "\", \"genre\": " + quoted (genres[static_cast<size_t> (i / 6) % genres.size()]) +
           ", \"bpm\": " + juce::String (90 + i % 61) + ", \"bpm_tolerance\": 3, \"limit\": 50}";
}

juce::String wordAndRole (int i, const std::vector<juce::String>&)
{
    return "{\"query\": \"" + juce::String (pick (words, i)) + "\", \"role\": \"" + pick (pageRoles, i / 10) +
           "\", \"limit\": 50}";
}

juce::String wordAndGenre (int i, const std::vector<juce::String>& genres)
{
    return "{\"query\": \"" + juce::String (pick (words, i)) +
           "\", \"genre\": " + quoted (genres[static_cast<size_t> (i / 10) % genres.size()]) + ", \"sort\": \"" +
           pick (pageSorts, i / 10 / static_cast<int> (genres.size())) + "\", \"limit\": 50}";
}

// A person's first search on a fresh copy of the catalog (no index of the warm-up yet): a
// word, the browse in the tempo order, a role and genre, a typed letter.
void firstSearchOnFreshCatalog (benchmark::State& bm)
{
    const auto root =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-catalog-search");
    const auto pristine =
        deze::bench::benchCatalogFile (root, "catalog-200k-fresh.db", deze::bench::largeCatalogOptions());
    deze::bench::PageForms forms;
    for (const auto& [name, json] :
         {std::pair ("word_dark", R"({"query": "dark"})"), std::pair ("sort_bpm", R"({"sort": "bpm"})"),
          std::pair ("role_genre", R"({"role": "bass", "genre": "House"})"),
          std::pair ("typed_d", R"({"query": "d"})")})
    {
        const auto request = juce::JSON::parse (json);
        forms.push_back ({name,
                          {[request] (deze::SuiteState& st) { return deze::loops::runSoundSearch (st, request); },
                           [] (deze::SuiteState&) {}}});
    }
    deze::bench::runFirstSearchOnFreshCatalog (bm, deze::SuiteProfile::loops(), pristine, root, forms);
}

// First calls on a fresh connection: each iteration reopens the catalog (as an update's
// install does), times the warm-up that the open starts (indexes the file lacks, the tables
// of the text search and the generator, built off the catalog lock), then the first call of
// each request on the new connection. Reports the p95 over the iterations.
// The page faults (minor and major) of the calling thread so far.
double threadPageFaults()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return static_cast<double> (usage.ru_minflt + usage.ru_majflt);
}

// The memory of the loops' texts that the filters read.
double bytesOf (const deze::loops::LoopTextTable& texts)
{
    double bytes = 0.0;
    for (const auto& c : texts.texts)
        bytes += static_cast<double> (
            c.text.size() + c.words.size() +
            4 * (c.starts.size() + c.wordStarts.size() + c.wordValueStarts.size() + c.valuesOfWord.size()));
    for (const auto& values : texts.textOf)
        bytes += 4.0 * static_cast<double> (values.size());
    return bytes + 4.0 * static_cast<double> (texts.keyOf.size() + texts.scaleOf.size());
}

void freshConnection (benchmark::State& bm)
{
    auto& state = *Catalog::get().state;
    const char* requests[] = {R"({"query": "loop"})",
                              R"({"query": "dark"})",
                              R"({"query": "deep house"})",
                              R"({"packId": 17})",
                              R"({"sort": "bpm"})",
                              R"({"sort": "random", "seed": 5})",
                              R"({"role": "bass", "genre": "House"})",
                              R"({"query": "loop", "role": "drums", "genre": "Techno"})",
                              R"({"query": "d"})",
                              R"({"query": "da"})",
                              R"({"query": "dar", "role": "bass"})"};
    constexpr int requestCount = static_cast<int> (sizeof (requests) / sizeof (requests[0]));
    std::vector<double> warmup, generator, lockWait;
    double frequentWords = 0.0, builtBeforeCalls = 0.0, textsMegabytes = 0.0;
    std::vector<std::vector<double>> calls (requestCount), callCpu (requestCount), callFaults (requestCount),
        secondCalls (requestCount);
    for (auto _ : bm)
    {
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            state.openCatalogDatabase();
        }
        auto start = Clock::now();
        state.waitForCatalogWarmup (600000);
        warmup.push_back (millisecondsOf (start));
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            if (const auto* table = deze::loops::loopOrderTableOf (state.catalogDb))
            {
                frequentWords = static_cast<double> (table->frequentMatches.size());
                builtBeforeCalls += table->tableBuilt ? 1.0 : 0.0;
                textsMegabytes = table->texts != nullptr ? bytesOf (*table->texts) / 1.0e6 : 0.0;
            }
        }

        // The generator's first call holds the catalog lock for all its catalog reads.
        start = Clock::now();
        benchmark::DoNotOptimize (
            deze::loops::generateLoopStackLanes (state, juce::JSON::parse (R"({"genre": "House", "seed": 77})")));
        generator.push_back (millisecondsOf (start));

        for (int i = 0; i < requestCount; ++i)
        {
            start = Clock::now();
            const auto cpuStart = deze::bench::threadCpuMilliseconds();
            const auto faultStart = threadPageFaults();
            const auto reply = deze::loops::runSoundSearch (state, juce::JSON::parse (requests[i]));
            calls[static_cast<size_t> (i)].push_back (millisecondsOf (start));
            callCpu[static_cast<size_t> (i)].push_back (deze::bench::threadCpuMilliseconds() - cpuStart);
            callFaults[static_cast<size_t> (i)].push_back (threadPageFaults() - faultStart);
            if (!static_cast<bool> (reply["success"]))
                bm.SkipWithError (reply["error"].toString().toRawUTF8());
            start = Clock::now();
            deze::loops::runSoundSearch (state, juce::JSON::parse (requests[i]));
            secondCalls[static_cast<size_t> (i)].push_back (millisecondsOf (start));
        }
    }
    bm.counters["warmup_p95_ms"] = percentile (warmup, 0.95);
    bm.counters["frequent_words"] = frequentWords;
    bm.counters["filter_texts_mb"] = textsMegabytes;
    bm.counters["tables_ready"] = builtBeforeCalls;
    bm.counters["first_open_warmup_ms"] = Catalog::get().warmupMs;
    bm.counters["generator_p95_ms"] = percentile (generator, 0.95);
    const char* names[] = {"loop",    "dark",     "deep_house",    "pack",
                           "bpm",     "random",   "role_genre",    "loop_role_genre",
                           "typed_d", "typed_da", "typed_dar_role"};
    for (int i = 0; i < requestCount; ++i)
    {
        bm.counters[std::string (names[i]) + "_p95_ms"] = percentile (calls[static_cast<size_t> (i)], 0.95);
        bm.counters[std::string (names[i]) + "_cpu_p95_ms"] = percentile (callCpu[static_cast<size_t> (i)], 0.95);
        bm.counters[std::string (names[i]) + "_faults_p95"] = percentile (callFaults[static_cast<size_t> (i)], 0.95);
        bm.counters[std::string (names[i]) + "_second_p95_ms"] =
            percentile (secondCalls[static_cast<size_t> (i)], 0.95);
    }
    bm.counters["load1"] = deze::bench::loadAverage();
}
juce::String wordInPack (int i, const std::vector<juce::String>&)
{
    return "{\"query\": \"" + juce::String (pick (words, i)) + "\", \"packId\": " + juce::String (1 + i * 37 % 800) +
           ", \"limit\": 50}";
}

juce::String wordKeyTempo (int i, const std::vector<juce::String>&)
{
    return "{\"query\": \"" + juce::String (pick (words, i)) + "\", \"key\": \"" + pick (keyNames, i / 10) +
           "\", \"scale\": \"Minor\", \"bpm\": " + juce::String (90 + i % 61) + ", \"bpm_tolerance\": 3, \"sort\": \"" +
           pick (pageSorts, i / 3) + "\", \"limit\": 50}";
}

// What a person types: the first one, two or three letters of a word (the page searches as
// the text changes), in the page's default order (best match) and with a role.
juce::String typedPrefix (int i, const std::vector<juce::String>&)
{
    const juce::String word (pick (words, i / 3));
    return "{\"query\": " + quoted (word.substring (0, 1 + i % 3)) + ", \"limit\": 50}";
}

juce::String typedPrefixWithRole (int i, const std::vector<juce::String>& genres)
{
    const juce::String word (pick (words, i / 3));
    return "{\"query\": " + quoted (word.substring (0, 1 + i % 3)) + ", \"role\": \"" + pick (pageRoles, i / 30) +
           "\", \"sort\": \"" + pick (pageSorts, i / 5) + "\", \"limit\": 50}";
}

// "getPackIdsForSoundIds" as the page calls it after every search: the packs of a result page
// (50 loops of a text search), beside its statement run bare; and how long it held the lock.
void packIdsOfPage (benchmark::State& bm)
{
    auto& state = *Catalog::get().state;
    const auto reply = juce::JSON::parse (juce::JSON::toString (
        deze::loops::runSoundSearch (state, juce::JSON::parse (R"({"query": "dark", "limit": 50})")), true));
    juce::Array<juce::var> ids;
    std::vector<int> plainIds;
    if (const auto* sounds = reply["sounds"].getArray())
        for (const auto& sound : *sounds)
        {
            ids.add (sound["id"]);
            plainIds.push_back (static_cast<int> (sound["id"]));
        }
    auto argument = juce::var (new juce::DynamicObject());
    argument.getDynamicObject()->setProperty ("ids", ids);
    struct Statement
    {
        juce::String sql;
        std::vector<deze::SqlValue> values;
    };
    const std::vector<Statement> statement = {{"SELECT DISTINCT product_id FROM sounds WHERE +category = 'loop' AND "
                                               "+product_id > 0 AND id IN (" +
                                                   deze::decimalList (plainIds) + ");",
                                               {}}};
    LockWatch watch (state.catalogMutex);
    Timed native, bare;
    std::vector<double> holds;
    int packs = 0;
    for (auto _ : bm)
    {
        watch.begin();
        native.run ([&] { packs = deze::loops::queryPackIdsForSoundIds (state, argument).size(); });
        holds.push_back (watch.end());
        bare.run ([&] { deze::bench::stepStatements (state, statement); });
    }
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["native_cpu_p95_ms"] = percentile (native.cpu, 0.95);
    bm.counters["lock_hold_max_ms"] = holds.empty() ? 0.0 : *std::max_element (holds.begin(), holds.end());
    bm.counters["ids"] = static_cast<double> (plainIds.size());
    bm.counters["packs"] = packs;
    bm.counters["load1"] = deze::bench::loadAverage();
}
// The warm-up's read of the full-text index into memory, on a read-only connection of its own
// (as the warm-up runs it, off the catalog lock): wall and thread CPU, words and memory.
void textIndexRead (benchmark::State& bm)
{
    const auto file = Catalog::get().state->catalogDbFile;
    Timed reads;
    size_t words = 0, bytes = 0;
    for (auto _ : bm)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
        reads.run (
            [&]
            {
                if (const auto index = deze::CatalogTextIndex::read (db))
                {
                    words = index->wordCount();
                    bytes = index->memoryBytes();
                }
            });
        sqlite3_close_v2 (db);
    }
    bm.counters["read_p50_ms"] = percentile (reads.wall, 0.5);
    bm.counters["read_cpu_p50_ms"] = percentile (reads.cpu, 0.5);
    bm.counters["words"] = static_cast<double> (words);
    bm.counters["index_mb"] = static_cast<double> (bytes) / 1.0e6;
    bm.counters["load1"] = deze::bench::loadAverage();
}

} // namespace

BENCHMARK_CAPTURE (search, empty_browse, "{}")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_query, R"({"query": "dark"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_two_words, R"({"query": "warm pads"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
// Common single words ("loop" is in three quarters of the titles) and two-word queries.
BENCHMARK_CAPTURE (search, word_loop, R"({"query": "loop"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, word_house, R"({"query": "house"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, word_loop_page_3, R"({"query": "loop", "page": 3})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, two_words_deep_house, R"({"query": "deep house"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, two_words_dark_bass, R"({"query": "dark bass"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, word_with_sort, R"({"query": "dark", "sort": "bpm"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// A pack's page, and a later page of another pack in another order.
BENCHMARK_CAPTURE (search, pack_page, R"({"packId": 17})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, pack_page_newest, R"({"packId": 4321, "sort": "newest", "limit": 20, "page": 2})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// Every sort key of the browser without a query.
BENCHMARK_CAPTURE (search, sort_popular, R"({"sort": "popular"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_recommended, R"({"sort": "recommended"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_newest, R"({"sort": "newest"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_bpm, R"({"sort": "bpm"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_bpm_desc, R"({"sort": "bpm_desc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_name, R"({"sort": "name"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_name_desc, R"({"sort": "name_desc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_key_asc, R"({"sort": "key_asc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_key_desc, R"({"sort": "key_desc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, role_and_genre, R"({"role": "bass", "genre": "house"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, random_diversified, R"({"sort": "random", "seed": 99})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, tempo_window, R"({"bpm": 120, "bpm_tolerance": 3})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, ids_preserve,
                   R"({"ids": [5, 3, 17, 2000, 150000, 99, 77777, 4242, 31337, 123456], "sort": "preserve"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (rotatingSearch, word_in_pack_rotated, false, wordInPack)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, word_key_tempo_rotated, false, wordKeyTempo)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
// Filters that change every call (nothing kept from an earlier call helps).
BENCHMARK_CAPTURE (rotatingSearch, role_and_genre_rotated, false, roleAndGenre)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, genre_rotated, false, genreAlone)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, role_rotated, false, roleAlone)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, key_and_role_rotated, false, keyAndRole)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, role_genre_tempo_rotated, false, roleGenreTempo)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, word_and_role_rotated, false, wordAndRole)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, word_and_genre_rotated, false, wordAndGenre)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
// The same without the loops' texts: the filters' statements read the matching ids.
BENCHMARK_CAPTURE (rotatingSearch, role_and_genre_rotated_without_texts, true, roleAndGenre)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
BENCHMARK_CAPTURE (rotatingSearch, role_rotated_without_texts, true, roleAlone)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);
// Typed prefixes: every call a new text, nothing kept from an earlier one.
BENCHMARK_CAPTURE (rotatingSearch, typed_prefix_rotated, false, typedPrefix)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (60);
BENCHMARK_CAPTURE (rotatingSearch, typed_prefix_role_sort_rotated, false, typedPrefixWithRole)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (60);
BENCHMARK (textIndexRead)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (packIdsOfPage)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (lookupByIds)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (freshConnection)->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (firstSearchOnFreshCatalog)->Unit (benchmark::kMillisecond)->Iterations (8);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
