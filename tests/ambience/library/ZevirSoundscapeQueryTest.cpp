// The soundscape generator's candidate statements: their texts as golden strings for the
// schema flags they depend on, and the generator run on generated catalogs of every schema
// shape (every step's statement prepares and draws ambience sounds).

#include "ambience/library/ZevirCatalog.h"
#include "ambience/library/ZevirSearchFilters.h"
#include "ambience/library/ZevirSoundObject.h"
#include "ambience/library/ZevirSoundscape.h"
#include "tests/ambience/library/ZevirTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace deze::ambience;
using deze::test::writeTestCatalog;
using deze::test::ZevirSuite;

namespace
{
// The sound_group comparison names a column, so these golden texts hold only while hasSoundGroup
// is true. Each whole statement compared below carries this clause straight after FROM or MATCH.
const juce::String domain ("(s.category IN ('loop', 'one-shot') AND s.sound_group = 'zevir')");
// In LIKE a bare underscore matches any single character, so '%_hit%' would also catch "White" (W,
// then "hit"). The escape makes it a literal underscore. The doubled backslashes are C++ escaping;
// SQLite sees one.
const juce::String hits ("s.title NOT LIKE '%\\_hit%' ESCAPE '\\' AND s.title NOT LIKE '% hit%'");
const juce::String insTags (
    "s.ins_tags NOT LIKE '%button%' AND s.ins_tags NOT LIKE '%weapons%' AND s.ins_tags NOT LIKE '%shooting%' AND "
    "s.ins_tags NOT LIKE '%gun%' AND s.ins_tags NOT LIKE '%fight%' AND s.ins_tags NOT LIKE '%spoken%' AND "
    "s.ins_tags NOT LIKE '%phrases%' AND s.ins_tags NOT LIKE '%voice%'");
// SQLite keeps the table order of a CROSS JOIN, so the full-text match runs first and sounds is
// looked up by rowid. The MATCH placeholder comes before any other, so its text must be the first
// bound value.
const juce::String
    fromFts ("FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE sounds_fts MATCH ? AND ");
// Three placeholders for one genre, so the plan has to bind the same pattern three times.
const juce::String genre3 ("(s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");

// Returns the bound values in bind order, so a comparison checks their order and number as well as
// their texts.
juce::StringArray textsOf (const LayerCandidatePlan& plan)
{
    juce::StringArray texts;
    for (const auto& v : plan.values)
    {
        // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns one.
        EXPECT_FALSE (v.isInteger);
        texts.add (v.text);
    }
    return texts;
}

using CatalogFixture = deze::test::ZevirCatalogFixture;
} // namespace

