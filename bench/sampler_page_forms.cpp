// Every catalog request the sampler's page sends, on a generated 200,000-sound catalog (half
// of its one-shots tonal, the packs without sampler counts so the tonal one-shots are counted
// from the sounds), called as the page's natives run them (the library function on the
// benchmark's thread) beside the same statements run bare as the reference.
//
// pageForm: one request form, called repeatedly. Reported: p50 and p95 wall-clock
// milliseconds of the call and of its plain statements run bare (a text joined from
// "sounds_fts"; every column of every row read), the thread CPU p95 of both, how long the call
// held the catalog lock (lock_hold_p95_ms, lock_hold_max_ms; a watcher thread polls it every
// 0.1 ms), the rows returned and load1, the machine's one-minute load average at the end.
//
// openAndFirstCalls: each iteration closes the catalog connection, opens it again as the
// plug-in does (the counting step under the catalog lock), then sends every form once at
// once, while the warm-up runs: the lock held by the opening (open_lock_p95_ms,
// open_lock_max_ms), by any first call (first_lock_p95_ms, first_lock_max_ms), and the first
// calls' wall time (first_wall_p95_ms, first_wall_max_ms: while the warm-up runs the searches
// answer from their statements on a connection of their own), with the warm-up's duration
// measured alone (warmup_p50_ms).
//
// firstSearchOnFreshCatalog: a person's first search on a fresh copy of the catalog, sent as
// soon as it is opened (`runFirstSearchOnFreshCatalog`).
//
//   bench_sampler_page_forms [--catalog=<file>]   (default: a generated catalog in the
//                                                  temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "bench/CatalogBench.h"
#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerInspirer.h"
#include "sampler/library/SamplerPackLookups.h"
#include "sampler/library/SamplerSearchFilters.h"
#include "sampler/library/SamplerSoundSearch.h"
#include "suite/catalog/CatalogStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>

namespace
{

juce::String catalogPath;

juce::File benchRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-sampler-forms");
}

deze::fixtures::CatalogOptions catalogOptions()
{
    auto options = deze::bench::largeCatalogOptions();
    options.tonalOneShots = true;
    options.samplerCountSum = 0; // no pack carries a count: the warm-up counts the sounds
    return options;
}

struct SamplerCatalog
{
    juce::File root;
    std::unique_ptr<deze::SuiteState> state;
    juce::Array<juce::var> pageIds; // 60 tonal one-shots, as a result page lists them
    int packId = 0;

    SamplerCatalog()
    {
        root = benchRoot();
        state = deze::bench::openCatalogState (
            deze::SuiteProfile::sampler(),
            deze::bench::benchCatalogFile (root, "tonal-200k-counted.db", catalogOptions(), catalogPath),
            {root.getChildFile ("config"), root.getChildFile ("documents"), root.getChildFile ("cache")});
        state->waitForCatalogWarmup (600000);

        std::lock_guard<std::mutex> lock (state->catalogMutex);
        const auto where = deze::sampler::tonalOneShotWhere (*state);
        deze::CatalogStatement rows (state->catalogDb, "SELECT s.id FROM sounds s WHERE (" + where +
                                                           ") ORDER BY (s.id * 7919) % 200003 LIMIT 60;");
        while (rows.step())
            pageIds.add (sqlite3_column_int (rows.get(), 0));
        deze::CatalogStatement pack (state->catalogDb, "SELECT s.product_id FROM sounds s WHERE (" + where +
                                                           ") GROUP BY s.product_id ORDER BY COUNT(*) DESC LIMIT 1;");
        packId = pack.step() ? sqlite3_column_int (pack.get(), 0) : 0;
    }

    static SamplerCatalog& get()
    {
        static SamplerCatalog catalog;
        return catalog;
    }
};

using Form = deze::bench::PageForm;

void searchBare (deze::SuiteState& state, const juce::var& request)
{
    const auto query = deze::sampler::readTonalSearchQuery (request);
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    const auto plan =
        deze::sampler::planTonalSearch (state, query, deze::sampler::normaliseSearchSeed (query.seed), false);
    if (!plan.fullText)
    {
        deze::CatalogStatement count (state.catalogDb, plan.countSql);
        count.bind (plan.values);
        count.step();
    }
    deze::CatalogStatement rows (state.catalogDb, plan.rowsSql);
    rows.bind (plan.values);
    deze::bench::stepEveryColumn (rows);
}

Form searchForm (const juce::String& json)
{
    const auto request = juce::JSON::parse (json);
    return {[request] (deze::SuiteState& s) { return deze::sampler::queryTonalOneShots (s, request); },
            [request] (deze::SuiteState& s) { searchBare (s, request); }};
}

Form packForm (const juce::String& json)
{
    const auto request = juce::JSON::parse (json);
    return {[request] (deze::SuiteState& s) { return deze::sampler::queryPacks (s, request); },
            [request] (deze::SuiteState& s)
            {
                const auto r = deze::sampler::readPackSearchRequest (request);
                std::lock_guard<std::mutex> lock (s.catalogMutex);
                const auto plan = deze::sampler::planPackSearch (s, r, 1337);
                for (const auto* sql : {&plan.countSql, &plan.pageSql})
                {
                    deze::CatalogStatement rows (s.catalogDb, *sql);
                    rows.bind (plan.values);
                    deze::bench::stepEveryColumn (rows);
                }
            }};
}

