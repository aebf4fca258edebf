/*
 * Checks the SQL condition that selects tonal one-shots and the sound and pack figures that
 * opening a catalog derives from it. The condition is first compared as text, then run on a small
 * table in memory, and then used on generated catalogs of many shapes. For those, the state opens
 * the file, the test waits for the warm-up to count, and the sqlite3 command-line shell counts
 * again with the same condition on its own connection. The last test covers the version document
 * and the fixed figures that stand in for missing ones. A catalog and its version document are
 * written before the state is initialised, and the results are read under the catalog mutex.
 */
#include "sampler/library/SamplerCatalog.h"
#include "suite/state/CatalogIndexes.h"
#include "tests/common/CatalogFileContents.h"
#include "tests/sampler/library/SamplerTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using deze::sampler::samplerPackCountsInsertSql;
using deze::sampler::tonalOneShotWhere;
using deze::test::SamplerSuite;
using deze::test::writeSamplerCatalog;

namespace
{
// The three forms of the tonal one-shot condition, written out whole.
const juce::String withoutSoundGroup =
    "s.category = 'one-shot' AND (s.key != '' OR s.title LIKE '%synth%' OR s.title LIKE '%bass%' OR "
    "s.title LIKE '%808%' OR s.title LIKE '%sub%' OR s.title LIKE '%pluck%' OR s.title LIKE '%bell%' OR "
    "s.title LIKE '%mallet%' OR s.title LIKE '%pad%' OR s.title LIKE '%chord%' OR s.title LIKE '%stab%' OR "
    "s.title LIKE '%piano%' OR s.title LIKE '%key%' OR s.title LIKE '%rhodes%' OR s.title LIKE '%organ%' OR "
    "s.title LIKE '%guitar%' OR s.title LIKE '%string%' OR s.title LIKE '%violin%' OR s.title LIKE '%cello%' OR "
    "s.title LIKE '%brass%' OR s.title LIKE '%flute%' OR s.title LIKE '%horn%' OR s.title LIKE '%lead%' OR "
    "s.title LIKE '%arp%' OR s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR s.title LIKE '%choir%' OR "
    "s.title LIKE '%voice%' OR s.tags LIKE '%synth%' OR s.tags LIKE '%bass%' OR s.tags LIKE '%keys%' OR "
    "s.tags LIKE '%vocal%' OR s.tags LIKE '%pad%') AND s.title NOT LIKE '%kick%' AND s.title NOT LIKE '%snare%' "
    "AND s.title NOT LIKE '%hat%' AND s.title NOT LIKE '%clap%' AND s.title NOT LIKE '%cymbal%' AND "
    "s.title NOT LIKE '%crash%' AND s.title NOT LIKE '%ride%' AND s.title NOT LIKE '%shaker%' AND "
    "s.title NOT LIKE '%tamb%' AND s.title NOT LIKE '%riser%' AND s.title NOT LIKE '%downlifter%' AND "
    "s.title NOT LIKE '%loop%'";

// Takes the three groups whole, with no look at titles or tags, so even a title with "kick" in it
// passes when its group is "synth".
const juce::String countedFromPacks = "s.category = 'one-shot' AND s.sound_group IN ('synth', 'instrument', 'vocal')";

// The excluded title words sit inside the 'zevir' branch, so they never remove a row of the three
// groups taken whole. A 'zevir' row needs one matching word in its instrument tags or title and
// none of the excluded words in its title.
const juce::String withZevirInstruments =
    "s.category = 'one-shot' AND (s.sound_group IN ('synth', 'instrument', 'vocal') OR (s.sound_group = 'zevir' AND "
    "(s.ins_tags LIKE '%piano%' OR s.ins_tags LIKE '%keys%' OR s.ins_tags LIKE '%organ%' OR "
    "s.ins_tags LIKE '%synth%' OR s.ins_tags LIKE '%bass%' OR s.ins_tags LIKE '%guitar%' OR "
    "s.ins_tags LIKE '%string%' OR s.ins_tags LIKE '%brass%' OR s.ins_tags LIKE '%woodwind%' OR "
    "s.ins_tags LIKE '%pluck%' OR s.ins_tags LIKE '%pad%' OR s.ins_tags LIKE '%mallet%' OR "
    "s.ins_tags LIKE '%bell%' OR s.ins_tags LIKE '%vocal%' OR s.ins_tags LIKE '%choir%' OR "
    "s.ins_tags LIKE '%harp%' OR s.title LIKE '%piano%' OR s.title LIKE '%rhodes%' OR s.title LIKE '%wurli%' OR "
    "s.title LIKE '%organ%' OR s.title LIKE '%clav%' OR s.title LIKE '%guitar%' OR s.title LIKE '%harp%' OR "
    "s.title LIKE '%kalimba%' OR s.title LIKE '%marimba%' OR s.title LIKE '%celesta%' OR s.title LIKE '%bell%' OR "
    "s.title LIKE '%pluck%' OR s.title LIKE '%stab%' OR s.title LIKE '%lead%' OR s.title LIKE '%chord%' OR "
    "s.title LIKE '%synth%' OR s.title LIKE '%pad%' OR s.title LIKE '%808%' OR s.title LIKE '%bass%' OR "
    "s.title LIKE '%reese%' OR s.title LIKE '%violin%' OR s.title LIKE '%cello%' OR s.title LIKE '%brass%' OR "
    "s.title LIKE '%trumpet%' OR s.title LIKE '%flute%' OR s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR "
    "s.title LIKE '%choir%') AND s.title NOT LIKE '%kick%' AND s.title NOT LIKE '%snare%' AND "
    "s.title NOT LIKE '%hat%' AND s.title NOT LIKE '%clap%' AND s.title NOT LIKE '%cymbal%' AND "
    "s.title NOT LIKE '%crash%' AND s.title NOT LIKE '%perc%' AND s.title NOT LIKE '%drum%' AND "
    "s.title NOT LIKE '%sfx%' AND s.title NOT LIKE '%foley%' AND s.title NOT LIKE '%riser%' AND "
    "s.title NOT LIKE '%downlifter%' AND s.title NOT LIKE '%impact%' AND s.title NOT LIKE '%whoosh%' AND "
    "s.title NOT LIKE '%rain%' AND s.title NOT LIKE '%wind%' AND s.title NOT LIKE '%thunder%' AND "
    "s.title NOT LIKE '%footstep%' AND s.title NOT LIKE '%loop%'))";

// Runs the sqlite3 command-line shell on `file` (read-only) and returns its output.
juce::String sqliteCli (const juce::File& file, const juce::String& sql)
{
    juce::ChildProcess cli;
    // Passing a list keeps the SQL one argument, so its quotes, percent signs and brackets need no
    // shell escaping.
    const juce::StringArray args{"sqlite3", "-readonly", file.getFullPathName(), sql};
    EXPECT_TRUE (cli.start (args)) << "the sqlite3 shell is needed (Debian package sqlite3)";
    // Reading to the end of the output waits for the shell to finish writing, so the exit code is
    // asked for afterwards. Error text is captured as well and appears in the failure message.
    const auto out = cli.readAllProcessOutput().trim();
    EXPECT_EQ (cli.getExitCode(), 0u) << out;
    return out;
}

// Returns the first column of the first row, or -1 if the statement does not prepare or yields no
// row. A COUNT(*) is never negative, so for counts -1 clearly means failure.
int singleInt (sqlite3* db, const juce::String& sql)
{
    sqlite3_stmt* stmt = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW)
        value = sqlite3_column_int (stmt, 0);
    // Finalizing a null statement does nothing, so this is also correct after a failed prepare.
    sqlite3_finalize (stmt);
    return value;
}

