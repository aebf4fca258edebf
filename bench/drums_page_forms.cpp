// Every catalog request the drum page sends, on a generated 200,000-sound catalog (drum
// one-shots titled for every role, 200 of no pack, the packs' drum counts all 0 so the drum
// one-shots are counted from the sounds), called as the page's natives run them (the library
// function on the benchmark's thread) beside the same statements run bare as the reference.
//
// pageForm: one request form, called repeatedly. Reported: p50 and p95 wall-clock
// milliseconds of the call and of its plain statements run bare (every column of every row
// read; for the smart kit, each lane's candidate statement), the thread CPU p95 of both, how
// long the call held the catalog lock (lock_hold_p95_ms, lock_hold_max_ms; a watcher thread
// polls it every 0.1 ms), the rows returned and load1, the machine's one-minute load average.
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
//   bench_drums_page_forms [--catalog=<file>]   (default: a generated catalog in the
//                                                temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "bench/CatalogBench.h"
#include "drums/library/DrumCatalog.h"
#include "drums/library/DrumOneShotSearch.h"
#include "drums/library/DrumPackSearch.h"
#include "drums/library/DrumSmartKit.h"
#include "drums/library/DrumSoundObject.h"
#include "suite/catalog/CatalogStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>

namespace
{

juce::String catalogPath;

juce::File benchRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-drums-forms");
}

deze::fixtures::CatalogOptions catalogOptions()
{
    auto options = deze::bench::largeCatalogOptions();
    options.drumRoleSounds = true;
    options.unpackedDrumSounds = 200;
    options.zeroDrumsCount = true;
    return options;
}

struct DrumCatalog
{
    juce::File root;
    std::unique_ptr<deze::SuiteState> state;
    int packId = 0;

    DrumCatalog()
    {
        root = benchRoot();
        state = deze::bench::openCatalogState (
            deze::SuiteProfile::drums(),
            deze::bench::benchCatalogFile (root, "drums-200k-zero-counts.db", catalogOptions(), catalogPath),
            {root.getChildFile ("config"), root.getChildFile ("documents"), root.getChildFile ("cache")});
        state->waitForCatalogWarmup (600000);

        std::lock_guard<std::mutex> lock (state->catalogMutex);
        deze::CatalogStatement pack (state->catalogDb,
                                     "SELECT s.product_id FROM sounds s WHERE s.category = 'one-shot' AND "
                                     "s.sound_group = 'drums' AND s.product_id > 0 GROUP BY "
                                     "s.product_id ORDER BY COUNT(*) DESC LIMIT 1;");
        packId = pack.step() ? sqlite3_column_int (pack.get(), 0) : 0;
    }

    static DrumCatalog& get()
    {
        static DrumCatalog catalog;
        return catalog;
    }
};

using Form = deze::bench::PageForm;

void searchBare (deze::SuiteState& state, const juce::var& request)
{
    const auto r = deze::drums::readDrumSearchRequest (request);
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    const auto plan = deze::drums::planDrumSearch (r, false);
    deze::CatalogStatement rows (state.catalogDb, plan.rowsSql);
    rows.bind (plan.values);
    deze::bench::stepEveryColumn (rows);
}

Form searchForm (const juce::String& json)
{
    const auto request = juce::JSON::parse (json);
    return {[request] (deze::SuiteState& s) { return deze::drums::queryDrumOneShots (s, request); },
            [request] (deze::SuiteState& s) { searchBare (s, request); }};
}

const char* const laneRoles[] = {"kick", "snare", "clap",  "chat", "ohat", "perc",
                                 "tom",  "rim",   "crash", "ride", "perc", "fx"};

Form smartKitForm (const juce::String& genre)
{
    juce::Array<juce::var> roles;
    for (const auto* role : laneRoles)
        roles.add (role);
    auto* object = new juce::DynamicObject();
    object->setProperty ("roles", roles);
    object->setProperty ("genre", genre);
    const juce::var request (object);
    return {[request] (deze::SuiteState& s) { return deze::drums::buildSmartKit (s, request); },
            [genre] (deze::SuiteState& s)
            {
                // Each lane's candidate statement, as the kit ran it before its table.
                const auto context = deze::drums::DrumSoundContext::of (s);
                std::lock_guard<std::mutex> lock (s.catalogMutex);
                std::uint32_t seed = 1;
                for (const auto* role : laneRoles)
                    benchmark::DoNotOptimize (
                        deze::drums::kitCandidates (s, role, genre, 0, seed += 7919, context, false));
            }};
}

