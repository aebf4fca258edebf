// Cost of opening the catalog for "Deze Zevir" (SuiteState::openCatalogDatabase with the
// profile's counting step), which the processor's constructor pays when the suite state is
// first initialised, on a generated 421,586-sound catalog whose packs carry no ambience
// counts: the opener probes the schema and builds the connection's temporary table of
// ambience sounds per pack. Two shapes: with `sound_group` and the index idx_sounds_suite
// (the count reads the index), and without either (the 35 LIKE terms per sound).
//
// Each iteration runs the opener, then the same statements bare through SQLite (open
// read-only, pragmas, the four probes, the temporary table script, the two counts, close),
// so that both see the same machine load. Reported: p50 and p95 wall-clock milliseconds,
// the p50 of the calling thread's CPU time, the ratio of the CPU p50s, the ambience count
// and the one-minute load average.
//
//   bench_zevir_catalog_open [--catalog=<file>]   (the sound_group shape's catalog; by
//                                                  default both are generated in the
//                                                  temporary folder on first use)

#include <benchmark/benchmark.h>

#include "ambience/library/ZevirCatalog.h"
#include "bench/CatalogBench.h"

#include <sqlite3.h>

namespace
{
using deze::bench::percentile;
using deze::bench::Timed;

juce::String catalogPath;

struct Shape
{
    juce::String fileName;
    deze::fixtures::CatalogOptions options;
};

Shape shapeOf (bool soundGroupAndIndex)
{
    Shape shape;
    shape.fileName = soundGroupAndIndex ? "catalog-zevir-421k.db" : "catalog-zevir-421k-keywords.db";
    shape.options.soundCount = 421586;
    shape.options.seed = 11;
    shape.options.productCounts = false;
    shape.options.soundGroup = soundGroupAndIndex;
    shape.options.indexes = soundGroupAndIndex;
    return shape;
}

// A "Deze Zevir" suite state over a sandbox in the temporary folder, pointed at a catalog.
struct ZevirBenchState
{
    juce::File root;
    std::unique_ptr<deze::SuiteState> state;

    explicit ZevirBenchState (bool soundGroupAndIndex)
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-zevir-catalog");
        root.createDirectory();

        const auto shape = shapeOf (soundGroupAndIndex);
        auto file = soundGroupAndIndex && catalogPath.isNotEmpty() ? juce::File (catalogPath)
                                                                   : root.getChildFile (shape.fileName);
        if (!file.existsAsFile())
        {
            std::string error;
            if (!deze::fixtures::writeCatalog (file.getFullPathName().toStdString(), shape.options, &error))
                std::fprintf (stderr, "cannot write the catalog: %s\n", error.c_str());
        }

        deze::SuiteFolders folders{root.getChildFile ("config"), root.getChildFile ("documents"),
                                   root.getChildFile ("cache")};
        state = std::make_unique<deze::SuiteState> (deze::SuiteProfile::zevir(), folders);
        state->initialise();
        std::lock_guard<std::mutex> lock (state->catalogMutex);
        state->closeCatalogDatabase();
        state->catalogDbFile = file;
    }
};

void exec (sqlite3* db, const juce::String& sql)
{
    sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr);
}

void stepAll (sqlite3* db, const juce::String& sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step (stmt) == SQLITE_ROW)
            benchmark::DoNotOptimize (sqlite3_column_text (stmt, 1));
    sqlite3_finalize (stmt);
}

// The opener's statements for this catalog, run bare.
void openBare (const juce::File& file, const juce::String& filter, bool indexHint)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    exec (db, "PRAGMA temp_store = MEMORY;");
    exec (db, "PRAGMA cache_size = -16384;");
    exec (db, "PRAGMA mmap_size = 300000000;");
    stepAll (db, "PRAGMA table_info(sounds);");
    stepAll (db, "PRAGMA index_list(sounds);");
    stepAll (db, "PRAGMA table_info(packs);");
    stepAll (db, "SELECT name FROM sqlite_master WHERE type='table' AND name IN ('sounds_fts', 'packs_fts');");
    exec (db, "DROP TABLE IF EXISTS temp.zevir_pack_counts;"
              "CREATE TEMP TABLE zevir_pack_counts (product_id INTEGER PRIMARY KEY, cnt INTEGER NOT NULL);"
              "INSERT INTO temp.zevir_pack_counts (product_id, cnt) SELECT s.product_id, COUNT(*) FROM sounds s " +
                  juce::String (indexHint ? "INDEXED BY idx_sounds_suite " : "") + "WHERE " + filter +
                  " AND s.product_id > 0 GROUP BY s.product_id;");
    stepAll (db, "SELECT COUNT(*), COALESCE(SUM(cnt), 0) FROM temp.zevir_pack_counts WHERE cnt > 0;");
    stepAll (db, "SELECT COUNT(*) FROM packs p JOIN temp.zevir_pack_counts apc ON apc.product_id = p.id WHERE "
                 "apc.cnt > 0;");
    sqlite3_close_v2 (db);
}

void openCatalog (benchmark::State& bm, bool soundGroupAndIndex)
{
    static ZevirBenchState withIndex (true);
    static ZevirBenchState keywords (false);
    auto& st = soundGroupAndIndex ? *withIndex.state : *keywords.state;

    juce::String filter;
    bool hint = false;
    int counted = 0;
    bool tempTable = false;
    Timed native, bare;
    for (auto _ : bm)
    {
        {
            std::lock_guard<std::mutex> lock (st.catalogMutex);
            st.closeCatalogDatabase();
            native.run ([&] { st.openCatalogDatabase(); });
            filter = deze::ambience::zevirSoundFilterSql (st, "s");
            hint = st.hasSoundGroup && st.hasSuiteIndex;
            counted = st.zevirCount;
            tempTable = st.hasZevirPackCounts;
        }
        bare.run ([&] { openBare (st.catalogDbFile, filter, hint); });
    }

    const double nativeCpu = percentile (native.cpu, 0.5);
    const double bareCpu = percentile (bare.cpu, 0.5);
    bm.counters["native_p50_ms"] = percentile (native.wall, 0.5);
    bm.counters["native_p95_ms"] = percentile (native.wall, 0.95);
    bm.counters["bare_p50_ms"] = percentile (bare.wall, 0.5);
    bm.counters["bare_p95_ms"] = percentile (bare.wall, 0.95);
    bm.counters["native_cpu_p50_ms"] = nativeCpu;
    bm.counters["bare_cpu_p50_ms"] = bareCpu;
    bm.counters["ratio_cpu_p50"] = bareCpu > 0.0 ? nativeCpu / bareCpu : 0.0;
    bm.counters["zevir_count"] = counted;
    bm.counters["temp_table"] = tempTable ? 1 : 0;
    bm.counters["load1"] = deze::bench::loadAverage();
}
} // namespace

BENCHMARK_CAPTURE (openCatalog, sound_group_and_index, true)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK_CAPTURE (openCatalog, keywords_no_index, false)->Unit (benchmark::kMillisecond)->MinTime (3.0);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