TEST (ZevirSoundscapeQuery, GoldenStatements)
{
    ZevirSuite s;
    auto& st = *s.state;
    // The flags are set by hand because the planner's text is only compared here, never run
    // against a catalog.
    st.hasSoundGroup = st.hasInsTags = st.hasGenreTags = st.hasSuiteIndex = true;
    // The column list depends on the flags, so this prefix is valid only for the set above. The
    // case that clears hasInsTags builds its own.
    const auto select = "SELECT " + zevirSoundColumnsSql (st) + " ";

    // One-shots, role drone, no sounds_fts: domain, category, the drone condition, mood,
    // genre; 36 rows through the suite index.
    st.hasSoundsFts = false;
    // The step's fields are role, mood, genre, category, sound style and keywords. The last
    // argument is the long-form switch: false gives LIMIT 36, true gives LIMIT 96.
    const auto drone = planLayerCandidates (st, {"drone", "horror", "Ambient", "loop", "foley_oneshots", {}}, false);
    EXPECT_EQ (drone.sql, select + "FROM sounds s INDEXED BY idx_sounds_suite WHERE " + domain +
                              " AND s.category = 'loop' AND (" + zevirCategoryLikeSql (st, "drone") + ") AND " +
                              moodRoleLikeSql ("horror", "drone") + " AND " + genre3 + " ORDER BY RANDOM() LIMIT 36;");
    // Only the genre is bound. The role and mood conditions are written into the SQL itself and
    // add no values.
    EXPECT_EQ (textsOf (drone), juce::StringArray ({"%Ambient%", "%Ambient%", "%Ambient%"}));

    // Long-form with sounds_fts: the hit titles always, the ins_tags words with that column.
    st.hasSoundsFts = true;
    // "all" for mood and genre and an empty category each leave their condition out, so the
    // statement goes from the domain straight to the long-form exclusions.
    const LayerQueryStep nature{"nature", "all", "all", "", "long_mix", {}};
    const auto match = soundStyleFtsExpression ("long_mix", "nature");
    ASSERT_TRUE (match.isNotEmpty());
    const auto withTags = planLayerCandidates (st, nature, true);
    EXPECT_EQ (withTags.sql,
               select + fromFts + domain + " AND " + hits + " AND " + insTags + " ORDER BY RANDOM() LIMIT 96;");
    EXPECT_EQ (textsOf (withTags), juce::StringArray ({match}));
    st.hasInsTags = false;
    const auto withoutTags = planLayerCandidates (st, nature, true);
    EXPECT_EQ (withoutTags.sql, "SELECT " + zevirSoundColumnsSql (st) + " " + fromFts + domain + " AND " + hits +
                                    " ORDER BY RANDOM() LIMIT 96;");
    st.hasInsTags = true;

    // Long-form without sounds_fts: the interface exclusion and the style's LIKE condition;
    // without the suite index a plain FROM.
    st.hasSoundsFts = false;
    // INDEXED BY with an index that does not exist makes SQLite refuse to prepare the statement,
    // so the clause has to disappear together with the flag.
    st.hasSuiteIndex = false;
    EXPECT_EQ (planLayerCandidates (st, {"all", "all", "all", "loop", "drones_pads", {}}, true).sql,
               select + "FROM sounds s WHERE " + domain + " AND s.category = 'loop' AND " +
                   uiSoundExclusionSql (st, "s") + " AND (" + soundStyleLikeSql (st, "drones_pads", "all") +
                   ") ORDER BY RANDOM() LIMIT 96;");
    st.hasSuiteIndex = true;

    // Keywords: one group per keyword, three parameters each, after the MATCH text.
    st.hasSoundsFts = true;
    // The terms of all keywords are joined by OR inside one pair of parentheses, so a title with
    // "rain" alone is enough. "deep sea" stays one pattern and is not split into words.
    const auto keywords =
        planLayerCandidates (st, {"drone", "all", "all", "loop", "long_mix", {"rain", "deep sea"}}, true);
    EXPECT_EQ (keywords.sql, select + fromFts + domain + " AND s.category = 'loop' AND " + hits + " AND " + insTags +
                                 " AND (s.title LIKE ? OR s.tags LIKE ? OR s.product_title LIKE ? OR s.title LIKE ? "
                                 "OR s.tags LIKE ? OR s.product_title LIKE ?) ORDER BY RANDOM() LIMIT 96;");
    juce::StringArray keywordTexts ({"%rain%", "%rain%", "%rain%", "%deep sea%", "%deep sea%", "%deep sea%"});
    keywordTexts.insert (0, soundStyleFtsExpression ("long_mix", "drone"));
    EXPECT_EQ (textsOf (keywords), keywordTexts);

    // One-shots with sounds_fts: the role's expression, no mode condition.
    const auto foley = planLayerCandidates (st, {"foley", "all", "all", "one-shot", "foley_oneshots", {}}, false);
    EXPECT_EQ (foley.sql, select + fromFts + domain + " AND s.category = 'one-shot' ORDER BY RANDOM() LIMIT 36;");
    EXPECT_EQ (textsOf (foley), juce::StringArray ({zevirCategoryFtsExpression ("foley")}));

    // Genres: "All" in any case adds nothing, "any" is a word like another.
    for (const auto* all : {"All", "ALL", "all", ""})
        EXPECT_FALSE (
            planLayerCandidates (st, {"all", "all", all, "", "foley_oneshots", {}}, false).sql.contains (genre3));
    // Role "all" adds no MATCH text even though hasSoundsFts is still set, so the three genre
    // patterns are the only values.
    const auto any = planLayerCandidates (st, {"all", "all", "any", "", "foley_oneshots", {}}, false);
    EXPECT_TRUE (any.sql.endsWith (" AND " + genre3 + " ORDER BY RANDOM() LIMIT 36;")) << any.sql;
    EXPECT_EQ (textsOf (any), juce::StringArray ({"%any%", "%any%", "%any%"}));
}

