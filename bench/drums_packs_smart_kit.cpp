// Latency of the drum page's pack search ("searchPacks") and smart kit ("generateSmartKit")
// on a generated 200,000-sound catalog (drum one-shots of drum-kit titles, one titled for
// every role), called through the page's native functions as the page calls them (the
// handler starts a worker, the worker runs the job under the catalog lock, the reply comes
// back through the message loop), beside the same statements run bare through SQLite in the
// same process (prepare, bind, step every row reading every column, finalize).
//
// Each benchmark alternates the two so both see the same machine load and reports p50 and
// p95 wall-clock latency in milliseconds, the ratio of the p95s and load1, the machine's
// one-minute load average when it ended. Targets: a twelve-lane smart kit under 500 ms p95,
// a pack search under 20 ms p95. The "/temp_counts" cases run on the same catalog without
// `packs.drums_count`, where the pack search joins the connection's count table.
//
//   bench_drums_packs_smart_kit [--catalog=<file>]   (default: generated catalogs in the
//                                                     temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "bench/BenchNativeCall.h"
#include "bench/CatalogBench.h"
#include "drums/editor/DrumPackNatives.h"
#include "drums/library/DrumOneShotSearch.h"
#include "drums/library/DrumPackSearch.h"
#include "drums/library/DrumSoundObject.h"
#include "platform/bridge/NativeDispatcher.h"
#include "suite/catalog/CatalogStatement.h"

#include <sqlite3.h>

#include <map>
#include <random>

namespace
{
using deze::bench::percentile;
using deze::bench::Timed;

juce::String catalogPath;

const char* const twelveRoles[] = {"kick",   "snare", "clap", "chat", "ohat",   "hihat",
                                   "cymbal", "tom",   "perc", "rim",  "sub808", "perc"};

// A "Deze Drums" state whose catalog connection is open on a generated catalog, and the
// page's pack natives over it.
struct DrumPacksCatalog
{
    juce::File root;
    std::unique_ptr<deze::SuiteState> state;
    std::unique_ptr<deze::drums::DrumCatalogStatusSource> status;
    deze::platform::WorkerGroup workers;
    juce::Component editor;
    std::unique_ptr<deze::platform::NativeDispatcher> dispatcher;

    explicit DrumPacksCatalog (bool drumsCountColumn)
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-drums-packs");
        root.createDirectory();
        auto file = catalogPath.isNotEmpty() && drumsCountColumn
                        ? juce::File (catalogPath)
                        : root.getChildFile (drumsCountColumn ? "drums-200k.db" : "drums-200k-no-count.db");
        if (!file.existsAsFile())
        {
            auto options = deze::bench::largeCatalogOptions();
            options.drumRoleSounds = true;
            options.unpackedDrumSounds = 200;
            options.productCounts = drumsCountColumn;
            std::string error;
            if (!deze::fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error))
                std::fprintf (stderr, "cannot write the catalog: %s\n", error.c_str());
        }

        deze::SuiteFolders folders{root.getChildFile (drumsCountColumn ? "config" : "config-no-count"),
                                   root.getChildFile ("documents"), root.getChildFile ("cache")};
        state = std::make_unique<deze::SuiteState> (deze::SuiteProfile::drums(), folders);
        state->initialise();
        {
            std::lock_guard<std::mutex> lock (state->catalogMutex);
            state->catalogDbFile = file;
            state->openCatalogDatabase();
        }
        state->waitForCatalogWarmup (600000);
        status = std::make_unique<deze::drums::DrumCatalogStatusSource> (*state);
        deze::drums::NativeBodies bodies;
        deze::drums::addPackNatives (bodies, {*state, *status, workers, editor});
        dispatcher =
            std::make_unique<deze::platform::NativeDispatcher> (deze::drums::withDrumNativeFunctions ({}, bodies));
    }
    ~DrumPacksCatalog() { workers.stopAndWait(); }

    static DrumPacksCatalog& get (bool drumsCountColumn)
    {
        static juce::ScopedJuceInitialiser_GUI juce;
        static std::map<bool, std::unique_ptr<DrumPacksCatalog>> catalogs;
        auto& catalog = catalogs[drumsCountColumn];
        if (catalog == nullptr)
            catalog = std::make_unique<DrumPacksCatalog> (drumsCountColumn);
        return *catalog;
    }

    // One call as the page makes it, answered through the message loop.
    juce::var call (const juce::String& name, const juce::var& request)
    {
        return deze::bench::callNative (*dispatcher, name, request);
    }
};