using deze::test::contentsOf;
using deze::test::contentsWithCacheIndexes;
} // namespace

TEST (SamplerCatalog, TonalOneShotConditionInItsThreeForms)
{
    // The arguments are, in order, whether the catalog has sound groups, whether it has instrument
    // tags, and whether the counts come from the packs. Without sound groups the other two make no
    // difference.
    EXPECT_EQ (tonalOneShotWhere (false, false, false), withoutSoundGroup);
    EXPECT_EQ (tonalOneShotWhere (false, true, true), withoutSoundGroup); // never the 'zevir' branch
    // Once the counts come from the packs, the instrument tags no longer matter, so both calls
    // give the same text.
    EXPECT_EQ (tonalOneShotWhere (true, true, true), countedFromPacks);
    EXPECT_EQ (tonalOneShotWhere (true, false, true), countedFromPacks);
    EXPECT_EQ (tonalOneShotWhere (true, true, false), withZevirInstruments);
    // Without the instrument tags column the same patterns run on the general tags; the title
    // patterns stay as they are.
    EXPECT_EQ (tonalOneShotWhere (true, false, false), withZevirInstruments.replace ("s.ins_tags", "s.tags"));

    // The state's flags choose the form.
    SamplerSuite s;
    // The flags are set by hand, with no catalog opened, because the condition is built from them
    // alone.
    s.state->hasSoundGroup = true;
    s.state->hasInsTags = true;
    s.state->samplerCountsFromPacks = false;
    EXPECT_EQ (tonalOneShotWhere (*s.state), withZevirInstruments);
    s.state->samplerCountsFromPacks = true;
    EXPECT_EQ (tonalOneShotWhere (*s.state), countedFromPacks);

    // The per-pack count names the suite index only with a sound group to use it on.
    const auto insert = [] (bool soundGroup, bool index)
    { return samplerPackCountsInsertSql ("W", soundGroup, index); };
    // "W" takes the place of the condition. SQLite refuses a statement whose INDEXED BY index is
    // missing or unusable, so the index may be named only when both flags hold; the other three
    // combinations must give the plain text.
    EXPECT_EQ (insert (true, true), "INSERT INTO temp.sampler_pack_counts SELECT s.product_id, COUNT(*) FROM sounds s "
                                    "INDEXED BY idx_sounds_suite WHERE W GROUP BY s.product_id HAVING COUNT(*) > 0;");
    const juce::String plain (
        "INSERT INTO temp.sampler_pack_counts SELECT s.product_id, COUNT(*) FROM sounds s WHERE W "
        "GROUP BY s.product_id HAVING COUNT(*) > 0;");
    EXPECT_EQ (insert (true, false), plain);
    EXPECT_EQ (insert (false, true), plain);
    EXPECT_EQ (insert (false, false), plain);
}