TEST (ZevirSoundscapeQuery, EverySchemaShapeGeneratesFourLayers)
{
    // The booleans choose what the fixture builds into the catalog; adjustSql is for a shape the
    // options cannot express, and is null otherwise. insTags switches ins_tags and genre_tags
    // together.
    struct Shape
    {
        const char* name;
        bool soundGroup, insTags, indexes;
        const char* adjustSql;
    };
    const Shape shapes[] = {
        {"full schema", true, true, true, nullptr},
        {"no sound_group", false, true, true, nullptr},
        {"no ins_tags or genre_tags", true, false, true, nullptr},
        {"no indexes", true, true, false, nullptr},
        {"no sounds_fts", true, true, true, "DROP TABLE sounds_fts;"},
    };
    // These vary the ladders: the defaults, one-shot mode, a keyword for layer 0 only, and roles
    // where the empty text keeps layer 0's default while layer 1 becomes "rain".
    const char* requests[] = {
        "{}",
        "{\"soundStyle\": \"foley_oneshots\", \"mood\": \"horror\"}",
        "{\"soundStyle\": \"swells_cinematic\", \"genre\": \"cinematic\", \"layerKeywords\": [[\"rain\"]]}",
        "{\"soundStyle\": \"drones_pads\", \"mood\": \"lofi\", \"roles\": [\"\", \"rain\"]}",
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        auto options = CatalogFixture::defaultOptions();
        options.soundGroup = shape.soundGroup;
        options.insTags = options.genreTags = shape.insTags;
        options.indexes = shape.indexes;
        CatalogFixture f (options, shape.adjustSql);
        auto& st = *f.suite.state;

        for (const auto* json : requests)
        {
            SCOPED_TRACE (json);
            std::vector<LayerCandidatePlan> plans;
            const auto reply = generateSoundscapeLayers (st, juce::JSON::parse (json), &plans);
            ASSERT_EQ (reply["success"], juce::var (true)) << juce::JSON::toString (reply);
            for (int i = 0; i < 4; ++i)
            {
                const auto layer = reply["layers"][i];
                ASSERT_TRUE (layer.isObject()) << i;
                EXPECT_EQ (layer["soundGroup"].toString(), "zevir");
                EXPECT_LE (layer["fallbacks"].size(), 5);
            }
            // A layer that finds rows at once costs one statement, so four is the least. The
            // longest ladder has two keyword steps and five ordinary ones, and 4 × 7 = 28.
            EXPECT_GE (plans.size(), 4u);
            EXPECT_LE (plans.size(), 28u);

            // Every step of every ladder prepares on this shape.
            const auto request = readSoundscapeRequest (juce::JSON::parse (json), {});
            // Held while the test uses catalogDb directly, and released at the end of each
            // request, before generateSoundscapeLayers is called again.
            std::lock_guard<std::mutex> lock (st.catalogMutex);
            for (int i = 0; i < 4; ++i)
                for (const auto& step : layerLadder (request, i))
                {
                    const auto plan = planLayerCandidates (st, step, request.longFormMode());
                    sqlite3_stmt* statement = nullptr;
                    // Preparing is enough to expose a missing table, column or index, so nothing
                    // is bound or stepped. A failure leaves the statement null, which
                    // sqlite3_finalize accepts.
                    EXPECT_EQ (sqlite3_prepare_v2 (st.catalogDb, plan.sql.toRawUTF8(), -1, &statement, nullptr),
                               SQLITE_OK)
                        << sqlite3_errmsg (st.catalogDb) << "\n"
                        << plan.sql.substring (0, 400);
                    sqlite3_finalize (statement);
                }
        }
    }
}