size_t readAllColumns (deze::CatalogStatement& statement)
{
    size_t bytes = 0;
    while (statement.step())
        for (int c = 0; c < sqlite3_column_count (statement.get()); ++c)
            bytes += static_cast<size_t> (sqlite3_column_bytes (statement.get(), c)) +
                     (sqlite3_column_text (statement.get(), c) != nullptr);
    return bytes;
}

void report (benchmark::State& bm, const Timed& native, const Timed& bare)
{
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["ratio_p95"] =
        percentile (bare.wall, 0.95) > 0.0 ? percentile (native.wall, 0.95) / percentile (bare.wall, 0.95) : 0.0;
    bm.counters["load1"] = deze::bench::loadAverage();
}

void packSearch (benchmark::State& bm, const char* requestJson, bool drumsCountColumn)
{
    auto& catalog = DrumPacksCatalog::get (drumsCountColumn);
    auto& state = *catalog.state;
    const auto request = juce::JSON::parse (requestJson);
    const auto plan =
        deze::drums::planDrumPackSearch (deze::drums::readDrumPackSearchRequest (request), state.packsHaveDrumCounts);
    Timed native, bare;
    int packs = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = catalog.call ("searchPacks", request); });
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        packs = reply["packs"].size();
        bare.run (
            [&]
            {
                std::lock_guard<std::mutex> lock (state.catalogMutex);
                for (const auto* sql : {&plan.countSql, &plan.pageSql})
                {
                    deze::CatalogStatement statement (state.catalogDb, *sql);
                    statement.bind (plan.values);
                    benchmark::DoNotOptimize (readAllColumns (statement));
                }
            });
    }
    report (bm, native, bare);
    bm.counters["packs"] = packs;
}

// The kit's candidate statements run bare: one per lane (no relaxation), each with a new seed.
void smartKit (benchmark::State& bm, const char* genre)
{
    auto& catalog = DrumPacksCatalog::get (true);
    auto& state = *catalog.state;
    juce::Array<juce::var> roles;
    for (const auto* role : twelveRoles)
        roles.add (role);
    auto* object = new juce::DynamicObject();
    object->setProperty ("roles", roles);
    if (*genre != 0)
        object->setProperty ("genre", genre);
    const juce::var request (object);

    std::mt19937 random (7);
    Timed native, bare;
    int filled = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = catalog.call ("generateSmartKit", request); });
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        filled = 0;
        for (const auto& lane : *reply["lanes"].getArray())
            filled += lane.isObject() ? 1 : 0;
        bare.run (
            [&]
            {
                std::lock_guard<std::mutex> lock (state.catalogMutex);
                for (const auto* role : twelveRoles)
                {
                    juce::String sql = juce::String ("SELECT ") + deze::drums::drumSoundSelectColumns +
                                       " FROM sounds s INDEXED BY idx_sounds_group_titles WHERE s.category = "
                                       "'one-shot' AND (" +
                                       deze::drums::roleFilterSql (role) + ")";
                    if (*genre != 0)
                        sql << " AND (s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)";
                    sql << " ORDER BY (((s.id * 1103515245 + " << (int) (random() % 1073741824u + 1)
                        << ") & 2147483647) % 1000003) ASC LIMIT 32;";
                    deze::CatalogStatement statement (state.catalogDb, sql);
                    if (*genre != 0)
                    {
                        const auto pattern = deze::SqlValue::ofText ("%" + juce::String (genre) + "%");
                        statement.bind ({pattern, pattern, pattern});
                    }
                    benchmark::DoNotOptimize (readAllColumns (statement));
                }
            });
    }
    report (bm, native, bare);
    bm.counters["lanes_filled"] = filled;
}
} // namespace

BENCHMARK_CAPTURE (smartKit, twelve_lanes, "")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK_CAPTURE (smartKit, twelve_lanes_genre, "trap")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK_CAPTURE (packSearch, popular, "{}", true)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (packSearch, text, R"({"query": "dark house"})", true)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (packSearch, genre_page_3, R"({"genre": "house", "page": 3, "limit": 20})", true)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (packSearch, by_count, R"({"sort": "sounds"})", true)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (packSearch, popular_temp_counts, "{}", false)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (packSearch, text_temp_counts, R"({"query": "dark house"})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
