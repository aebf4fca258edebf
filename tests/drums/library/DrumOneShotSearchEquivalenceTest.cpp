// The one-shot search ("searchOneShots", `queryDrumOneShots`) against the plain form of each
// search: one statement that selects the page's rows in its order with LIMIT and OFFSET, and
// COUNT(*) over the same conditions for the total. The search picks its page from the ids
// and order keys first, walks the drum index when the catalog has it, and looks listed ids
// up by row id; its pages and totals must stay those of the plain statements, on a catalog
// with the drum index, on one without it (or without idx_sounds_suite), on one whose
// download counts tie everywhere (so every tie-break decides), and while the catalog warm-up
// still runs (the statements on a connection of the search's own, without its tables).

#include "drums/library/DrumBrowseTable.h"
#include "drums/library/DrumOneShotSearch.h"
#include "drums/library/DrumSearchIndexes.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "tests/common/CatalogWarmupGate.h"
#include "tests/drums/library/DrumTestUtil.h"

#include <sqlite3.h>

#include <optional>
#include <vector>

using namespace deze;
using namespace deze::test;

namespace
{
const char* const drums = "s.category = 'one-shot' AND s.sound_group = 'drums'";
const char* const popular = "s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id DESC";
const char* const packPopular = "s.downloads DESC, s.title COLLATE NOCASE ASC, s.id ASC";

// The full-text rows of `text` (its match expression as the search makes it, written as an
// SQL literal) that also meet `conditions`.
juce::String fullText (const char* text, const juce::String& conditions)
{
    return "FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE sounds_fts MATCH '" +
           sanitiseFtsToken (text).replace ("'", "''") + "' AND " + conditions;
}

struct Shape
{
    const char* name;
    bool drumIndex;     // the profile adds `drumSearchIndexes` to the local copy
    bool suiteIndexes;  // the served file has idx_sounds_suite and idx_sounds_downloads
    bool tiedDownloads; // downloads reduced to a handful of values
};

struct Catalog
{
    DrumSuite suite;

    // With `holdWarmup`, the warm-up of the opening is held at the gate until the catalog goes.
    explicit Catalog (const Shape& shape, bool holdWarmup = false)
        : heldWarmup (holdWarmup)
    {
        auto profile = SuiteProfile::drums();
        if (!shape.drumIndex)
            profile.productCatalogIndexes.clear();
        suite.reset (profile);

        fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.seed = 23;
        options.drumRoleSounds = true;
        options.unpackedDrumSounds = 8;
        options.indexes = shape.suiteIndexes;
        writeDrumCatalog (suite.catalogFile(), options);
        if (shape.tiedDownloads)
            changeCatalog (suite.catalogFile(), "UPDATE sounds SET downloads = downloads % 3;");
        // A sound outside the drums whose title is a search text below: it must not change
        // the drums' order.
        changeCatalog (suite.catalogFile(),
                       "INSERT INTO sounds (id, title, category, bpm, key, scale, product_id, product_title, "
                       "label_name, tags, peaks, downloads, sound_group) VALUES (990001, 'Dark Snare', 'one-shot', 0, "
                       "'', '', 0, '', 'Label', 'dark', '', 5, 'zevir'); INSERT INTO sounds_fts (rowid, title, tags, "
                       "product_title, label_name) VALUES (990001, 'Dark Snare', 'dark', '', 'Label');");

        if (heldWarmup)
        {
            gate.emplace();
            suite.state->initialise();
            gate->waitUntilEntered();
        }
        else
        {
            suite.state->initialise();
            EXPECT_TRUE (suite.state->waitForCatalogWarmup (60000));
        }
    }

    const bool heldWarmup;
    std::optional<ClosedCatalogWarmupGate> gate; // opened before the suite goes

    SuiteState& state() { return *suite.state; }

    bool hasIndex (const char* name)
    {
        std::lock_guard<std::mutex> lock (state().catalogMutex);
        const auto sql =
            juce::String ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '") + name + "';";
        return firstIntOf (state().catalogDb, sql.toRawUTF8()) == 1;
    }