// Every form of the page (sampler/ui: catalog-search.js), by name.
deze::bench::PageForms pageForms()
{
    auto& catalog = SamplerCatalog::get();
    const auto pack = juce::String (catalog.packId);
    deze::bench::PageForms forms;
    for (const auto* category : {"all", "808_sub", "plucks_bells", "lush_pads", "keys_lofi", "synth_leads", "vocal",
                                 "strings_brass", "chords_stabs"})
        forms.push_back (
            {juce::String ("browse_") + category,
             searchForm (R"({"query": "", "category": ")" + juce::String (category) + R"(", "limit": 60})")});
    for (const auto* text : {"p", "pa", "pad", "warm pads"})
        forms.push_back (
            {juce::String ("typed_") + juce::String (text).replace (" ", "_"),
             searchForm (R"({"query": ")" + juce::String (text) + R"(", "category": "all", "limit": 60})")});
    forms.push_back ({"typed_k_keys", searchForm (R"({"query": "k", "category": "keys_lofi", "limit": 60})")});
    forms.push_back ({"pack", searchForm (R"({"query": "", "category": "all", "limit": 60, "packId": )" + pack + "}")});
    forms.push_back (
        {"pack_pads", searchForm (R"({"query": "", "category": "lush_pads", "limit": 60, "packId": )" + pack + "}")});
    forms.push_back ({"packs_list", packForm (R"({"limit": 200})")});
    forms.push_back ({"packs_of_page", packForm ("{\"packIds\": " + juce::JSON::toString (catalog.pageIds) + "}")});

    const auto ids = catalog.pageIds;
    std::vector<juce::int64> idList;
    for (const auto& id : ids)
        idList.push_back (static_cast<int> (id));
    forms.push_back ({"sounds_by_ids",
                      {[idList] (deze::SuiteState& s) { return deze::sampler::querySoundsByIds (s, idList); },
                       [] (deze::SuiteState&) {}}});
    forms.push_back ({"pack_ids_of_page",
                      {[ids] (deze::SuiteState& s) { return deze::sampler::queryPackIdsForSoundIds (s, ids); },
                       [idList] (deze::SuiteState& s)
                       {
                           std::lock_guard<std::mutex> lock (s.catalogMutex);
                           deze::CatalogStatement rows (s.catalogDb, deze::sampler::packIdsForSoundIdsSql (s, idList));
                           deze::bench::stepEveryColumn (rows);
                       }}});
    const int packId = catalog.packId;
    forms.push_back ({"pack_summary",
                      {[packId] (deze::SuiteState& s) { return deze::sampler::queryPackSoundsSummary (s, packId); },
                       [] (deze::SuiteState&) {}}});
    forms.push_back (
        {"inspire_patch",
         {[] (deze::SuiteState& s)
          { return deze::sampler::generateInspiredPatch (s, juce::JSON::parse (R"({"category": "keys_lofi"})")); },
          [] (deze::SuiteState&) {}}});
    return forms;
}

void pageForm (benchmark::State& bm, const char* name)
{
    deze::bench::runPageForm (bm, *SamplerCatalog::get().state, pageForms(), name);
}

void openAndFirstCalls (benchmark::State& bm)
{
    deze::bench::runOpenAndFirstCalls (bm, *SamplerCatalog::get().state, pageForms());
}

// A person's first search on a fresh copy of the catalog (no index of the warm-up yet): the
// browse, a category, a typed letter, a word.
void firstSearchOnFreshCatalog (benchmark::State& bm)
{
    const auto root = benchRoot();
    const auto pristine = deze::bench::benchCatalogFile (root, "tonal-200k-counted-fresh.db", catalogOptions());
    deze::bench::PageForms forms;
    for (const auto& [name, json] :
         {std::pair ("browse", R"({"query": "", "category": "all", "limit": 60})"),
          std::pair ("category_pads", R"({"query": "", "category": "lush_pads", "limit": 60})"),
          std::pair ("typed_p", R"({"query": "p", "category": "all", "limit": 60})"),
          std::pair ("text_warm", R"({"query": "warm", "category": "all", "limit": 60})")})
        forms.push_back ({name, searchForm (json)});
    deze::bench::runFirstSearchOnFreshCatalog (bm, deze::SuiteProfile::sampler(), pristine, root, forms);
}
} // namespace

#define SAMPLER_FORM(name) BENCHMARK_CAPTURE (pageForm, name, #name)->Unit (benchmark::kMillisecond)->MinTime (1.0)
SAMPLER_FORM (browse_all);
SAMPLER_FORM (browse_808_sub);
SAMPLER_FORM (browse_plucks_bells);
SAMPLER_FORM (browse_lush_pads);
SAMPLER_FORM (browse_keys_lofi);
SAMPLER_FORM (browse_synth_leads);
SAMPLER_FORM (browse_vocal);
SAMPLER_FORM (browse_strings_brass);
SAMPLER_FORM (browse_chords_stabs);
SAMPLER_FORM (typed_p);
SAMPLER_FORM (typed_pa);
SAMPLER_FORM (typed_pad);
SAMPLER_FORM (typed_warm_pads);
SAMPLER_FORM (typed_k_keys);
SAMPLER_FORM (pack);
SAMPLER_FORM (pack_pads);
SAMPLER_FORM (packs_list);
SAMPLER_FORM (packs_of_page);
SAMPLER_FORM (sounds_by_ids);
SAMPLER_FORM (pack_ids_of_page);
SAMPLER_FORM (pack_summary);
SAMPLER_FORM (inspire_patch);
BENCHMARK (openAndFirstCalls)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (firstSearchOnFreshCatalog)->Unit (benchmark::kMillisecond)->Iterations (8);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
