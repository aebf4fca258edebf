// The ambience searches and the generator's steps are answered from the filter table the
// catalog warm-up reads (LIKE evaluated once per distinct value, the fixed full-text
// expressions matched ahead, the popular order as SQLite sorts it). These tests hold them to
// the plain statements: every search reply (ids, order, totals, texts) against the reply of
// the same request with the table removed, and every generator step's rows against its
// statement run bare on a connection of its own, over catalogs whose texts LIKE treats in its
// own ways (letter case beyond ASCII, "%", "_", "\", quotes, NULL and numeric values) and of
// each schema shape (no `sounds_fts`, no `sound_group`, no tag columns).

#include "ambience/library/ZevirFilterTable.h"
#include "ambience/library/ZevirSoundSearch.h"
#include "ambience/library/ZevirSoundscape.h"
#include "tests/ambience/library/ZevirTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

using namespace deze;
using namespace deze::ambience;
using deze::test::writeTestCatalog;
using deze::test::ZevirSuite;

namespace
{
// Unusual texts on ambience rows (and downloads that tie, are NULL or text).
const char* const oddTexts = "UPDATE sounds SET title = 'Déjà Rain Drone' WHERE id % 17 = 0;"
                             "UPDATE sounds SET title = 'DÉJÀ VU Wind_hit' WHERE id % 19 = 0;"
                             "UPDATE sounds SET title = '100% Pad_Texture ui_x' WHERE id % 43 = 0;"
                             "UPDATE sounds SET title = 'Straße Noise hit' WHERE id % 47 = 0;"
                             "UPDATE sounds SET title = 'Don''t Stop Rain & Wind' WHERE id % 53 = 0;"
                             "UPDATE sounds SET title = 'back\\slash drone' WHERE id % 59 = 0;"
                             "UPDATE sounds SET title = NULL WHERE id % 29 = 0;"
                             "UPDATE sounds SET tags = 12345 WHERE id % 23 = 0;"
                             "UPDATE sounds SET tags = NULL WHERE id % 5 = 0;"
                             "UPDATE sounds SET tags = 'Ünïcode dark_fx' WHERE id % 61 = 0;"
                             "UPDATE sounds SET product_title = 'ba%' WHERE id % 31 = 0;"
                             "UPDATE sounds SET product_title = NULL WHERE id % 67 = 0;"
                             "UPDATE sounds SET label_name = 'Ünï Label' WHERE id % 7 = 0;"
                             "UPDATE sounds SET downloads = 500 WHERE id % 3 = 0;"
                             "UPDATE sounds SET downloads = NULL WHERE id % 37 = 0;"
                             "UPDATE sounds SET downloads = 'many' WHERE id % 41 = 0;"
                             "UPDATE sounds SET product_id = NULL WHERE id % 71 = 0;";
// Kept apart from oddTexts because these statements fail on a catalog without the tag columns.
// They run in order and the later one wins: id 143 is divisible by both 11 and 13 and ends with
// NULL ins_tags.
const char* const oddTagColumns = "UPDATE sounds SET ins_tags = 'Gun Voice' WHERE id % 11 = 0;"
                                  "UPDATE sounds SET ins_tags = NULL WHERE id % 13 = 0;"
                                  "UPDATE sounds SET genre_tags = 'DARK Lo-Fi' WHERE id % 9 = 0;"
                                  "UPDATE sounds SET genre_tags = 7 WHERE id % 83 = 0;";

// The total and the ids of a reply's sounds, in order.
juce::String summaryOf (const juce::String& replyText)
{
    // Gives a short line such as "3: 5 9 12", so a failed comparison shows at once whether the
    // total, the selection or the order differs. A reply without a sounds array leaves the part
    // after the colon empty.
    const auto reply = juce::JSON::parse (replyText);
    juce::StringArray ids;
    if (const auto* sounds = reply["sounds"].getArray())
        for (const auto& sound : *sounds)
            ids.add (sound["id"].toString());
    return reply["total"].toString() + ": " + ids.joinIntoString (" ");
}

// Adds the comparisons to the shared catalog fixture. `suite` holds the state under test and its
// connection, while `reference` is a second connection on which statements run without the filter
// table.
struct Fixture : deze::test::ZevirCatalogFixture
{
    using ZevirCatalogFixture::ZevirCatalogFixture;