    /** The first column of every row of `sql` on the state's connection (which has
        `va_role_match`). */
    std::vector<int> column (const juce::String& sql)
    {
        std::lock_guard<std::mutex> lock (state().catalogMutex);
        std::vector<int> values;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ (sqlite3_prepare_v2 (state().catalogDb, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (stmt != nullptr && sqlite3_step (stmt) == SQLITE_ROW)
            values.push_back (sqlite3_column_int (stmt, 0));
        sqlite3_finalize (stmt);
        return values;
    }
};

std::vector<int> soundIdsOf (const juce::var& reply)
{
    std::vector<int> ids;
    if (const auto* sounds = reply["sounds"].getArray())
        for (const auto& sound : *sounds)
            ids.push_back ((int) sound["id"]);
    return ids;
}

/** A search and its plain statements: `from` is everything after "SELECT ... " up to the
    ORDER BY, `order` the ORDER BY terms; `limit` and `offset` as the request gives them. */
struct Case
{
    juce::String request, from, order;
    int limit = 60, offset = 0;
};

std::vector<Case> cases (Catalog& catalog)
{
    const juce::String drumRows = juce::String ("FROM sounds s WHERE ") + drums;
    const auto role = [] (const char* group, const char* name)
    {
        return juce::String ("FROM sounds s WHERE s.category = 'one-shot' AND (s.sound_group ") + group +
               " AND va_role_match(s.title, s.sound_group, '" + name + "') = 1)";
    };
    const auto like = [] (const char* word)
    {
        const auto w = juce::String ("'%") + word + "%'";
        return " AND (s.tags LIKE " + w + " OR s.title LIKE " + w + " OR s.product_title LIKE " + w + ")";
    };
    const int pack = catalog
                         .column ("SELECT s.product_id " + drumRows +
                                  " AND s.product_id > 0 GROUP BY s.product_id ORDER BY COUNT(*) DESC LIMIT 1")
                         .at (0);
    const auto packText = juce::String (pack);
    auto ids = catalog.column ("SELECT s.id " + drumRows + " ORDER BY (s.id * 7919) % 3001 LIMIT 40");
    ids.push_back (catalog.column ("SELECT s.id FROM sounds s WHERE s.category <> 'one-shot' LIMIT 1").at (0));
    juce::StringArray idTexts;
    for (int id : ids)
        idTexts.add (juce::String (id));
    const auto idList = idTexts.joinIntoString (",");

    return {
        {"{}", drumRows, popular},
        {R"({"page": 3, "limit": 25})", drumRows, popular, 25, 50},
        {R"({"sort": "newest", "offset": 7})", drumRows, "s.id DESC", 60, 7},
        {R"({"sort": "alpha", "limit": 250})", drumRows, "s.title COLLATE NOCASE ASC, s.id ASC", 250},
        {R"({"sort": "random", "seed": 99, "page": 2})", drumRows,
         "(((s.id * 1103515245 + 99) & 2147483647) % 1000003) ASC, s.id ASC", 60, 60},
        {R"({"sort": "shuffle", "seed": 4242, "role": "kick", "page": 2, "limit": 5})", role ("= 'drums'", "kick"),
         "(((s.id * 1103515245 + 4242) & 2147483647) % 1000003) ASC, s.id ASC", 5, 5},
        {R"({"role": "snare"})", role ("= 'drums'", "snare"), popular},
        {R"({"role": "hats", "style": "Dark", "limit": 10, "page": 2})", role ("= 'drums'", "hihat") + like ("Dark"),
         popular, 10, 10},
        {R"({"style": "House", "mood": "dusty", "sort": "alpha"})", drumRows + like ("House") + like ("dusty"),
         "s.title COLLATE NOCASE ASC, s.id ASC"},
        {R"({"role": "bell", "limit": 250, "page": 2})", role ("= 'drums'", "drums"), popular, 250, 250},
        {R"({"role": "fx"})", role ("= 'zevir'", "fx"), popular},
        {R"({"role": "any", "limit": 100, "offset": 30})", "FROM sounds s WHERE s.category = 'one-shot'", popular, 100,
         30},
        {R"({"query": "kick"})", fullText ("kick", drums), popular},
        {R"({"query": "dark snare", "sort": "newest", "role": "any"})",
         fullText ("dark snare", "s.category = 'one-shot'"), "s.id DESC"},
        {R"({"query": "dark", "role": "snare", "page": 2, "limit": 7})",
         fullText ("dark", "s.category = 'one-shot' AND (s.sound_group = 'drums' AND va_role_match(s.title, "
                           "s.sound_group, 'snare') = 1)"),
         popular, 7, 7},
        {R"({"packId": )" + packText + "}", drumRows + " AND s.product_id = " + packText, packPopular},
        {R"({"productId": -4, "limit": 30})", drumRows, packPopular, 30},
        {R"({"ids": [)" + idList + R"(], "role": "kick", "limit": 15, "page": 2})",
         "FROM sounds s WHERE s.category = 'one-shot' AND s.id IN (" + idList + ")", popular, 15, 15},
        {R"({"role": "snare", "page": 1000})", role ("= 'drums'", "snare"), popular, 60, 59940},
        // Typed word beginnings (the full-text index in memory answers them).
        {R"({"query": "k"})", fullText ("k", drums), popular},
        {R"({"query": "sn", "sort": "newest", "page": 2, "limit": 10})", fullText ("sn", drums), "s.id DESC", 10, 10},
        {R"({"query": "d", "role": "snare", "limit": 7})",
         fullText ("d", "s.category = 'one-shot' AND (s.sound_group = 'drums' AND va_role_match(s.title, "
                        "s.sound_group, 'snare') = 1)"),
         popular, 7},
        {R"({"query": "ki", "role": "any", "sort": "alpha"})", fullText ("ki", "s.category = 'one-shot'"),
         "s.title COLLATE NOCASE ASC, s.id ASC"},
        {R"({"query": "h d", "style": "Dark"})", fullText ("h d", drums) + like ("Dark"), popular},
        // A whole title, of a sound that is no drum.
        {R"({"query": "Dark Snare", "limit": 20})", fullText ("Dark Snare", drums), popular, 20},
    };
}
} // namespace

TEST (DrumOneShotSearchEquivalence, PagesAndTotalsAreThoseOfThePlainStatements)
{
    for (const auto& shape :
         {Shape{"drum index", true, true, false}, Shape{"drum index, tied downloads", true, true, true},
          Shape{"no drum index", false, true, true}, Shape{"no drum index, no idx_sounds_suite", false, false, false}})
    {
        SCOPED_TRACE (shape.name);
        Catalog catalog (shape);
        ASSERT_NE (catalog.state().catalogDb, nullptr);
        EXPECT_EQ (catalog.hasIndex ("idx_sounds_drum_popular"), shape.drumIndex);
        {
            std::lock_guard<std::mutex> lock (catalog.state().catalogMutex);
            EXPECT_TRUE (catalogTextIndexAnswers (catalog.state().catalogDb, sanitiseFtsToken ("k")));
        }

        for (const auto& c : cases (catalog))
        {
            SCOPED_TRACE (c.request);
            const auto expected = catalog.column ("SELECT s.id " + c.from + " ORDER BY " + c.order + " LIMIT " +
                                                  juce::String (c.limit) + " OFFSET " + juce::String (c.offset));
            const int total = catalog.column ("SELECT COUNT(*) " + c.from).at (0);
            ASSERT_GT (total, 0) << "each search finds sounds on this catalog";

            // Every form but an id list is answered from the table in memory.
            const auto request = drums::readDrumSearchRequest (juce::JSON::parse (c.request));
            {
                std::lock_guard<std::mutex> lock (catalog.state().catalogMutex);
                const bool fromTable = !request.ids.has_value();
                EXPECT_EQ (drums::drumQueryOfTable (catalog.state(), request).has_value(), fromTable);
            }
            const auto reply = drums::queryDrumOneShots (catalog.state(), juce::JSON::parse (c.request));
            ASSERT_TRUE ((bool) reply["success"]);
            EXPECT_EQ (soundIdsOf (reply), expected);
            EXPECT_EQ ((int) reply["total"], total);
            EXPECT_EQ ((bool) reply["hasMore"], c.offset + (int) expected.size() < total);
        }
    }
}

// A person's first searches come while the warm-up of the opening still builds its tables:
// they do not wait for it, and answer with the pages and totals of the plain statements.
TEST (DrumOneShotSearchEquivalence, SearchesDuringTheWarmUpAnswerWithoutWaitingForIt)
{
    Catalog catalog (Shape{"drum index", true, true, false}, true);
    ASSERT_NE (catalog.state().catalogDb, nullptr);
    for (const auto& c : cases (catalog))
    {
        SCOPED_TRACE (c.request);
        const auto expected = catalog.column ("SELECT s.id " + c.from + " ORDER BY " + c.order + " LIMIT " +
                                              juce::String (c.limit) + " OFFSET " + juce::String (c.offset));
        const int total = catalog.column ("SELECT COUNT(*) " + c.from).at (0);
        const auto reply = answerWhileWarmupIsHeld (
            catalog.state(), [&] { return drums::queryDrumOneShots (catalog.state(), juce::JSON::parse (c.request)); });
        ASSERT_TRUE ((bool) reply["success"]) << juce::JSON::toString (reply, true);
        EXPECT_EQ (soundIdsOf (reply), expected);
        EXPECT_EQ ((int) reply["total"], total);
    }
}

TEST (DrumOneShotSearchEquivalence, TheBrowseWalksTheDrumIndexAndListedIdsAreLookedUpByRowId)
{
    Catalog catalog (Shape{"drum index", true, true, false});
    ASSERT_TRUE (catalog.hasIndex ("idx_sounds_drum_popular")); // also reads the new schema
    const auto planOf = [&] (const juce::String& request)
    {
        const auto plan = drums::planDrumSearch (drums::readDrumSearchRequest (juce::JSON::parse (request)));
        std::lock_guard<std::mutex> lock (catalog.state().catalogMutex);
        juce::StringArray steps;
        sqlite3_stmt* stmt = nullptr;
        const auto sql = "EXPLAIN QUERY PLAN " + plan.rowsSql;
        EXPECT_EQ (sqlite3_prepare_v2 (catalog.state().catalogDb, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK);
        while (stmt != nullptr && sqlite3_step (stmt) == SQLITE_ROW)
            steps.add (reinterpret_cast<const char*> (sqlite3_column_text (stmt, 3)));
        sqlite3_finalize (stmt);
        return steps.joinIntoString (" | ");
    };

    // The browse reads its page off the index in order: no sort of the drum one-shots, and
    // a role search tests the titles the index carries without reading the sounds' rows.
    const auto browse = planOf ("{}");
    EXPECT_TRUE (browse.contains ("COVERING INDEX idx_sounds_drum_popular")) << browse;
    EXPECT_EQ (browse.indexOf ("TEMP B-TREE"), browse.lastIndexOf ("TEMP B-TREE")) << "only the page is sorted";
    const auto roleSearch = planOf (R"({"role": "snare", "style": "Dark"})");
    EXPECT_TRUE (roleSearch.contains ("COVERING INDEX idx_sounds_drum_popular")) << roleSearch;

    // A page's worth of ids (a short list SQLite looks up by row id anyway).
    juce::StringArray ids;
    for (int id = 1; id <= 60; ++id)
        ids.add (juce::String (id * 37));
    const auto byIds = planOf (R"({"ids": [)" + ids.joinIntoString (",") + "]}");
    EXPECT_FALSE (byIds.contains ("idx_sounds_suite")) << byIds;
    EXPECT_TRUE (byIds.contains ("INTEGER PRIMARY KEY (rowid=?)")) << byIds;

    // Whether a text is some sound's whole title is one look-up in the title index, not a walk
    // of the text's matches.
    const auto exact = drums::planDrumSearch (drums::readDrumSearchRequest (juce::JSON::parse (R"({"query": "k"})")));
    std::lock_guard<std::mutex> lock (catalog.state().catalogMutex);
    sqlite3_stmt* stmt = nullptr;
    const auto sql = "EXPLAIN QUERY PLAN " + exact.exactSql;
    ASSERT_EQ (sqlite3_prepare_v2 (catalog.state().catalogDb, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK);
    juce::StringArray steps;
    while (sqlite3_step (stmt) == SQLITE_ROW)
        steps.add (reinterpret_cast<const char*> (sqlite3_column_text (stmt, 3)));
    sqlite3_finalize (stmt);
    const auto exactPlan = steps.joinIntoString (" | ");
    EXPECT_TRUE (exactPlan.contains ("INDEX idx_sounds_title_nocase (title=?)")) << exactPlan;
    EXPECT_FALSE (exactPlan.contains ("sounds_fts")) << exactPlan;
}
