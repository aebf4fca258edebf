/*
 * Checks how sound search requests become filters, full-text expressions and SQL conditions, and
 * how long sounds are scored. A request is read into a filter, zevirMatchFor derives the match
 * text and decides on full text or LIKE, and appendZevirSoundConditions adds the conditions with
 * their bound values. Which columns the SQL names depends on flags of the shared state, which the
 * tests set by hand before each call. Several expressions are also run on small in-memory SQLite
 * tables to see which rows they keep.
 */
#include "ambience/library/ZevirSearchFilters.h"
#include "tests/ambience/library/ZevirTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace deze::ambience;
using deze::test::ZevirSuite;

namespace
{
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

// The condition expected first in each list unless the request skips the domain. It is compared as
// exact text, including the alias s.
const juce::String domain ("(s.category IN ('loop', 'one-shot') AND s.sound_group = 'zevir')");

// The search resumes one character after each hit, so the loop ends once no further hit follows.
int countOf (const juce::String& text, const juce::String& piece)
{
    int n = 0;
    for (int at = text.indexOf (piece); at >= 0; at = text.indexOf (at + 1, piece))
        ++n;
    return n;
}

/** Runs `sql` on `db` and returns the first column of every row. */
juce::StringArray column (sqlite3* db, const juce::String& sql)
{
    // A failed prepare leaves stmt null, which skips the loop and returns an empty list with the
    // failure recorded. The statement is finalised here, so callers can close the database
    // afterwards.
    juce::StringArray out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg (db) << sql;
    while (stmt != nullptr && sqlite3_step (stmt) == SQLITE_ROW)
        out.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (sqlite3_column_text (stmt, 0))));
    sqlite3_finalize (stmt);
    return out;
}
} // namespace