    // Returns shared ownership, so the table stays alive for the caller after the lock is
    // released, even if it is uninstalled meanwhile.
    std::shared_ptr<const ZevirFilterTable> table()
    {
        std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
        return zevirFilterTableOf (suite.state->catalogDb);
    }

    // The replies of `requests`, with the statements each ran on the state's connection.
    std::vector<std::pair<juce::String, juce::StringArray>> replies (const std::vector<juce::String>& requests)
    {
        std::vector<std::pair<juce::String, juce::StringArray>> out;
        for (const auto& request : requests)
        {
            // A fresh list per request, so each reply is paired with its own statements only.
            juce::StringArray statements;
            {
                // The mutex is held just long enough to set the trace and is free again when
                // querySounds() works on the same state.
                std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
                sqlite3_trace_v2 (suite.state->catalogDb, SQLITE_TRACE_STMT, &record, &statements);
            }
            const auto reply = querySounds (*suite.state, juce::JSON::parse (request));
            {
                std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
                // Switches the trace off before `statements` goes out of scope. The connection
                // holds a bare pointer to it, and a later statement would otherwise write into a
                // destroyed array.
                sqlite3_trace_v2 (suite.state->catalogDb, 0, nullptr, nullptr);
            }
            // The reply is kept as one line of JSON text, so comparing two replies covers every
            // field, not only the ids.
            out.emplace_back (juce::JSON::toString (reply, true), statements);
        }
        return out;
    }

    // SQLite calls this as a statement starts, with the context pointer given to
    // sqlite3_trace_v2() and the SQL text as last argument. Bound values are not filled in, so a
    // search word passed as a parameter does not appear and cannot upset the text checks on the
    // statements.
    static int record (unsigned, void* context, void*, void* sql)
    {
        static_cast<juce::StringArray*> (context)->add (juce::String::fromUTF8 (static_cast<const char*> (sql)));
        return 0;
    }

    // Every request answered alike with the table and without it; with it, the requests
    // without words run no statement that tests a text or counts.
    void expectSameReplies (const std::vector<juce::String>& requests)
    {
        // Without a table both passes would run the plain statements and agree trivially. A failed
        // ASSERT leaves only this helper, and the calling test goes on with its next step.
        ASSERT_NE (table(), nullptr) << "the warm-up installed no table";
        const auto withTable = replies (requests);
        // Keeps the table alive while it is uninstalled, so the very same one can be put back.
        std::shared_ptr<const ZevirFilterTable> kept;
        {
            std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
            kept = zevirFilterTableOf (suite.state->catalogDb);
            // Installing a null table removes the current one, so the second pass has to answer
            // from plain SQL on the same connection.
            installZevirFilterTable (suite.state->catalogDb, nullptr);
        }
        const auto plain = replies (requests);
        {
            std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
            // Put back because expectSameCandidates(), which the schema test calls next on the
            // same fixture, fails without an installed table.
            installZevirFilterTable (suite.state->catalogDb, kept);
        }
        for (size_t i = 0; i < requests.size(); ++i)
        {
            // The ids first (a short message), then every text of the replies.
            EXPECT_EQ (summaryOf (withTable[i].first), summaryOf (plain[i].first)) << requests[i];
            EXPECT_TRUE (withTable[i].first == plain[i].first) << requests[i];
            // The request is parsed again to learn whether it carries words or skips the ambience
            // domain. Such requests may still run text tests in SQL, so only their replies are
            // compared.
            const auto filter = readZevirSoundFilter (juce::JSON::parse (requests[i]));
            // (A title order whose page holds equal titles reads how the statement would run.)
            if (filter.query.isEmpty() && !filter.skipDomain)
            {
                // Statements that merely inspect the plan or an index are exempt, since their text
                // may quote the tested statement. The others must hold no LIKE, MATCH or COUNT,
                // which shows that the table did the filtering and the counting.
                for (const auto& sql : withTable[i].second)
                    EXPECT_TRUE (sql.startsWith ("EXPLAIN") || sql.contains ("pragma_index_info") ||
                                 !(sql.contains ("LIKE") || sql.contains ("MATCH") || sql.contains ("COUNT")))
                        << requests[i] << ": " << sql;
            }
        }
        // An empty request list would make the loop above pass without checking anything.
        EXPECT_GT (withTable.size(), 0u);
    }