TEST (SamplerCatalog, TonalOneShotConditionSelectsTheRightRows)
{
    // A table in memory with the columns that the forms refer to, so each form can run unchanged.
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (":memory:", &db), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (db,
                             "CREATE TABLE sounds (id INTEGER PRIMARY KEY, title TEXT, category TEXT, key TEXT, "
                             "tags TEXT, ins_tags TEXT, sound_group TEXT, product_id INTEGER);",
                             nullptr, nullptr, nullptr),
               SQLITE_OK);

    struct Row
    {
        const char* title;
        const char* category;
        const char* key;
        const char* tags;
        const char* insTags;
        const char* group;
        bool plain, fromPacks, zevirInsTags, zevirTags; // selected by each form
    };
    // The rows set the forms against each other. "Rain Piano" passes the plain form through
    // "piano", but "rain" excludes it from the 'zevir' branch. "Shaker Bell" goes the other way,
    // since "shaker" is excluded only in the plain form. "Texture 5" has "Bell" in its instrument
    // tags alone, so it is lost when the general tags are searched instead.
    const Row rows[] = {
        {"Big Kick", "one-shot", "", "", "", "synth", false, true, true, true}, // groups are taken whole
        {"VOX CHOP", "one-shot", "", "", "", "vocal", true, true, true, true},  // LIKE ignores ASCII case
        {"Piano Loop 90", "loop", "C", "keys", "Piano", "instrument", false, false, false, false},
        {"Deep Tone", "one-shot", "F#", "", "", "drums", true, false, false, false}, // a key alone is tonal
        {"Dusty Snare", "one-shot", "C", "bass", "", "drums", false, false, false, false},
        {"Rain Piano", "one-shot", "", "", "Piano", "zevir", true, false, false, false},
        {"Soft Kalimba", "one-shot", "", "", "", "zevir", false, false, true, true},
        {"Texture 4", "one-shot", "", "pad", "Bell", "zevir", true, false, true, true},
        {"Texture 5", "one-shot", "", "", "Bell", "zevir", false, false, true, false},
        {"Shaker Bell", "one-shot", "", "", "", "zevir", false, false, true, true},
        {"Warm Stab", "one-shot", "", "", "", "loops", true, false, false, false},
    };

    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ (sqlite3_prepare_v2 (db,
                                   "INSERT INTO sounds (id, title, category, key, tags, ins_tags, sound_group, "
                                   "product_id) VALUES (?, ?, ?, ?, ?, ?, ?, 1);",
                                   -1, &insert, nullptr),
               SQLITE_OK);
    int id = 0;
    for (const auto& row : rows)
    {
        sqlite3_bind_int (insert, 1, ++id);
        // Parameter 1 is the id, so the texts start at 2 and must follow the column order of the
        // INSERT.
        int column = 2;
        // SQLITE_STATIC makes SQLite keep the pointers without copying, which is valid here
        // because they point to string literals.
        for (const auto* text : {row.title, row.category, row.key, row.tags, row.insTags, row.group})
            sqlite3_bind_text (insert, column++, text, -1, SQLITE_STATIC);
        ASSERT_EQ (sqlite3_step (insert), SQLITE_DONE);
        // A statement that has been stepped must be reset before new values can be bound for the
        // next row.
        sqlite3_reset (insert);
    }
    // Has to come before the close, which SQLite refuses while a statement is still open.
    sqlite3_finalize (insert);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.title);
        // Narrows the count to one row by its title, which is unique here and has no apostrophe to
        // break the SQL. The condition can follow AND without brackets because its own ORs are
        // already bracketed. A statement that fails gives -1 and so counts as not selected.
        const auto selected = [db, &row] (const juce::String& where)
        {
            return singleInt (db, "SELECT COUNT(*) FROM sounds s WHERE s.title = '" + juce::String (row.title) +
                                      "' AND " + where + ";") == 1;
        };
        EXPECT_EQ (selected (tonalOneShotWhere (false, true, false)), row.plain);
        EXPECT_EQ (selected (tonalOneShotWhere (true, true, true)), row.fromPacks);
        EXPECT_EQ (selected (tonalOneShotWhere (true, true, false)), row.zevirInsTags);
        EXPECT_EQ (selected (tonalOneShotWhere (true, false, false)), row.zevirTags);
    }
    sqlite3_close (db);
}