TEST (ZevirSoundscapeQuery, NotReadyAndExcludedIdsOnACatalog)
{
    // No catalog file: the not-ready reply.
    {
        ZevirSuite s;
        s.state->initialise();
        const auto reply = generateSoundscapeLayers (*s.state, {});
        EXPECT_EQ (juce::JSON::toString (reply, true),
                   "{\"success\": false, \"error\": \"Catalog database not ready\"}");
    }

    // One-shots: an excluded id never wins while the winning step drew another candidate,
    // and excluded ids are still drawn (they are never filtered out of the query).
    CatalogFixture f (CatalogFixture::defaultOptions());
    auto& st = *f.suite.state;
    // This run only supplies ids that the generator is known to pick; they become the exclusion
    // list for the runs below.
    const auto first = generateSoundscapeLayers (st, juce::JSON::parse ("{\"soundStyle\": \"foley_oneshots\"}"));
    std::set<int> excluded;
    juce::Array<juce::var> list;
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE (first["layers"][i].isObject());
        excluded.insert ((int) first["layers"][i]["id"]);
        list.add (first["layers"][i]["id"]);
    }

    std::lock_guard<std::mutex> lock (st.catalogMutex);
    const auto context = ZevirRowContext::forQuery (st, st.getSamplesDirectory());
    std::mt19937_64 random (7);
    const auto catalogRows = catalogRowSource (st, context, random);
    int drawnExcluded = 0;
    for (int run = 0; run < 8; ++run)
        for (int layer = 0; layer < 4; ++layer)
        {
            // The juce::var made from this pointer further down takes over ownership by reference
            // count, so it is not deleted here.
            auto* request = new juce::DynamicObject();
            request->setProperty ("soundStyle", "foley_oneshots");
            request->setProperty ("excludeIds", list);
            // Naming a target locks the other three layers, so only this layer's ladder runs and
            // the recorded rows can belong to no other.
            request->setProperty ("targetLayer", layer);
            std::vector<juce::var> lastRows;
            // Passes the catalog's answer on unchanged and keeps a copy. Each step overwrites the
            // last, and the ladder ends at the step that wins, so lastRows finally holds the
            // winner's candidates.
            const LayerRowSource rows = [&] (const LayerCandidatePlan& plan)
            {
                auto found = catalogRows (plan);
                lastRows = found ? *found : std::vector<juce::var>();
                return found;
            };
            const auto reply = buildSoundscape (st, readSoundscapeRequest (juce::var (request), {}), rows);
            const auto chosen = reply["layers"][layer];
            ASSERT_TRUE (chosen.isObject());
            // The draw is random, so the check is conditional. If the step drew an excluded 5 and
            // a fresh 9, 5 must not win; if it drew only 5, picking 5 is allowed.
            bool freshDrawn = false;
            for (const auto& r : lastRows)
            {
                freshDrawn = freshDrawn || excluded.count ((int) r["id"]) == 0;
                drawnExcluded += excluded.count ((int) r["id"]) > 0 ? 1 : 0;
            }
            if (freshDrawn)
            {
                EXPECT_EQ (excluded.count ((int) chosen["id"]), 0u) << "layer " << layer;
            }
        }
    // Counted over all 32 runs, since a single draw may happen to contain no excluded id.
    // Filtering them in the SQL would leave this at zero.
    EXPECT_GT (drawnExcluded, 0) << "excluded ids stay in the query";
}

TEST (ZevirSoundscapeQuery, HitTitlesAreLeftOutLiterally)
{
    // Three ambience loops that the long-form statement of role drone finds, renamed in the
    // sounds table (the full-text row keeps their words): only the "_hit" and " hit" titles
    // drop out; "White Noise" stays.
    CatalogFixture f (CatalogFixture::defaultOptions());
    auto& st = *f.suite.state;
    std::lock_guard<std::mutex> lock (st.catalogMutex);
    ASSERT_TRUE (st.hasSoundsFts);
    const auto plan = planLayerCandidates (st, {"drone", "all", "all", "loop", "long_mix", {}}, true);

    // Runs an edited copy of the plan's SQL with the plan's own values, so an edit must not add or
    // remove a placeholder. The id is read from column 0 and must stay first in the column list.
    const auto idsOf = [&] (const juce::String& sql)
    {
        std::vector<int> ids;
        deze::CatalogStatement rows (st.catalogDb, sql);
        EXPECT_TRUE ((bool) rows) << sqlite3_errmsg (st.catalogDb);
        rows.bind (plan.values);
        while (rows.step())
            ids.push_back (sqlite3_column_int (rows.get(), 0));
        return ids;
    };
    const auto found = idsOf (plan.sql.replace ("LIMIT 96", "LIMIT 3"));
    // Fatal, because the statements below index all three ids.
    ASSERT_EQ (found.size(), 3u);

    const auto rename = "UPDATE sounds SET title = 'White Noise Drone' WHERE id = " + juce::String (found[0]) +
                        "; UPDATE sounds SET title = 'Glass_hit Drone' WHERE id = " + juce::String (found[1]) +
                        "; UPDATE sounds SET title = 'Glass hit Drone' WHERE id = " + juce::String (found[2]) + ";";
    f.execute (rename.toRawUTF8());

    // Narrowing to the three ids keeps the random order and the limit of 96 from dropping the
    // expected row by chance. The text goes in before ORDER BY, as one more AND condition.
    const auto among = " AND s.id IN (" + juce::String (found[0]) + ", " + juce::String (found[1]) + ", " +
                       juce::String (found[2]) + ") ORDER BY";
    EXPECT_EQ (idsOf (plan.sql.replace (" ORDER BY", among)), (std::vector<int>{found[0]}));
}