// Every form of the page (drums/ui: sound-browser.js, packs.js), by name.
deze::bench::PageForms pageForms()
{
    auto& catalog = DrumCatalog::get();
    const auto pack = juce::String (catalog.packId);
    deze::bench::PageForms forms;
    const auto request = [] (const juce::String& query, const juce::String& role, const juce::String& sort,
                             const juce::String& extra = {})
    {
        return R"({"query": ")" + query + R"(", "role": ")" + role + R"(", "style": "all", "mood": "all", "sort": ")" +
               sort + R"(", "page": 1, "limit": 40)" + extra + "}";
    };
    for (const auto* role : {"all", "kick", "snare", "clap", "hihat", "chat", "ohat", "cymbal", "tom", "perc", "rim",
                             "sub808", "fx", "foley", "vocal", "stab", "any"})
        forms.push_back ({juce::String ("role_") + role, searchForm (request ("", role, "popular"))});
    forms.push_back ({"newest", searchForm (request ("", "all", "newest"))});
    forms.push_back ({"alpha_any", searchForm (request ("", "any", "alpha"))});
    forms.push_back ({"shuffle_kick", searchForm (request ("", "kick", "random", R"(, "seed": 1337)"))});
    forms.push_back (
        {"page_3",
         searchForm (
             R"({"query": "", "role": "all", "style": "all", "mood": "all", "sort": "popular", "page": 3, "limit": 40})")});
    for (const auto* text : {"k", "ki", "kic", "dark snare"})
        forms.push_back ({juce::String ("typed_") + juce::String (text).replace (" ", "_"),
                          searchForm (request (text, "all", "popular"))});
    forms.push_back ({"typed_s_any", searchForm (request ("s", "any", "popular"))});
    forms.push_back ({"typed_d_snare", searchForm (request ("d", "snare", "popular"))});
    forms.push_back ({"pack", searchForm (request ("", "all", "popular", R"(, "packId": )" + pack))});
    forms.push_back (
        {"style_trap",
         searchForm (
             R"({"query": "", "role": "all", "style": "trap", "mood": "all", "sort": "popular", "page": 1, "limit": 40})")});
    forms.push_back (
        {"packs_list",
         {[] (deze::SuiteState& s)
          {
              return deze::drums::queryDrumPacks (
                  s, juce::JSON::parse (R"({"query": "", "genre": "all", "sort": "popular", "page": 1, "limit": 24})"));
          },
          [] (deze::SuiteState&) {}}});
    const int packId = catalog.packId;
    forms.push_back ({"pack_summary",
                      {[packId] (deze::SuiteState& s) { return deze::drums::queryDrumPackSoundsSummary (s, packId); },
                       [] (deze::SuiteState&) {}}});
    forms.push_back ({"smart_kit", smartKitForm ("all")});
    forms.push_back ({"smart_kit_genre", smartKitForm ("trap")});
    return forms;
}

void pageForm (benchmark::State& bm, const char* name)
{
    deze::bench::runPageForm (bm, *DrumCatalog::get().state, pageForms(), name);
}

void openAndFirstCalls (benchmark::State& bm)
{
    deze::bench::runOpenAndFirstCalls (bm, *DrumCatalog::get().state, pageForms());
}

// A person's first search on a fresh copy of the catalog (no index of the warm-up yet): the
// browse, a typed letter, a role, a whole title.
void firstSearchOnFreshCatalog (benchmark::State& bm)
{
    const auto root = benchRoot();
    const auto pristine = deze::bench::benchCatalogFile (root, "drums-200k-zero-counts-fresh.db", catalogOptions());
    deze::bench::PageForms forms;
    for (const auto& [name, json] :
         {std::pair ("browse", R"({"query": "", "role": "all", "sort": "popular", "page": 1, "limit": 40})"),
          std::pair ("typed_k", R"({"query": "k", "role": "all", "sort": "popular", "page": 1, "limit": 40})"),
          std::pair ("role_kick", R"({"query": "", "role": "kick", "sort": "popular", "page": 1, "limit": 40})"),
          std::pair ("typed_dark_snare",
                     R"({"query": "dark snare", "role": "all", "sort": "popular", "page": 1, "limit": 40})")})
        forms.push_back ({name, searchForm (json)});
    deze::bench::runFirstSearchOnFreshCatalog (bm, deze::SuiteProfile::drums(), pristine, root, forms);
}
} // namespace

#define DRUMS_FORM(name) BENCHMARK_CAPTURE (pageForm, name, #name)->Unit (benchmark::kMillisecond)->MinTime (1.0)
DRUMS_FORM (role_all);
DRUMS_FORM (role_kick);
DRUMS_FORM (role_snare);
DRUMS_FORM (role_clap);
DRUMS_FORM (role_hihat);
DRUMS_FORM (role_chat);
DRUMS_FORM (role_ohat);
DRUMS_FORM (role_cymbal);
DRUMS_FORM (role_tom);
DRUMS_FORM (role_perc);
DRUMS_FORM (role_rim);
DRUMS_FORM (role_sub808);
DRUMS_FORM (role_fx);
DRUMS_FORM (role_foley);
DRUMS_FORM (role_vocal);
DRUMS_FORM (role_stab);
DRUMS_FORM (role_any);
DRUMS_FORM (newest);
DRUMS_FORM (alpha_any);
DRUMS_FORM (shuffle_kick);
DRUMS_FORM (page_3);
DRUMS_FORM (typed_k);
DRUMS_FORM (typed_ki);
DRUMS_FORM (typed_kic);
DRUMS_FORM (typed_dark_snare);
DRUMS_FORM (typed_s_any);
DRUMS_FORM (typed_d_snare);
DRUMS_FORM (pack);
DRUMS_FORM (style_trap);
DRUMS_FORM (packs_list);
DRUMS_FORM (pack_summary);
DRUMS_FORM (smart_kit);
DRUMS_FORM (smart_kit_genre);
BENCHMARK (openAndFirstCalls)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (firstSearchOnFreshCatalog)->Unit (benchmark::kMillisecond)->Iterations (8);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
