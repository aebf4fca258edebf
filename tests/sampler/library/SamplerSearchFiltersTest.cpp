#include "sampler/library/SamplerSearchFilters.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

using namespace deze::sampler;

namespace
{
// The stored keys among `keys` that the filter of `key` selects, run through SQLite.
juce::StringArray keysSelectedBy (const juce::String& key, const juce::StringArray& keys)
{
    sqlite3* db = nullptr;
    sqlite3_open (":memory:", &db);
    sqlite3_exec (db, "CREATE TABLE sounds (key TEXT);", nullptr, nullptr, nullptr);
    for (const auto& k : keys)
        sqlite3_exec (db, ("INSERT INTO sounds VALUES ('" + k + "');").toRawUTF8(), nullptr, nullptr, nullptr);

    juce::StringArray selected;
    sqlite3_stmt* stmt = nullptr;
    const auto sql = "SELECT key FROM sounds s WHERE " + keyFilterSql (key) + " ORDER BY rowid;";
    EXPECT_EQ (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step (stmt) == SQLITE_ROW)
        selected.add (juce::String::fromUTF8 ((const char*) sqlite3_column_text (stmt, 0)));
    sqlite3_finalize (stmt);
    sqlite3_close (db);
    return selected;
}
} // namespace

TEST (SamplerSearchFilters, KeyTextsGiveRootNotesWithOctaveThreeHoldingMiddleC)
{
    const struct
    {
        const char* key;
        int note;
    } cases[] = {{"C", 60},   {"F#m", 66}, {"Bb minor", 70},     {"C#maj", 61}, {"", 60},  {"Am", 69},   {"A2", 57},
                 {"Eb4", 75}, {"C-1", 12}, {"C-2", 12},          {"G9", 108},   {"H", 60}, {" eb ", 63}, {"c3", 60},
                 {"B 2", 59}, {"F-", 65},  {"C99999999999", 108}};
    for (const auto& c : cases)
        EXPECT_EQ (keyStringToMidiNote (c.key), c.note) << c.key;
}

TEST (SamplerSearchFilters, KeyFilterTakesPlainNoteNamesOnlyAndJoinsEnharmonics)
{
    for (const char* none : {"", "all", "ANY", "Am", "Cb", "F# minor", "X", "c'"})
        EXPECT_EQ (keyFilterSql (none), juce::String()) << none;

    EXPECT_EQ (keyFilterSql (" a "),
               "(UPPER(TRIM(s.key)) IN ('A','AM','AMAJ','AMIN') OR UPPER(TRIM(s.key)) LIKE 'A %')");
    EXPECT_EQ (keyFilterSql ("Db"), keyFilterSql ("C#"));
    EXPECT_EQ (keyFilterSql ("gb"), "(" + keyNameClauseSql ("F#") + " OR " + keyNameClauseSql ("GB") + ")");

    // What the stored keys of a catalog meet.
    const juce::StringArray stored{"F#", "f#m", "Gbmaj", "gbmin", "Gb minor", "F#m7",
                                   "F",  "G",   "Gbm",   "F# ",   "Gb-",      ""};
    EXPECT_EQ (keysSelectedBy ("Gb", stored),
               juce::StringArray ({"F#", "f#m", "Gbmaj", "gbmin", "Gb minor", "Gbm", "F# "}));
    EXPECT_EQ (keysSelectedBy ("f", stored), juce::StringArray ({"F"}));
}

TEST (SamplerSearchFilters, InstrumentCategoriesGiveTheirConditionsUnderEachSchema)
{
    // Every name of a row gives that row's condition.
    const std::initializer_list<std::initializer_list<const char*>> rows = {
        {"808_sub", "808 & sub", "808", "bass"},
        {"plucks_bells", "plucks & bells", "pluck", "bell"},
        {"lush_pads", "lush pads", "pad", "pads"},
        {"keys_lofi", "keys & lo-fi", "keys"},
        {"synth_leads", "synth leads", "lead", "synth"},
        {"vocal", "vocal instruments", "vox"},
        {"strings_brass", "strings & brass"},
        {"chords_stabs", "chords & stabs", "chord"},
        {"transient_texture"}};
    juce::StringArray conditions;
    for (const auto& names : rows)
    {
        const auto first = instrumentCategoryFilterSql (true, true, *names.begin());
        for (const auto* name : names)
            EXPECT_EQ (instrumentCategoryFilterSql (true, true, juce::String (name).toUpperCase() + " "), first)
                << name;
        EXPECT_NE (first, "1=1");
        conditions.addIfNotAlreadyThere (first);
    }
    EXPECT_EQ (conditions.size(), 9);

    const struct
    {
        const char* category;
        bool insTags, soundGroup;
        const char* condition;
    } golden[] = {
        {"Lush Pads", true, false,
         "(s.title LIKE '%pad%' OR s.title LIKE '%swell%' OR s.title LIKE '%warm%' OR s.title LIKE '%lush%' OR "
         "s.title LIKE '%string%' OR s.title LIKE '%choir%' OR s.ins_tags LIKE '%pad%' OR s.ins_tags LIKE "
         "'%string%') AND s.title NOT LIKE '%808%'"},
        {"bass", false, false,
         "(s.title LIKE '%808%' OR s.title LIKE '%sub%' OR s.title LIKE '%bass%' OR s.title LIKE '%reese%' OR s.tags "
         "LIKE '%bass%') AND s.title NOT LIKE '%vocal%' AND s.title NOT LIKE '%pad%'"},
        {"vox", true, true,
         "(s.sound_group = 'vocal' OR s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR s.title LIKE '%choir%' OR "
         "s.title LIKE '%chop%')"},
        {"vox", true, false,
         "(s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR s.title LIKE '%choir%' OR s.title LIKE '%voice%' OR "
         "s.title LIKE '%chop%' OR s.tags LIKE '%vocal%')"},
        {"keys", false, true,
         "(s.title LIKE '%piano%' OR s.title LIKE '%rhodes%' OR s.title LIKE '%epiano%' OR s.title LIKE '%wurli%' OR "
         "s.title LIKE '%organ%' OR s.title LIKE '%key%' OR s.title LIKE '%clav%' OR s.tags LIKE '%piano%' OR s.tags "
         "LIKE '%keys%')"},
        {"chord", true, true,
         "(s.title LIKE '%chord%' OR s.title LIKE '%stab%' OR s.title LIKE '%maj%' OR s.title LIKE '%min7%')"},
        {"All", true, true, "1=1"},
        {"Didgeridoo", true, true, "1=1"},
        {"", true, true, "1=1"},
    };
    for (const auto& g : golden)
        EXPECT_EQ (instrumentCategoryFilterSql (g.insTags, g.soundGroup, g.category), g.condition) << g.category;
}

