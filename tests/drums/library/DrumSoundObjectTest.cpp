// The drum sound object read from real SQLite rows (keys, root notes, peaks, the local WAV
// looked for in a real samples folder), the request normalisation of the one-shot search,
// its role conditions and the statements it plans.

#include "drums/library/DrumSoundObject.h"
#include "drums/library/DrumOneShotSearch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

using namespace deze::drums;

namespace
{
// One row of the select list from literal values; the statement stays on its row.
struct Row
{
    // The row owns both handles, and a caller must keep it alive for as long as it reads from
    // stmt.
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;

    // Builds a one-row catalog in memory for each case, so no case sees another's data. A null
    // text argument ends up as SQL NULL, which the tests need to tell apart from an empty string.
    Row (int id, const char* title, const char* key, const char* scale, int productId, const char* peaks,
         const char* soundGroup = "drums")
    {
        sqlite3_open (":memory:", &db);
        sqlite3_exec (db,
                      "CREATE TABLE sounds (id INTEGER, title TEXT, category TEXT, bpm REAL, key TEXT, scale TEXT, "
                      "product_id INTEGER, product_title TEXT, label_name TEXT, tags TEXT, peaks TEXT, downloads "
                      "INTEGER, sound_group TEXT);",
                      nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // The literals are what the tests expect back: bpm 127.9 to see it cut to 127, 'Label' in
        // the pack object and 'hard' as the tags. The values follow the column order of the table
        // above, so a new column has to be added in both places.
        sqlite3_prepare_v2 (
            db, "INSERT INTO sounds VALUES (?, ?, 'one-shot', 127.9, ?, ?, ?, 'Pack', 'Label', 'hard', ?, 9, ?);", -1,
            &insert, nullptr);
        sqlite3_bind_int (insert, 1, id);
        const auto bindText = [&] (int index, const char* text)
        {
            // SQLite reads a parameter that was never bound as NULL, so skipping the bind is what
            // stores a NULL.
            if (text != nullptr)
                sqlite3_bind_text (insert, index, text, -1, SQLITE_TRANSIENT);
        };
        bindText (2, title);
        bindText (3, key);
        bindText (4, scale);
        sqlite3_bind_int (insert, 5, productId);
        bindText (6, peaks);
        bindText (7, soundGroup);
        sqlite3_step (insert);
        sqlite3_finalize (insert);
        // The select list is the one the drum code itself exports, so the conversion under test
        // meets its columns in their real order rather than in one retyped here.
        sqlite3_prepare_v2 (db, (juce::String ("SELECT ") + drumSoundSelectColumns + " FROM sounds s;").toRawUTF8(), -1,
                            &stmt, nullptr);
        // This step puts the statement on its row, where it stays for the conversion to read the
        // columns. It is an EXPECT because GoogleTest's ASSERT macros return from the function,
        // which a constructor doesn't allow.
        EXPECT_EQ (sqlite3_step (stmt), SQLITE_ROW);
    }
    ~Row()
    {
        // The statement goes first: sqlite3_close refuses to close a connection that still has an
        // unfinalized statement.
        sqlite3_finalize (stmt);
        sqlite3_close (db);
    }
};

// Runs one row through the conversion and returns the resulting object. The sound group is left at
// Row's default "drums", and without a samples folder an empty File is passed.
juce::var objectOf (int id, const char* title, const char* key, const char* scale, int productId = 3,
                    const char* peaks = nullptr, const juce::File& samples = {})
{
    Row row (id, title, key, scale, productId, peaks);
    // The object is made while the row is still open; the row closes on return, so callers get
    // only the finished value.
    return drumSoundRowToJson (row.stmt, {samples, "https://media.test"});
}

// Gives the property names in the order they are stored, so that a comparison checks the order as
// well as the set. The argument must hold an object, because its pointer is used without a check.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& p : object.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}
} // namespace

TEST (DrumSoundObject, KeysInOrderWithAddressesAndThePackObject)
{
    // Peaks are passed so that the optional "peaks" key is in the list, and product id 0 tests the
    // pack object at its lowest id.
    const auto sound = objectOf (41, "Punchy Kick", "F#", "Minor", 0, "0.5,1");
    EXPECT_EQ (keysOf (sound), juce::StringArray ({"id", "title", "category", "bpm", "key", "rootKey", "rootMidiNote",
                                                   "downloads", "audioUrl", "localWavPath", "productId", "packTitle",
                                                   "labelName", "product", "peaks", "tagsStr", "role"}));
    EXPECT_EQ ((int) sound["bpm"], 127); // a real value is cut toward zero
    EXPECT_EQ (sound["audioUrl"].toString(), "https://media.test/_media/sounds/41.mp3");
    EXPECT_EQ (sound["tagsStr"].toString(), "hard");
    // Product 0 still has its pack object, with the card image of p0.
    const auto product = sound["product"];
    EXPECT_EQ (keysOf (product), juce::StringArray ({"id", "title", "label", "image"}));
    EXPECT_EQ ((int) product["id"], 0);
    EXPECT_EQ (product["image"].toString(), "https://media.test/_media/images/card_images/p0.webp");
    EXPECT_EQ (product["label"].toString(), "Label");
}

TEST (DrumSoundObject, KeyAndRootNoteOfEveryKeyShape)
{
    struct Case
    {
        const char* key;
        const char* scale;
        const char* shown;
        const char* root;
        int midi;
    };
    // Only the scale spelled "Minor" adds an "m" to the shown key; "minor" leaves "F#" as it is.
    // The root note counts up from C = 60, so F# is 60 + 6 = 66 and Bb is 60 + 10 = 70. An empty
    // or NULL key is shown as empty but still gets the root C, while the unknown "x" is kept as
    // the root and gets note 60.
    const Case cases[] = {
        {"F#", "Minor", "F#m", "F#", 66}, {"F#", "minor", "F#", "F#", 66}, {"", "Minor", "", "C", 60},
        {nullptr, "Minor", "", "C", 60},  {"Bb", "Major", "Bb", "Bb", 70}, {"Cm", nullptr, "Cm", "Cm", 60},
        {"A", "Minor", "Am", "A", 69},    {"x", "", "x", "x", 60},
    };
    for (const auto& c : cases)
    {
        const auto sound = objectOf (1, "T", c.key, c.scale);
        SCOPED_TRACE (c.key != nullptr ? c.key : "NULL");
        EXPECT_EQ (sound["key"].toString(), c.shown);
        EXPECT_EQ (sound["rootKey"].toString(), c.root);
        EXPECT_EQ ((int) sound["rootMidiNote"], c.midi);
    }
}

TEST (DrumSoundObject, PeaksOnlyWhenTheTextHoldsValues)
{
    // The null needs its cast because every element of the braced list must deduce to the same
    // type, const char*. A lone "0" counts as having no peaks, just like empty text and NULL, and
    // the key is then left out altogether.
    for (const auto* none : {"0", "", static_cast<const char*> (nullptr)})
        EXPECT_FALSE (objectOf (1, "T", "C", "", 1, none).hasProperty ("peaks")) << (none != nullptr ? none : "NULL");

    struct Case
    {
        const char* text;
        std::vector<double> values;
    };
    // Each comma separates two values, and a piece that is empty or no number becomes 0 instead of
    // being dropped: "0.5," gives two values and "0.25,,1" gives three. Leading spaces and
    // exponents are accepted, so "2e-1" reads as 0.2.
    const Case cases[] = {{"0.25,,1", {0.25, 0, 1}}, {"0.5,", {0.5, 0}}, {" 0.75,x,2e-1", {0.75, 0, 0.2}}};
    for (const auto& c : cases)
    {
        const auto peaks = objectOf (1, "T", "C", "", 1, c.text)["peaks"];
        ASSERT_TRUE (peaks.isArray()) << c.text;
        // Stops the test on a wrong size, since the loop below indexes the peaks by the expected
        // count.
        ASSERT_EQ ((size_t) peaks.size(), c.values.size()) << c.text;
        for (size_t i = 0; i < c.values.size(); ++i)
        {
            // Whole numbers such as the 0 and 1 above must also be stored as doubles, not as
            // integers.
            EXPECT_TRUE (peaks[(int) i].isDouble());
            EXPECT_DOUBLE_EQ ((double) peaks[(int) i], c.values[i]) << c.text;
        }
    }
}

TEST (DrumSoundObject, LocalWavPathOnlyForAFileOfTheExpectedName)
{
    // The holder only supplies an unused path. The test makes a folder there and removes it with
    // its contents at the end.
    juce::TemporaryFile holder;
    const auto samples = holder.getFile();
    ASSERT_TRUE (samples.createDirectory());

    struct Case
    {
        int id;
        const char* title;
        const char* fileName;
    };
    // Spaces become underscores and the characters : / ? * are dropped, so "Kick: Hard/Soft"
    // becomes "Kick_HardSoft". A title that already ends in .WAV gets no second extension. When
    // nothing is left of the title, the name is built from the sound id, as for ids 7 and 8.
    const Case cases[] = {{5, "Kick: Hard/Soft", "Kick_HardSoft.wav"},
                          {6, "Snare Top.WAV", "Snare_Top.WAV"},
                          {7, "", "Veri_Razoz_7.wav"},
                          {8, ":/?*", "Veri_Razoz_8.wav"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        // Asked before the file exists and again after, which shows that the path depends on the
        // disk and not on the title alone. Files of the earlier cases are already in the folder
        // here and must not match.
        EXPECT_EQ (objectOf (c.id, c.title, "C", "", 1, nullptr, samples)["localWavPath"].toString(), "");
        const auto file = samples.getChildFile (c.fileName);
        ASSERT_TRUE (file.replaceWithText ("RIFF"));
        EXPECT_EQ (objectOf (c.id, c.title, "C", "", 1, nullptr, samples)["localWavPath"].toString(),
                   file.getFullPathName());
    }

    // A folder of the expected name is no downloaded sound.
    ASSERT_TRUE (samples.getChildFile ("Open_Hat.wav").createDirectory());
    EXPECT_EQ (objectOf (9, "Open Hat", "C", "", 1, nullptr, samples)["localWavPath"].toString(), "");
    samples.deleteRecursively();
}

// The role a pad shows for a sound loaded from the browser: the narrowest role the search and
// the smart kit would pick the sound by, from its title and sound group.
TEST (DrumSoundObject, RoleFromTheTitleAndTheSoundGroup)
{
    struct Case
    {
        const char* title;
        const char* group;
        const char* role;
    };
    // "Mystery Hit" names no known role and falls back to the group's own "drums". The role is
    // empty for a loop, whether the title or the group says so, and for a NULL group, even when
    // the title names a kick.
    const Case cases[] = {
        {"Punchy Kick 01", "drums", "kick"},  {"Deep 808 Boom", "drums", "sub808"}, {"Tight Snare", "drums", "snare"},
        {"Dry Clap 2", "drums", "clap"},      {"Rimshot Wood", "drums", "rim"},     {"Closed Hat 3", "drums", "chat"},
        {"Open Hat Long", "drums", "ohat"},   {"Crash Cymbal", "drums", "cymbal"},  {"Floor Tom", "drums", "tom"},
        {"Shaker Loose", "drums", "perc"},    {"Mystery Hit", "drums", "drums"},    {"Impact Riser", "zevir", "fx"},
        {"Vocal Chop Hey", "vocal", "vocal"}, {"Kick Loop 120", "drums", ""},       {"Punchy Kick 01", "loops", ""},
        {"Punchy Kick 01", nullptr, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.title) + " / " + (c.group != nullptr ? c.group : "NULL"));
        // The row is built directly because objectOf offers no way to set the sound group.
        Row row (1, c.title, "C", "", 1, nullptr, c.group);
        EXPECT_EQ (drumSoundRowToJson (row.stmt, {{}, "https://media.test"})["role"].toString(), c.role);
    }
}

TEST (DrumOneShotRequest, NormalisesEveryValueTheWayThePageSendsIt)
{
    const auto parse = [] (const char* json) { return readDrumSearchRequest (juce::JSON::parse (json)); };

    // A void value, and below it a plain string, stand for a request that is no object: both yield
    // the defaults.
    const auto defaults = readDrumSearchRequest ({});
    EXPECT_EQ (defaults.role, "all");
    EXPECT_EQ (defaults.style, "all");
    EXPECT_EQ (defaults.mood, "all");
    EXPECT_EQ (defaults.sort, "popular");
    EXPECT_EQ (defaults.limit, 60);
    EXPECT_EQ (defaults.page, 1);
    EXPECT_EQ (defaults.offset, 0);
    EXPECT_EQ (defaults.seed, 1337);
    EXPECT_FALSE (defaults.ids.has_value());
    EXPECT_EQ (readDrumSearchRequest ("not an object").limit, 60);

    // The limit is held between 1 and 250. A null is not treated as a missing value: it gives 1,
    // not the default 60. Numbers sent as text are read too.
    EXPECT_EQ (parse (R"({"limit": 0})").limit, 1);
    EXPECT_EQ (parse (R"({"limit": 1000})").limit, 250);
    EXPECT_EQ (parse (R"({"limit": null})").limit, 1);
    EXPECT_EQ (parse (R"({"limit": "20"})").limit, 20);
    EXPECT_EQ (parse (R"({"page": 0})").page, 1);
    EXPECT_EQ (parse (R"({"page": -3})").page, 1);
    // Without an offset it follows from the page: (3 - 1) * 10 = 20. A given offset wins over
    // that, leaves the page number as sent, and is raised to 0 when negative.
    EXPECT_EQ (parse (R"({"page": 3, "limit": 10})").offset, 20);
    EXPECT_EQ (parse (R"({"page": 3, "limit": 10, "offset": 5})").offset, 5);
    EXPECT_EQ (parse (R"({"page": 3, "offset": 5})").page, 3);
    EXPECT_EQ (parse (R"({"offset": -5})").offset, 0);
    // A seed that isn't positive falls back to the default.
    for (const auto* seeded : {R"({"seed": 0})", R"({"seed": -4})", R"({"seed": null})"})
        EXPECT_EQ (parse (seeded).seed, 1337) << seeded;
    EXPECT_EQ (parse (R"({"seed": 99})").seed, 99);
    // This seed is 2^33, so it survives only if it is read and kept in 64 bits.
    EXPECT_EQ (parse (R"({"seed": 8589934592})").seed, 8589934592LL);

    // Role and sort are trimmed and lower-cased, while the style keeps its letter case. An empty
    // role passes on to "category" and then to "all", but an empty mood or query stays empty:
    // "search" is not consulted once "query" is present.
    EXPECT_EQ (parse (R"({"role": "Kick "})").role, "kick");
    EXPECT_EQ (parse (R"({"role": "", "category": " Snare"})").role, "snare");
    EXPECT_EQ (parse (R"({"role": ""})").role, "all");
    EXPECT_EQ (parse (R"({"genre": "Trap"})").style, "Trap");
    EXPECT_EQ (parse (R"({"mood": ""})").mood, "");
    EXPECT_EQ (parse (R"({"query": "", "search": "kick"})").query, "");
    EXPECT_EQ (parse (R"({"q": " kick "})").query, "kick");
    EXPECT_EQ (parse (R"({"sort": " Random"})").sort, "random");

    // A positive id wins in the order packId, pack_id, productId; 0 or a negative value lets a
    // later key supply it. A negative id with no positive one beside it is kept, as -4 shows.
    EXPECT_EQ (parse (R"({"packId": 0, "pack_id": 12})").packId, 12);
    EXPECT_EQ (parse (R"({"packId": 4, "pack_id": 12})").packId, 4);
    EXPECT_EQ (parse (R"({"productId": -4})").packId, -4);
    EXPECT_EQ (parse (R"({"pack_id": -1, "productId": 7})").packId, 7);

    // Ids below 1 are dropped and text is read as a number, but order and duplicates stay as sent.
    // Anything but an array leaves the ids unset, which differs from an empty list.
    EXPECT_EQ (*parse (R"({"ids": [5, -1, 0, 7, "9", 5]})").ids, (std::vector<int>{5, 7, 9, 5}));
    EXPECT_FALSE (parse (R"({"ids": {"a": 1}})").ids.has_value());
    EXPECT_FALSE (parse (R"({"ids": 4})").ids.has_value());
    // 2100 ids go in to pass the cap, and 2000 must come out.
    juce::Array<juce::var> many;
    for (int i = 1; i <= 2100; ++i)
        many.add (i);
    // The object is reference counted; the juce::var built from it below takes it over, so it
    // needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("ids", many);
    EXPECT_EQ (readDrumSearchRequest (juce::var (object)).ids->size(), 2000u);
}

TEST (DrumOneShotRequest, RoleConditionsFromTheFixedTable)
{
    struct Case
    {
        const char* role;
        const char* condition;
    };
    // The role stands in the SQL as a quoted word, so it has to come from the table and not from
    // the request. Aliases are mapped after trimming and lower-casing (" 808" to 'sub808', "HATS"
    // to 'hihat'), and text that matches no entry, such as "bell" or the one with a quote in it,
    // gets the 'drums' condition.
    const Case cases[] = {
        {"kick", "s.sound_group = 'drums' AND va_role_match(s.title, s.sound_group, 'kick') = 1"},
        {" 808", "s.sound_group = 'drums' AND va_role_match(s.title, s.sound_group, 'sub808') = 1"},
        {"HATS", "s.sound_group = 'drums' AND va_role_match(s.title, s.sound_group, 'hihat') = 1"},
        {"closedhat", "s.sound_group = 'drums' AND va_role_match(s.title, s.sound_group, 'chat') = 1"},
        {"ride", "s.sound_group = 'drums' AND va_role_match(s.title, s.sound_group, 'cymbal') = 1"},
        {"sfx", "s.sound_group = 'zevir' AND va_role_match(s.title, s.sound_group, 'fx') = 1"},
        {"foley", "s.sound_group = 'zevir' AND va_role_match(s.title, s.sound_group, 'foley') = 1"},
        {"vox", "s.sound_group = 'vocal' AND va_role_match(s.title, s.sound_group, 'vocal') = 1"},
        {"stab", "s.sound_group IN ('synth', 'instrument') AND va_role_match(s.title, s.sound_group, 'stab') = 1"},
        {"bell", "s.sound_group = 'drums' AND va_role_match(s.title, s.sound_group, 'drums') = 1"},
        {"kick'; DROP TABLE sounds; --",
         "s.sound_group = 'drums' AND va_role_match(s.title, s.sound_group, 'drums') = 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (roleFilterSql (c.role), c.condition) << c.role;
}

TEST (DrumOneShotRequest, PageTextReachesTheStatementsOnlyAsBoundValues)
{
    const auto request = readDrumSearchRequest (juce::JSON::parse (
        R"({"query": "kick\" OR 1=1; DROP TABLE sounds; --", "style": "it's \"hard\"", "mood": "%'--", "packId": 12})"));
    const auto plan = planDrumSearch (request);
    ASSERT_TRUE (plan.fullText);
    for (const auto* sql : {&plan.rowsSql, &plan.countSql})
    {
        EXPECT_FALSE (sql->contains ("DROP")) << *sql;
        EXPECT_FALSE (sql->contains ("hard")) << *sql;
        EXPECT_FALSE (sql->contains ("--")) << *sql;
        // Removing the placeholders must shorten the text by exactly 8. Both statements are
        // checked because they have to fit the same list of eight values.
        EXPECT_EQ (sql->removeCharacters ("?").length(), sql->length() - 8) << *sql; // 1 + 3 + 3 + 1 values
    }
    // The order is the query at 0, the style at 1 to 3, the mood at 4 to 6 and the pack id at 7,
    // so the checks below look at the first value of each group.
    ASSERT_EQ (plan.values.size(), 8u);
    EXPECT_FALSE (plan.values[0].isInteger);
    EXPECT_EQ (plan.values[1].text, "%it's \"hard\"%");
    // The page's own "%" is not escaped: "%'--" is simply wrapped in two more percent signs.
    EXPECT_EQ (plan.values[4].text, "%%'--%");
    EXPECT_TRUE (plan.values[7].isInteger);
    EXPECT_EQ (plan.values[7].integer, 12);
    EXPECT_FALSE (plan.storedTotal);

    // The unfiltered browse alone takes the stored total.
    EXPECT_TRUE (planDrumSearch (readDrumSearchRequest ({})).storedTotal);
    // Role "drums" and an empty mood filter nothing, and neither does the query "!!" below, which
    // has no word to search for.
    EXPECT_TRUE (
        planDrumSearch (readDrumSearchRequest (juce::JSON::parse (R"({"role": "drums", "mood": ""})"))).storedTotal);
    EXPECT_TRUE (planDrumSearch (readDrumSearchRequest (juce::JSON::parse (R"({"query": "!!"})"))).storedTotal);
    // "any" is not another word for "all": like a real role, it makes the list a filtered one,
    // whose total has to be counted.
    for (const auto* filtered : {R"({"role": "any"})", R"({"role": "kick"})", R"({"style": "Trap"})",
                                 R"({"packId": 3})", R"({"ids": [4]})", R"({"query": "kick"})"})
        EXPECT_FALSE (planDrumSearch (readDrumSearchRequest (juce::JSON::parse (filtered))).storedTotal) << filtered;
}