TEST (ZevirSearchFilters, ReadsRequestsWithDefaultsAndClamps)
{
    // An empty object shows the default of each field.
    const auto none = readZevirSoundFilter (parse ("{}"));
    EXPECT_EQ (none.query, "");
    EXPECT_EQ (none.type, "");
    EXPECT_EQ (none.soundStyle, "");
    EXPECT_EQ (none.category, "all");
    EXPECT_EQ (none.zevirCategory, "all");
    EXPECT_EQ (none.mood, "all");
    EXPECT_EQ (none.style, "all");
    EXPECT_EQ (none.sort, "popular");
    EXPECT_FALSE (none.longFormOnly);
    EXPECT_EQ (none.packId, 0);
    EXPECT_EQ (none.page, 1);
    EXPECT_EQ (none.limit, 80);
    EXPECT_EQ (none.offset, 0);
    EXPECT_EQ (none.seed, 48271);
    EXPECT_FALSE (none.hasIdList);
    EXPECT_FALSE (none.skipDomain);

    // A request together with the filter fields it must produce; fields not named here are not
    // checked by the table.
    struct Case
    {
        const char* json;
        const char *type, *zevirCategory, *style;
        int page, limit;
        juce::int64 offset;
        int seed;
        bool longFormOnly;
    };
    // Page 3 of 20 gives offset 40, while a given offset of -5 becomes 0 and not the 160 of page
    // 3. Limits are clamped to 1 and 250, and seed -1234567 ends as 234567. A category of "Loop"
    // sets the type, while "drone" sets zevirCategory. A role goes before zevirCategory, which
    // goes before category, and blank values are passed over. A one-shot type from either key
    // switches longFormOnly off, but an unknown type is dropped and leaves it on.
    const Case cases[] = {
        {"{\"page\": 3, \"limit\": 20}", "", "all", "all", 3, 20, 40, 48271, false},
        {"{\"limit\": 0}", "", "all", "all", 1, 1, 0, 48271, false},
        {"{\"limit\": 900, \"page\": -2}", "", "all", "all", 1, 250, 0, 48271, false},
        {"{\"offset\": -5, \"page\": 3}", "", "all", "all", 3, 80, 0, 48271, false},
        {"{\"seed\": -1234567}", "", "all", "all", 1, 80, 0, 234567, false},
        {"{\"category\": \"Loop\"}", "loop", "all", "all", 1, 80, 0, 48271, false},
        {"{\"category\": \"drone\", \"type\": \"loop\"}", "loop", "drone", "all", 1, 80, 0, 48271, false},
        {"{\"role\": \"Nature\", \"zevirCategory\": \"foley\", \"category\": \"drone\"}", "", "nature", "all", 1, 80, 0,
         48271, false},
        {"{\"role\": \"  \", \"zevirCategory\": \"foley\"}", "", "foley", "all", 1, 80, 0, 48271, false},
        {"{\"style\": \" \", \"genre\": \"Dark\"}", "", "all", "dark", 1, 80, 0, 48271, false},
        {"{\"style\": \"Ambient\", \"genre\": \"lofi\"}", "", "all", "ambient", 1, 80, 0, 48271, false},
        {"{\"longFormOnly\": true, \"type\": \"one-shot\"}", "one-shot", "all", "all", 1, 80, 0, 48271, false},
        {"{\"longFormOnly\": true, \"category\": \"one-shot\"}", "one-shot", "all", "all", 1, 80, 0, 48271, false},
        {"{\"longFormOnly\": true, \"type\": \"bogus\"}", "", "all", "all", 1, 80, 0, 48271, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto f = readZevirSoundFilter (parse (c.json));
        EXPECT_EQ (f.type, c.type);
        EXPECT_EQ (f.zevirCategory, c.zevirCategory);
        EXPECT_EQ (f.style, c.style);
        EXPECT_EQ (f.page, c.page);
        EXPECT_EQ (f.limit, c.limit);
        EXPECT_EQ (f.offset, c.offset);
        EXPECT_EQ (f.seed, c.seed);
        EXPECT_EQ (f.longFormOnly, c.longFormOnly);
    }

    // The query keys in turn (an empty first key still wins), ids, packs; a bare value has no keys.
    EXPECT_EQ (readZevirSoundFilter (parse ("{\"search\": \" Rain \", \"q\": \"x\"}")).query, "Rain");
    EXPECT_EQ (readZevirSoundFilter (parse ("{\"query\": \"\", \"search\": \"x\"}")).query, "");
    // Entries that are not positive numbers are dropped, while the order and the duplicate 30 are
    // kept. "productId" is accepted as the pack id.
    const auto ids = readZevirSoundFilter (parse ("{\"ids\": [30, 0, -3, \"x\", 10, 30], \"productId\": 9}"));
    EXPECT_TRUE (ids.hasIdList);
    EXPECT_EQ (ids.ids, (std::vector<int>{30, 10, 30}));
    EXPECT_EQ (ids.packId, 9);
    // A text of numbers is not an id list; only an array counts.
    EXPECT_FALSE (readZevirSoundFilter (parse ("{\"ids\": \"1,2\"}")).hasIdList);
    EXPECT_EQ (readZevirSoundFilter (juce::var ("text")).limit, 80);
    // A list of 5000 ids is cut to 4096.
    juce::Array<juce::var> many;
    for (int i = 1; i <= 5000; ++i)
        many.add (i);
    // The object is reference counted and the var made from it below takes it over, so it needs no
    // delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("ids", many);
    EXPECT_EQ (readZevirSoundFilter (juce::var (object)).ids.size(), 4096u);
}

TEST (ZevirSearchFilters, GoldenConditionsAndParameters)
{
    ZevirSuite s;
    auto& st = *s.state;
    // Setting the flags directly chooses the catalog shape for the SQL builders, without a real
    // catalog having to provide these columns.
    st.hasSoundGroup = st.hasInsTags = st.hasGenreTags = st.hasSoundsFts = true;

    // A style without a fixed word list is bound as a parameter: four placeholders, so four equal
    // texts in the case below.
    const juce::String ambient4 ("(s.genre_tags LIKE ? OR s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
    // A style with a fixed word list is written as literal patterns and binds nothing.
    const juce::String dark ("(s.genre_tags LIKE '%dark%' OR s.genre_tags LIKE '%horror%' OR s.genre_tags LIKE "
                             "'%sci%' OR s.tags LIKE '%dark%' OR s.tags LIKE '%sci%' OR s.title LIKE '%dark%' OR "
                             "s.title LIKE '%horror%' OR s.title LIKE '%sci%' OR s.title LIKE '%cyber%')");
    const juce::String coastalNature ("(s.title LIKE '%ocean%' OR s.title LIKE '%sea%' OR s.title LIKE '%wave%' OR "
                                      "s.title LIKE '%beach%' OR s.title LIKE '%water%' OR s.title LIKE '%wind%' OR "
                                      "s.title LIKE '%night%')");
    const juce::String query4 ("(s.title LIKE ? OR s.product_title LIKE ? OR s.label_name LIKE ? OR s.tags LIKE ?)");

    struct Case
    {
        const char* json;
        bool fts;
        // The match text, the conditions joined by AND, and the bound values in the order of their
        // placeholders.
        juce::String match, conditions;
        juce::StringArray texts;
        std::vector<juce::int64> integers;
    };
    // Words become prefix terms and "Pads" loses its plural s. "!!" yields no term, so the role's
    // expression stands alone; with both, the text part is put in brackets. Without full text,
    // "50%" still gives a match text, but the words and the role move into LIKE conditions, and
    // the typed percent sign stays in the pattern. The ids 3, 0, 2 are written straight into the
    // SQL as 3,2. The interface exclusion appears only where the domain is skipped.
    const Case cases[] = {
        {"{}", true, "", domain, {}, {}},
        {"{\"query\": \"Rain Pads\"}", true, "\"Rain\"* AND \"Pad\"*", domain, {}, {}},
        {"{\"query\": \"!!\", \"role\": \"pads\"}", true, zevirCategoryFtsExpression ("drone"), domain, {}, {}},
        {"{\"query\": \"rain\", \"role\": \"nature\"}",
         true,
         "(\"rain\"*) AND " + zevirCategoryFtsExpression ("nature"),
         domain,
         {},
         {}},
        {"{\"category\": \"Loop\"}", true, "", domain + " AND s.category = 'loop'", {}, {}},
        {"{\"style\": \"Ambient\", \"packId\": 5}",
         true,
         "",
         domain + " AND " + ambient4 + " AND s.product_id = ?",
         {"%ambient%", "%ambient%", "%ambient%", "%ambient%"},
         {5}},
        {"{\"style\": \"\", \"genre\": \"Dark\"}", true, "", domain + " AND " + dark, {}, {}},
        {"{\"query\": \"50%\", \"role\": \"nature\", \"mood\": \"coastal\", \"ids\": [3, 0, 2]}",
         false,
         "\"50\"*",
         domain + " AND " + query4 + " AND (" + zevirCategoryLikeSql (st, "nature") + ") AND " + coastalNature +
             " AND s.id IN (3,2)",
         {"%50%%", "%50%%", "%50%%", "%50%%"},
         {}},
        {"{\"longFormOnly\": true, \"type\": \"one-shot\"}", true, "", domain + " AND s.category = 'one-shot'", {}, {}},
        {"{\"longFormOnly\": true, \"skipDomain\": true}", true, "", uiSoundExclusionSql (st, "s"), {}, {}},
        {"{\"longFormOnly\": true, \"query\": \"rain\"}", true, "\"rain\"*", domain, {}, {}},
        {"{\"mood\": \"nowhere\", \"style\": \"any\", \"role\": \"all\"}", true, "", domain, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Set before zevirMatchFor, which decides from this flag whether full text can be used.
        st.hasSoundsFts = c.fts;
        const auto f = readZevirSoundFilter (parse (c.json));
        const auto match = zevirMatchFor (st, f);
        EXPECT_EQ (match.text, c.match);
        // Full text needs both the table and a match text that is not empty. The decision is
        // handed on to the next call, which adds LIKE conditions for the words only when full text
        // is off.
        EXPECT_EQ (match.useFts, c.fts && c.match.isNotEmpty());
        const auto conditions = appendZevirSoundConditions (f, st, match.useFts);
        EXPECT_EQ (conditions.conditions.joinIntoString (" AND "), c.conditions);
        EXPECT_EQ (conditions.texts, c.texts);
        EXPECT_EQ (conditions.integers, c.integers);
    }

    // Without genre_tags a style names the tags column instead, for the fixed and the free styles.
    st.hasGenreTags = false;
    // Index 0 holds the domain, so the style is at index 1. The tags column stands in for
    // genre_tags and is also searched itself, which is why '%lofi%' on s.tags occurs twice.
    const auto noGenre = appendZevirSoundConditions (readZevirSoundFilter (parse ("{\"style\": \"lofi\"}")), st, false);
    EXPECT_EQ (noGenre.conditions[1], "(s.tags LIKE '%lofi%' OR s.tags LIKE '%lo-fi%' OR s.tags LIKE '%chill%' OR "
                                      "s.tags LIKE '%lofi%' OR s.tags LIKE '%vinyl%' OR s.title LIKE '%lofi%' OR "
                                      "s.title LIKE '%lo-fi%' OR s.title LIKE '%vinyl%' OR s.title LIKE '%tape%')");
    const auto free = appendZevirSoundConditions (readZevirSoundFilter (parse ("{\"style\": \"x\"}")), st, false);
    // The replaced column keeps its placeholder, so there are four values to bind with or without
    // genre_tags.
    EXPECT_EQ (free.conditions[1], "(s.tags LIKE ? OR s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
}

TEST (ZevirSearchFilters, CategoryMoodAndStyleTexts)
{
    // Names that stand for no category give an empty expression. An unknown name, even one holding
    // SQL, is not copied into the result.
    for (const auto* none : {"all", "any", "", "loop", "  ALL ", "'; DROP TABLE sounds; --"})
        EXPECT_EQ (zevirCategoryFtsExpression (none), "") << none;
    // Names are trimmed and compared without regard to case, and "pads" is another name for
    // "drone".
    EXPECT_EQ (zevirCategoryFtsExpression (" Pads "), zevirCategoryFtsExpression ("drone"));
    // FTS5 does not allow a hyphen in a bare word, so "sci-fi" has to stand in quotes, while
    // laser* can do without.
    EXPECT_TRUE (zevirCategoryFtsExpression ("horror").contains ("\"sci-fi\"* OR laser*"));

    ZevirSuite s;
    auto& st = *s.state;
    // The LIKE form answers "1=1" where the full-text form is empty, so the result can go into a
    // WHERE clause without a special case.
    EXPECT_EQ (zevirCategoryLikeSql (st, "all"), "1=1");
    EXPECT_EQ (zevirCategoryLikeSql (st, "loop"), "1=1");
    st.hasInsTags = true;
    EXPECT_TRUE (zevirCategoryLikeSql (st, "drone").contains ("s.ins_tags LIKE '%drone%' OR s.ins_tags LIKE '%pad%')"));
    // Without ins_tags the same words are looked for in the tags column.
    st.hasInsTags = false;
    const auto drone = zevirCategoryLikeSql (st, "Drones");
    EXPECT_TRUE (drone.contains ("s.tags LIKE '%drone%' OR s.tags LIKE '%pad%')")) << drone;
    // The excluded words follow outside the bracket, so they apply whichever of the alternatives
    // matched: a title such as "Drone Kick" is rejected.
    EXPECT_TRUE (drone.endsWith (") AND s.title NOT LIKE '%kick%' AND s.title NOT LIKE '%snare%' AND s.title NOT LIKE "
                                 "'%hat%' AND s.title NOT LIKE '%riser%' AND s.title NOT LIKE '%click%'"))
        << drone;

    // The role chooses the word list of a mood: the list for "nature" in the golden conditions
    // also holds beach and wind, which are not in this one.
    EXPECT_EQ (moodRoleLikeSql ("Coastal", "all"), "(s.title LIKE '%ocean%' OR s.title LIKE '%wave%' OR s.title LIKE "
                                                   "'%sea%' OR s.title LIKE '%water%' OR s.title LIKE '%night%')");
    EXPECT_EQ (moodRoleLikeSql ("cyberpunk_rain", "x"),
               "(s.title LIKE '%cyber%' OR s.title LIKE '%sci%' OR s.title LIKE '%rain%' OR s.title LIKE '%dark%' OR "
               "s.product_title LIKE '%cyber%' OR s.product_title LIKE '%sci%')");
    // This mood adds no condition for any of these roles.
    for (const auto* role : {"drone", "nature", "foley", "riser", "all"})
        EXPECT_EQ (moodRoleLikeSql ("coastal_dusk", role), "") << role;

    // For this style both forms are empty, even though the role "drone" is given.
    EXPECT_EQ (soundStyleLikeSql (st, "foley_oneshots", "drone"), "");
    EXPECT_EQ (soundStyleFtsExpression ("foley_oneshots", "drone"), "");
    EXPECT_EQ (soundStyleFtsExpression ("other", "other"), "");
    // For the pair other and other only the LIKE form has a condition, while the full-text form
    // above is empty.
    EXPECT_TRUE (soundStyleLikeSql (st, "other", "other").startsWith ("(s.category = 'loop' OR "));
    st.hasGenreTags = true;
    EXPECT_TRUE (soundStyleLikeSql (st, "dark_scifi", "").endsWith ("s.genre_tags LIKE '%horror%')"));
    // An unknown style still gives an expression if the role is known. The sum is the number of
    // joins between its terms, so adding or removing a term has to be followed here.
    EXPECT_EQ (countOf (soundStyleFtsExpression ("x", "riser"), " OR "), 8 + 51);
}

// The rows come in pairs where a word is excluded: "Drone Kick" and "Riser Gun 4" hold the wanted
// word together with one that must drop them. The SQLite library in use has to include FTS5,
// otherwise the setup stops the test.
TEST (ZevirSearchFilters, EveryFullTextExpressionRunsOnAnFts5Table)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (":memory:", &db), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (db,
                             "CREATE VIRTUAL TABLE sounds_fts USING fts5(title, tags, product_title, label_name);"
                             "INSERT INTO sounds_fts VALUES ('Deep Drone Bed', '', 'Pads', '');"
                             "INSERT INTO sounds_fts VALUES ('Drone Kick', '', '', '');"
                             "INSERT INTO sounds_fts VALUES ('Sci-Fi Laser Hall', '', '', '');"
                             "INSERT INTO sounds_fts VALUES ('Riser 3', '', '', '');"
                             "INSERT INTO sounds_fts VALUES ('Riser Gun 4', '', '', '');",
                             nullptr, nullptr, nullptr),
               SQLITE_OK);

    // The expression goes into an SQL text literal, so its single quotes are doubled. Sorting by
    // rowid returns the titles in the order of insertion.
    const auto titles = [&] (const juce::String& match)
    {
        return column (db, "SELECT title FROM sounds_fts WHERE sounds_fts MATCH '" + match.replace ("'", "''") +
                               "' ORDER BY rowid;");
    };
    EXPECT_EQ (titles (zevirCategoryFtsExpression ("drone")), juce::StringArray ("Deep Drone Bed"));
    EXPECT_EQ (titles (zevirCategoryFtsExpression ("sci-fi")), juce::StringArray ("Sci-Fi Laser Hall"));
    // The same form that zevirMatchFor builds for a query with a role: the words in brackets, then
    // AND and the category.
    EXPECT_EQ (titles ("(\"Drone\"*) AND " + zevirCategoryFtsExpression ("pads")),
               juce::StringArray ("Deep Drone Bed"));
    for (const auto* category : {"nature", "foley", "texture", "riser"})
        titles (zevirCategoryFtsExpression (category)); // prepares and runs
    for (const auto* style : {"drones_pads", "nature_field", "textures_lofi", "dark_scifi", "swells_cinematic"})
        titles (soundStyleFtsExpression (style, ""));
    // The role alone selects the riser list when the style is empty, and "Riser Gun 4" is left
    // out.
    EXPECT_EQ (titles (soundStyleFtsExpression ("", "riser")), juce::StringArray ("Riser 3"));
    sqlite3_close (db);
}

// In LIKE a bare underscore matches any one character. Read that way, "_hit" would match the
// "Whit" of "White Noise" and "ui_" the "uie" of "Quiet Field", so these two titles are kept only
// if underscores are escaped.
TEST (ZevirSearchFilters, InterfaceExclusionMatchesUnderscoresLiterally)
{
    ZevirSuite s;
    auto& st = *s.state;
    st.hasInsTags = false;
    const auto without = uiSoundExclusionSql (st, "s");
    st.hasInsTags = true;
    const auto with = uiSoundExclusionSql (st, "s");
    // The flag for ins_tags adds eight patterns, 67 against 59. A changed word list must be
    // followed in both numbers.
    EXPECT_EQ (countOf (without, " NOT LIKE "), 59);
    EXPECT_EQ (countOf (with, " NOT LIKE "), 67);
    // The whole list stands in one bracket, and the patterns for ins_tags come last.
    EXPECT_TRUE (with.startsWith ("(s.title NOT LIKE '%click%' AND ")) << with;
    EXPECT_TRUE (with.endsWith (" AND s.ins_tags NOT LIKE '%voice%')")) << with;

    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (":memory:", &db), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (
                   db, "CREATE TABLE sounds (id INTEGER PRIMARY KEY, title TEXT, product_title TEXT, ins_tags TEXT);",
                   nullptr, nullptr, nullptr),
               SQLITE_OK);
    // The first three rows must stay. The others are dropped by their title, except "Drone", which
    // falls to its product title, and "Drone 2", which falls to its tags.
    const char* rows[][3] = {
        {"Quiet Field", "Ambient", "pad"},  {"White Noise", "Ambient", "noise"}, {"Rain Bed", "Ambient", "nature"},
        {"soft ui_tone", "Ambient", "pad"}, {"Big_hit 2", "Ambient", "impact"},  {"Big hit 3", "Ambient", "impact"},
        {"Menu Loop", "Ambient", "pad"},    {"Drone", "Interface Pack", "pad"},  {"Drone 2", "Ambient", "weapons"},
        {"UI Chime", "Ambient", "pad"},
    };
    for (const auto& r : rows)
    {
        // The values are joined into the SQL without escaping, which works as long as no row holds
        // a single quote.
        const auto sql = juce::String ("INSERT INTO sounds (title, product_title, ins_tags) VALUES ('") + r[0] +
                         "', '" + r[1] + "', '" + r[2] + "');";
        ASSERT_EQ (sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The table alias has to be the "s" passed to uiSoundExclusionSql. The variant with ins_tags
    // is run, so all three text columns take part.
    const auto kept = column (db, "SELECT title FROM sounds s WHERE " + with + " ORDER BY id;");
    EXPECT_EQ (kept, juce::StringArray ({"Quiet Field", "White Noise", "Rain Bed"}));
    sqlite3_close (db);
}

TEST (ZevirSearchFilters, LongFormScores)
{
    // Repeats the given peaks to fill the list; with repeat 0 the "peaks" property is left out
    // altogether, which is different from an empty list.
    const auto sound = [] (const char* category, const char* title, std::initializer_list<double> peaks, int repeat)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("category", category);
        o->setProperty ("title", title);
        if (repeat > 0)
        {
            juce::Array<juce::var> list;
            for (int i = 0; i < repeat; ++i)
                for (const auto v : peaks)
                    list.add (v);
            o->setProperty ("peaks", list);
        }
        return juce::var (o);
    };

    // The swell flag is the mode passed to longFormScore; a refused sound has the expected score
    // 0.
    struct Case
    {
        juce::var sound;
        bool swell, accepted;
        double score;
    };
    // With 15 peaks, or none, a loop is accepted at a flat 20 and a one-shot is refused. With 64
    // peaks the level counts: 0.1 passes and 0.05 is refused in both modes. "PAD" in the title
    // adds 14 whatever its case, 162.1 against 148.1. The one-shot with negative peaks is still
    // accepted, at 124.1.
    const Case cases[] = {
        {sound ("one-shot", "Hit", {0.5}, 15), false, false, 0.0},
        {sound ("loop", "Hit", {0.5}, 15), false, true, 20.0},
        {sound (" Loop ", "Bed", {}, 0), false, true, 20.0},
        {sound ("one-shot", "Bed", {}, 0), true, false, 0.0},
        {sound ("loop", "Tone", {0.1}, 64), false, true, 148.1},
        {sound ("loop", "Warm PAD", {0.1}, 64), false, true, 162.1},
        {sound ("one-shot", "Tone", {-0.1}, 64), false, true, 124.1},
        {sound ("loop", "Tone", {0.05}, 64), false, false, 0.0},
        {sound ("loop", "Tone", {0.05}, 64), true, false, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::JSON::toString (c.sound, true));
        // Starts at a value that no case expects, so longFormScore has to write the score even
        // when it refuses the sound.
        double score = -1.0;
        EXPECT_EQ (longFormScore (c.sound, c.swell, score), c.accepted);
        EXPECT_NEAR (score, c.score, 1e-9);
    }

    // A late swell passes in swell mode only.
    juce::Array<juce::var> rising;
    // The first 46 of 64 peaks are silent and the last 18 are 0.3, so the sound sets in after
    // about 72 percent of its length. The average is 18 * 0.3 / 64, about 0.084.
    for (int i = 0; i < 64; ++i)
        rising.add (i < 46 ? 0.0 : 0.3);
    auto* o = new juce::DynamicObject();
    o->setProperty ("category", "one-shot");
    o->setProperty ("peaks", rising);
    // The var takes over the object. The same sound goes into both calls below, so only the mode
    // can change the answer.
    const juce::var swell (o);
    double score = 0.0;
    EXPECT_FALSE (longFormScore (swell, false, score));
    EXPECT_TRUE (longFormScore (swell, true, score));
}