TEST (SamplerSearchFilters, MoodsAndGenresGiveTheirConditionsAndFreeGenresBindTheirText)
{
    for (const char* mood : {"warm", "Dark", "DREAMY", " bright ", "analog", "aggressive"})
        EXPECT_TRUE (moodFilterSql (mood).startsWith ("(s.title LIKE '%")) << mood;
    for (const char* mood : {"", "all", "any", "sad"})
        EXPECT_EQ (moodFilterSql (mood), juce::String()) << mood;
    EXPECT_EQ (moodFilterSql ("Warm"), "(s.title LIKE '%warm%' OR s.title LIKE '%lush%' OR s.title LIKE '%soft%' OR "
                                       "s.title LIKE '%velvet%' OR s.title LIKE '%mellow%' OR s.tags LIKE "
                                       "'%Chillout%' OR s.tags LIKE '%Ambient%')");

    juce::StringArray params;
    EXPECT_EQ (genreFilterSql (true, "DnB", params),
               "(s.genre_tags LIKE '%Drum & Bass%' OR s.tags LIKE '%Drum & Bass%' OR s.tags LIKE '%DnB%' OR "
               "s.product_title LIKE '%Drum & Bass%')");
    EXPECT_EQ (genreFilterSql (false, "house", params),
               "(s.tags LIKE '%House%' OR s.tags LIKE '%House%' OR s.tags LIKE '%Melodic%' OR s.product_title LIKE "
               "'%House%')");
    EXPECT_EQ (genreFilterSql (true, "LOFI", params),
               "(s.genre_tags LIKE '%Lofi%' OR s.genre_tags LIKE '%Lo-Fi%' OR s.genre_tags LIKE '%Chill%' OR s.tags "
               "LIKE '%lofi%' OR s.tags LIKE '%lo-fi%' OR s.product_title LIKE '%Lofi%' OR s.product_title LIKE "
               "'%Lo-Fi%')");
    for (const char* none : {"", " All ", "any"})
        EXPECT_EQ (genreFilterSql (true, none, params), juce::String()) << none;
    EXPECT_TRUE (params.isEmpty());

    // Free genre text never enters the SQL text.
    EXPECT_EQ (genreFilterSql (true, " Jazz ", params),
               "(s.genre_tags LIKE ? OR s.tags LIKE ? OR s.product_title LIKE ?)");
    EXPECT_EQ (params, juce::StringArray ({"%Jazz%", "%Jazz%", "%Jazz%"}));
    params.clear();
    EXPECT_EQ (genreFilterSql (false, "Rock'n'Roll", params),
               "(s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
    EXPECT_EQ (params[0], "%Rock'n'Roll%");
}

TEST (SamplerSearchFilters, SearchTextBecomesPrefixPhrasesWithoutEmptyOnes)
{
    const struct
    {
        const char* text;
        const char* match;
    } cases[] = {
        {"deep house", R"("deep"* AND "house"*)"},
        {R"("deep house")", R"("deephouse"*)"},
        {"!!!", ""},
        {"-", ""},
        {"_", ""},
        {"pad - warm", R"("pad"* AND "warm"*)"},
        {"pad _ -_-", R"("pad"*)"},
        {"lo-fi", R"("lo-fi"*)"},
        {"Pads", R"("Pad"*)"},
        {"bass", R"("bass"*)"},
        {"chorus", R"("chorus"*)"},
        {"synthesis", R"("synthesis"*)"},
        {"KEYS", R"("KEYS"*)"},
        {"ads", R"("ads"*)"},
        {"strings!", R"("string"*)"},
        {"  808s  ", R"("808"*)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitizeFtsTokens (c.text), c.match) << c.text;
}

TEST (SamplerSearchFilters, SeedsAreNormalisedIntoTheGeneratorRange)
{
    EXPECT_EQ (normaliseSearchSeed (2147483647), 1337);
    EXPECT_EQ (normaliseSearchSeed (-5), 5);
    EXPECT_EQ (normaliseSearchSeed (42), 42);
    EXPECT_EQ (normaliseSearchSeed (2147483648LL), 1);
    const auto lowest = normaliseSearchSeed (std::numeric_limits<juce::int64>::min());
    EXPECT_GT (lowest, 0);
    EXPECT_LT (lowest, 2147483647);
    for (int i = 0; i < 20; ++i)
    {
        const auto drawn = normaliseSearchSeed (0);
        EXPECT_GE (drawn, 1);
        EXPECT_LE (drawn, 999999);
    }
    EXPECT_EQ (seededOrderSql (5), "(((s.id * 1103515245 + 5) & 2147483647) % 1000003) ASC, s.id ASC");
}