    // The rows of a generator step: from the table, and from its statement without the
    // random order and limit, run bare.
    void expectSameCandidates (const LayerQueryStep& step, bool longFormMode)
    {
        LayerCandidatePlan plan;
        std::vector<int> fromTable;
        {
            // One lock covers planning, fetching the table and matching, so the plan and the
            // places belong to the same catalog connection and table.
            std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
            plan = planLayerCandidates (*suite.state, step, longFormMode);
            const auto t = zevirFilterTableOf (suite.state->catalogDb);
            ASSERT_NE (t, nullptr);
            // Places are positions in the table's arrays, not sound ids, so each is translated
            // through `ids` before the comparison.
            std::vector<std::int32_t> places;
            ASSERT_TRUE (zevirPlacesMatching (suite.state->catalogDb, *t, plan.tableQuery, places)) << plan.sql;
            for (const auto place : places)
                fromTable.push_back (t->ids[(size_t) place]);
        }
        // With a limit of 50 the tail is " ORDER BY RANDOM() LIMIT 50;". Cutting it off gives the
        // full set of qualifying rows, where the statement as planned would return a random sample
        // that cannot be compared.
        const auto tail = " ORDER BY RANDOM() LIMIT " + juce::String (plan.limit) + ";";
        // The cut below goes by length alone, so a statement with another ending would lose part
        // of its condition without notice.
        ASSERT_TRUE (plan.sql.endsWith (tail)) << plan.sql;
        CatalogStatement bare (reference, plan.sql.dropLastCharacters (tail.length()) + ";");
        ASSERT_TRUE (bare) << plan.sql;
        // The removed tail has no placeholders, as the limit is written into the text, so the
        // plan's values still fit the shortened statement.
        bare.bind (plan.values);
        std::vector<int> fromStatement;
        while (bare.step())
            fromStatement.push_back (sqlite3_column_int (bare.get(), 0));
        // Only the statement's rows are sorted, because SQL promises no order without ORDER BY.
        // The table's ids are compared as they come, so the test also requires them in ascending
        // order and without repeats.
        std::sort (fromStatement.begin(), fromStatement.end());
        EXPECT_EQ (fromTable, fromStatement) << plan.sql;
    }
};

// Used both as styles and as search words. Among them are the LIKE wildcards alone and inside
// words, characters that need escaping in JSON or SQL, pairs that differ only in letter case, a
// piece of the numeric tag 12345, a single letter, a blank and a word meant to find nothing.
const char* const oddValues[] = {"dark", "DARK", "Déjà",  "déjà", "ÉJ",     "%",       "_",   "a_b", "100%",
                                 "\\",   "'",    "don't", "&",    "straße", "STRASSE", "ü",   "Ü",   "12345",
                                 "234",  "h",    "lo-fi", "zzqx", " ",      "ui_",     "_hit"};

// Starts from a hand-written list of sorts, pages, scopes and filter mixes, then adds 12 requests
// for the roles, 26 for the moods and 100 for the 25 odd values. Random orders carry a seed,
// because the two passes have to draw the same order to be comparable.
std::vector<juce::String> searchRequests()
{
    std::vector<juce::String> requests = {
        "{}",
        R"({"sort": "newest", "page": 3})",
        R"({"sort": "shuffle", "seed": 4242, "offset": 7, "limit": 30})",
        R"({"sort": "random", "seed": 0, "limit": 250})",
        R"({"longFormOnly": true})",
        R"({"longFormOnly": true, "type": "loop", "sort": "newest"})",
        R"({"type": "one-shot", "page": 2})",
        R"({"category": "loop", "role": "drone"})",
        R"({"packId": 3})",
        R"({"packId": 3, "role": "nature", "sort": "alpha"})",
        R"({"role": "textures", "sort": "name"})",
        R"({"sort": "alpha", "page": 2, "limit": 14, "type": "loop"})",
        R"({"sort": "alpha", "longFormOnly": true, "page": 3, "limit": 14})",
        R"({"sort": "alpha", "style": "dark", "offset": 5})",
        R"({"sort": "alpha", "role": "drone", "mood": "horror", "limit": 250})",
        R"({"sort": "az", "query": "rain", "page": 2, "limit": 10})",
        R"({"role": "bogus"})",
        R"({"zevirCategory": "riser", "mood": "trailer", "style": "dark"})",
        R"({"style": "lofi", "longFormOnly": true, "limit": 250})",
        R"({"style": "organic", "type": "loop"})",
        R"({"query": "rain"})",
        R"({"query": "rain", "role": "nature", "sort": "shuffle", "seed": 9})",
        R"({"query": "wi", "role": "foley"})",
        R"({"query": "zzqx", "role": "drone"})",
        R"({"ids": [5, 9, 12, 400], "sort": "preserve"})",
        // The page's "Recent" and "Owned" scopes: ids in their order, with the view's filters
        // (ids listed twice, of other sounds and past the catalog's among them).
        R"({"ids": [400, 12, 9, 5, 12, 3, 99999, 0, -4], "sort": "preserve", "role": "drone"})",
        R"({"ids": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16], "sort": "newest", "page": 2, "limit": 5})",
        R"({"ids": [16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1], "sort": "preserve", "longFormOnly": true,)"
        R"( "type": "loop", "style": "dark"})",
        R"({"ids": [2, 4, 6, 8, 10, 12, 14], "sort": "shuffle", "seed": 5, "mood": "horror"})",
        R"({"ids": [3, 6, 9, 12, 15], "query": "rain", "role": "nature"})",
        R"({"ids": [7, 8], "packId": 3, "sort": "alpha"})",
        R"({"skipDomain": true, "role": "drone"})",
        R"({"offset": 100000})",
    };
    for (const auto* role : {"drone", "nature", "foley", "textures", "riser", "scifi"})
    {
        // Each role is asked for alone and then with long sounds only on the second page, which
        // also exercises the offset into a filtered list.
        requests.push_back (juce::String (R"({"role": ")") + role + "\"}");
        requests.push_back (juce::String (R"({"role": ")") + role + R"(", "longFormOnly": true, "page": 2})");
    }
    for (const auto* mood : {"aetherium", "cyberpunk_rain", "horror", "deep_space", "lofi", "forest", "trailer",
                             "arctic", "cavern", "cathedral", "industrial", "coastal", "warp_core"})
    {
        // Each mood runs alone in the default order and then narrowed by a role and sorted by
        // newest, so the mood filter is also tested in combination.
        requests.push_back (juce::String (R"({"mood": ")") + mood + "\"}");
        requests.push_back (juce::String (R"({"mood": ")") + mood + R"(", "role": "drone", "sort": "newest"})");
    }
    for (const auto* value : oddValues)
    {
        // Writing the value through the JSON formatter adds the quotes and escapes: a single
        // backslash becomes a quoted double one. Joined in raw, it would break the request text.
        const auto v = juce::JSON::toString (juce::var (juce::String::fromUTF8 (value)));
        requests.push_back ("{\"style\": " + v + "}");
        // The style and role filters meet a shuffle with a fixed seed here, so a row wrongly let
        // in or left out would also disturb the order.
        requests.push_back ("{\"style\": " + v + ", \"role\": \"nature\", \"sort\": \"shuffle\", \"seed\": 3}");
        requests.push_back ("{\"query\": " + v + "}");
        requests.push_back ("{\"query\": " + v + ", \"role\": \"drone\"}");
    }
    return requests;
}

// The generator's ladders for a spread of requests, odd keywords and genres among them.
std::vector<std::pair<LayerQueryStep, bool>> generatorSteps()
{
    // Includes unknown roles and styles, empty keyword lists, wildcards as genres and fewer
    // keyword lists than layers, so the ladders are also built from incomplete input.
    std::vector<juce::String> requests = {
        "{}",
        R"({"soundStyle": "foley_oneshots", "mood": "horror"})",
        R"({"soundStyle": "drones_pads", "mood": "deep_space", "genre": "dark"})",
        R"({"soundStyle": "swells_cinematic", "roles": ["riser", "x", "", "drone"]})",
        R"({"soundStyle": "nature_field", "layerKeywords": [["rain", "wind"], ["deja"], ["a-b", "100"], ["zz"]]})",
        R"({"soundStyle": "textures_lofi", "mood": "lofi", "genre": "Lo-Fi"})",
        R"({"soundStyle": "dark_scifi", "mood": "warp_core", "genre": "%"})",
        R"({"soundStyle": "long_mix", "mood": "coastal", "genre": "_", "roles": ["nature", "foley", "bogus", "riser"]})",
        R"({"soundStyle": "something", "genre": "don't"})",
        R"({"soundStyle": "foley_oneshots", "genre": "Déjà", "layerKeywords": [["glass"], [], ["wood"], ["hit"]]})",
    };
    // The mode is stored beside each step because planLayerCandidates() takes it as a separate
    // argument and the request is gone by then.
    std::vector<std::pair<LayerQueryStep, bool>> steps;
    for (const auto& text : requests)
    {
        const auto request = readSoundscapeRequest (juce::JSON::parse (text), {});
        // Four layers for each of the ten requests give 40 ladders, and each step of a ladder is
        // checked on its own, including those a real generation might not reach.
        for (int layer = 0; layer < 4; ++layer)
            for (const auto& step : layerLadder (request, layer))
                steps.emplace_back (step, request.longFormMode());
    }
    return steps;
}

// Says which optional parts of the schema a test catalog has. The search code has to choose other
// statements where one is missing, and the table has to agree with those as well.
struct Shape
{
    const char* name;
    bool fts, soundGroup, tagColumns;
};
} // namespace

TEST (ZevirFilterEquivalence, SearchesAndGeneratorStepsMatchTheirStatementsOnEverySchemaShape)
{
    for (const auto& shape : {Shape{"full", true, true, true}, Shape{"no sounds_fts", false, true, true},
                              Shape{"keyword domain, no tag columns", true, false, false}})
    {
        SCOPED_TRACE (shape.name);
        auto options = Fixture::defaultOptions();
        options.soundGroup = shape.soundGroup;
        // Both tag columns come and go together, which lets a single flag decide below whether
        // oddTagColumns can run.
        options.insTags = options.genreTags = shape.tagColumns;
        juce::String adjust (oddTexts);
        if (shape.tagColumns)
            adjust << oddTagColumns;
        if (!shape.fts)
            adjust << "DROP TABLE sounds_fts;";
        // The pointer from toRawUTF8() belongs to `adjust`, so the string is completed first and
        // stays unchanged while the fixture is built from it.
        Fixture f (options, adjust.toRawUTF8());
        // Runs before the generator steps and leaves the table installed for them.
        f.expectSameReplies (searchRequests());
        for (const auto& [step, longFormMode] : generatorSteps())
            f.expectSameCandidates (step, longFormMode);
    }
}

TEST (ZevirFilterEquivalence, ASeededGenerationRepeatsItsReplyAndDrawsOnlyQualifyingRows)
{
    Fixture f (Fixture::defaultOptions(), oddTexts);
    // Makes sure the generation is tested with the table in place and not through the plain
    // statements.
    ASSERT_NE (f.table(), nullptr);
    for (const auto* text :
         {R"({"seed": 77, "mood": "horror", "genre": "dark"})",
          R"({"seed": 78, "soundStyle": "foley_oneshots", "layerKeywords": [["glass"], ["rain"], [], ["hit"]]})",
          R"({"seed": 79, "soundStyle": "swells_cinematic", "lockedLayers": [false, true, false, false]})"})
    {
        const auto request = juce::JSON::parse (text);
        // Only the first run records its plans. As both replies must be equal, this also shows
        // that recording does not change what is drawn.
        std::vector<LayerCandidatePlan> plans;
        const auto first = generateSoundscapeLayers (*f.suite.state, request, &plans);
        const auto again = generateSoundscapeLayers (*f.suite.state, request);
        EXPECT_EQ (juce::JSON::toString (first, true), juce::JSON::toString (again, true)) << text;
        EXPECT_FALSE (plans.empty());

        // Every chosen sound satisfies the statement of a step the generation ran.
        for (int layer = 0; layer < 4; ++layer)
        {
            const auto sound = first["layers"][layer];
            // A layer without a sound has nothing to check, and a locked one was not drawn by a
            // step. In the third request the second layer, index 1, is locked.
            if (!sound.isObject() || (bool) sound["locked"])
                continue;
            // The plans form one list with no layer attached, so a sound passes if at least one
            // recorded step admits it.
            bool found = false;
            for (const auto& plan : plans)
            {
                const auto tail = " ORDER BY RANDOM() LIMIT " + juce::String (plan.limit) + ";";
                // The random tail is replaced by a test on one id, which works because the
                // statement then ends in its WHERE clause. The query returns a row exactly when
                // the chosen sound meets that step's condition.
                CatalogStatement bare (f.reference, plan.sql.dropLastCharacters (tail.length()) + " AND s.id = ?;");
                // A copy, so the plan stays as recorded for the next layer. The id goes last
                // because its placeholder is the last one in the text.
                auto values = plan.values;
                values.push_back (SqlValue::ofInteger ((int) sound["id"]));
                bare.bind (values);
                // Once a step has matched, the remaining statements are no longer run.
                found = found || bare.step();
            }
            EXPECT_TRUE (found) << text << " layer " << layer;
        }
    }
}