TEST (SamplerCatalog, CountsOfEveryCatalogShapeMatchTheSqliteShell)
{
    enum class Path
    {
        // The sum of the packs' own sampler_count values is taken as the sound count.
        fromPacks,
        // The sounds are counted per pack into temp.sampler_pack_counts.
        tempTable,
        // Neither of the other two applies, and the sounds table is counted directly.
        plainCount
    };
    struct Shape
    {
        const char* name;
        bool soundGroup, tagColumns, productCounts, packsTable, packsFts, suiteIndex;
        int samplerCountSum;   // -1: the packs' own counts
        const char* adjustSql; // run on the catalog before it is opened, or nullptr
        Path path;
    };
    // An index of the suite index's name that the planner cannot use: naming it fails the
    // per-pack count, so the plain count shows where the index was named.
    const char* unusableIndex = "CREATE INDEX idx_sounds_suite ON sounds (category) WHERE category = 'none';";
    // The packs' sum is used only above 20000: 20001 takes that path and 20000 does not. The
    // unusable index appears twice. With a sound group it is named, the per-pack insert fails and
    // the plain count steps in; without one it is not named, so the temporary table is still
    // filled.
    const Shape shapes[] = {
        {"sampler_count sum over 20000", true, true, true, true, true, true, 20001, nullptr, Path::fromPacks},
        {"sampler_count sum of 20000", true, true, true, true, true, true, 20000, nullptr, Path::tempTable},
        {"own sampler_count sums", true, true, true, true, true, true, -1, nullptr, Path::tempTable},
        {"no sampler_count", true, true, false, true, true, true, -1, nullptr, Path::tempTable},
        {"no suite index", true, true, true, true, true, false, -1, nullptr, Path::tempTable},
        {"no packs_fts", true, true, true, true, false, true, -1, nullptr, Path::tempTable},
        {"unusable suite index is named", true, true, true, true, true, false, -1, unusableIndex, Path::plainCount},
        {"no sound_group: no index named", false, true, true, true, true, false, -1, unusableIndex, Path::tempTable},
        {"no sound_group, sum over 20000", false, true, true, true, true, true, 25000, nullptr, Path::fromPacks},
        {"no packs", true, true, true, false, true, true, -1, nullptr, Path::plainCount},
        {"no packs, no sound_group", false, true, false, false, false, false, -1, nullptr, Path::plainCount},
        {"no ins_tags or genre_tags", true, false, true, true, true, true, -1, nullptr, Path::tempTable},
    };

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        SamplerSuite s;
        deze::fixtures::CatalogOptions options;
        options.soundCount = 4000;
        options.seed = 41;
        options.peaksPoints = 200; // over 1 MiB
        options.tonalOneShots = true;
        options.soundGroup = shape.soundGroup;
        // Both tag columns are switched together, so no shape has just one of them.
        options.insTags = options.genreTags = shape.tagColumns;
        options.productCounts = shape.productCounts;
        options.packsTable = shape.packsTable;
        options.packsFts = shape.packsFts;
        options.suiteIndex = shape.suiteIndex;
        options.samplerCountSum = shape.samplerCountSum;
        writeSamplerCatalog (s.catalogFile(), options);
        // The change goes through a separate writable connection, which is closed before the state
        // opens the file.
        if (shape.adjustSql != nullptr)
        {
            sqlite3* db = nullptr;
            ASSERT_EQ (sqlite3_open (s.catalogFile().getFullPathName().toRawUTF8(), &db), SQLITE_OK);
            ASSERT_EQ (sqlite3_exec (db, shape.adjustSql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close (db);
        }
        ASSERT_GT (s.catalogFile().getSize(), 1048576);
        // Taken after the adjustment and before the opening, so the comparison at the end covers
        // what opening, counting and closing did to the file.
        const auto before = contentsWithCacheIndexes (s.catalogFile());

        s.state->initialise();
        // The counts are filled in by the warm-up, so reading them earlier could give unfinished
        // figures.
        ASSERT_TRUE (s.state->waitForCatalogWarmup (60000));

        // Held to the end of the loop body, and released before the suite is destroyed because it
        // is declared after it.
        std::lock_guard<std::mutex> lock (s.state->catalogMutex);
        auto& st = *s.state;
        ASSERT_NE (st.catalogDb, nullptr);
        EXPECT_EQ (st.hasSoundGroup, shape.soundGroup);
        EXPECT_EQ (st.hasInsTags, shape.tagColumns);
        EXPECT_EQ (st.hasGenreTags, shape.tagColumns);
        EXPECT_EQ (st.hasPacksTable, shape.packsTable);
        EXPECT_EQ (st.hasPacksFts, shape.packsFts);
        // The sampler_count column belongs to the packs table, so a shape without that table
        // cannot have it.
        EXPECT_EQ (st.packsHaveSamplerCount, shape.packsTable && shape.productCounts);
        // The flag goes by the index's name: both adjusted shapes create one called
        // idx_sounds_suite, and it counts as present although the planner cannot use it.
        EXPECT_EQ (st.hasSuiteIndex, shape.suiteIndex || shape.adjustSql != nullptr);
        // At most one of these two flags is set; with the plain count both stay false.
        EXPECT_EQ (st.samplerCountsFromPacks, shape.path == Path::fromPacks);
        EXPECT_EQ (st.hasSamplerPackCounts, shape.path == Path::tempTable);

        // The condition of the form the opener settled on, counted by the sqlite3 shell.
        const auto where = tonalOneShotWhere (st);
        EXPECT_EQ (where.contains ("s.sound_group"), shape.soundGroup);
        // Instrument tags occur only in the 'zevir' form, which needs a sound group, the column
        // itself and counts that do not come from the packs.
        EXPECT_EQ (where.contains ("s.ins_tags"),
                   shape.soundGroup && shape.tagColumns && shape.path != Path::fromPacks);
        const auto sounds =
            sqliteCli (s.catalogFile(), "SELECT COUNT(*) FROM sounds s WHERE " + where + ";").getIntValue();
        // A count of zero would make the comparisons below say little. It would also come from a
        // failed shell call, whose output has no leading number.
        ASSERT_GT (sounds, 0);

        switch (shape.path)
        {
            case Path::fromPacks:
                // The packs' sum is shown as it stands, for example 20001, although the catalog
                // holds just 4000 sounds.
                EXPECT_EQ (st.tonalOneShotCount, shape.samplerCountSum);
                EXPECT_EQ (st.samplerPackCount, 100); // every pack carries a share of the sum
                break;
            case Path::tempTable:
                EXPECT_EQ (st.tonalOneShotCount, sounds);
                // The join leaves out product ids that have no row in packs; the plain count
                // further down has no such join and counts each distinct product id.
                EXPECT_EQ (st.samplerPackCount,
                           sqliteCli (s.catalogFile(), "SELECT COUNT(DISTINCT s.product_id) FROM sounds s JOIN packs p "
                                                       "ON p.id = s.product_id WHERE " +
                                                           where + ";")
                               .getIntValue());
                // Asked on the state's own connection, because a temporary table is invisible to
                // the shell. If the table were missing, the result would be -1 and fail here too.
                EXPECT_GT (singleInt (st.catalogDb, "SELECT COUNT(*) FROM temp.sampler_pack_counts;"), 0);
                break;
            case Path::plainCount:
                EXPECT_EQ (st.tonalOneShotCount, sounds);
                EXPECT_EQ (st.samplerPackCount,
                           sqliteCli (s.catalogFile(),
                                      "SELECT COUNT(DISTINCT s.product_id) FROM sounds s WHERE " + where + ";")
                               .getIntValue());
                break;
        }

        // No version document: the fixed figure of the whole catalog.
        EXPECT_EQ (st.catalogSoundCount, 421586);

        // The temporary table lives in memory; the catalog stays read-only and untouched.
        EXPECT_EQ (sqlite3_db_readonly (st.catalogDb, "main"), 1);
        // Saved before the close, to show afterwards that the figure is unchanged.
        const auto counted = st.tonalOneShotCount;
        // Closing resets the two flags that say where the counts came from, since they describe
        // the connection just closed.
        st.closeCatalogDatabase();
        EXPECT_FALSE (st.samplerCountsFromPacks);
        EXPECT_FALSE (st.hasSamplerPackCounts);
        EXPECT_EQ (st.tonalOneShotCount, counted); // counts outlive the connection
        EXPECT_TRUE (contentsOf (s.catalogFile()) == before);
    }
}

TEST (SamplerCatalog, VersionDocumentAndFixedFigures)
{
    // No packs and no one-shots: no count finds a pack, so only the document and the fixed
    // figures decide the pack figure.
    struct Case
    {
        const char* json; // nullptr: no file
        int sounds, packs;
        const char* version;
    };
    // The pack figure has two fallbacks: 695 when the document gives none, and 600 when it gives
    // one that is not positive, as with 0 or -3. The sound figure has a single one, 421586, for
    // both a missing number and 0. A document that is an array acts like no document, with an
    // empty version.
    const Case cases[] = {
        {nullptr, 421586, 695, ""}, // before any count
        {"{\"version\": \"v7\"}", 421586, 695, "v7"},
        {"{\"version\": \"v8\", \"soundCount\": 500000, \"packCount\": 420}", 500000, 420, "v8"},
        {"{\"version\": \"v9\", \"soundCount\": 0, \"packCount\": 0}", 421586, 600, "v9"},
        {"{\"version\": \"v10\", \"packCount\": -3}", 421586, 600, "v10"},
        {"[1, 2]", 421586, 695, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json != nullptr ? c.json : "no file");
        SamplerSuite s;
        deze::fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.peaksPoints = 200;
        // With no one-shots at all the condition matches nothing, which leads to the lowest figure
        // shown, checked further down.
        options.oneShotShare = 0.0;
        options.packsTable = false;
        writeSamplerCatalog (s.catalogFile(), options);
        // Written before the state is initialised, so the document is in place when the catalog is
        // opened.
        if (c.json != nullptr)
            s.versionFile().replaceWithText (c.json);
        s.state->initialise();
        ASSERT_TRUE (s.state->waitForCatalogWarmup (60000)); // the tonal one-shots are counted there

        std::lock_guard<std::mutex> lock (s.state->catalogMutex);
        // The catalog has to open in each case, including those where the document is absent or is
        // not an object.
        ASSERT_NE (s.state->catalogDb, nullptr);
        EXPECT_EQ (s.state->catalogSoundCount, c.sounds);
        EXPECT_EQ (s.state->samplerPackCount, c.packs);
        EXPECT_EQ (s.state->tonalOneShotCount, 1); // counted: none, shown as one
        EXPECT_EQ (s.state->catalogVersion, juce::String (c.version));

        // The opener's page cache is that of "Deze Sampler".
        EXPECT_EQ (singleInt (s.state->catalogDb, "PRAGMA cache_size;"), -16000);
    }
}
