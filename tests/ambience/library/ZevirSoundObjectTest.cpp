/*
 * Checks the JSON object that zevirSoundRowToJson builds from one row of `sounds`: key order,
 * decoded text, root notes, peaks and the local WAV path. Rows pass through a real in-memory
 * SQLite table: a test inserts one, then object() selects it with the column list made from the
 * state's schema flags and converts it. Table and flags must therefore agree, and a row must be
 * inserted before it is asked for. The last test needs no database and holds zevirPeaksFromText
 * against JUCE's own number reading.
 */
#include "ambience/library/ZevirSoundObject.h"
#include "suite/catalog/CatalogStatement.h"
#include "tests/ambience/library/ZevirTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

using namespace deze::ambience;
using deze::test::ZevirSuite;

namespace
{
/** An in-memory `sounds` table with or without the three optional columns, and a state whose
    schema flags say the same. */
struct ObjectFixture
{
    ZevirSuite suite;
    sqlite3* db = nullptr;
    juce::File samples;

    explicit ObjectFixture (bool optionalColumns)
    {
        sqlite3_open (":memory:", &db);
        juce::String sql ("CREATE TABLE sounds (id INTEGER PRIMARY KEY, title TEXT, category TEXT, bpm INTEGER, "
                          "key TEXT, scale TEXT, product_id INTEGER, product_title TEXT, label_name TEXT, tags TEXT, "
                          "peaks TEXT, downloads INTEGER");
        sql << (optionalColumns ? ", ins_tags TEXT, genre_tags TEXT, sound_group TEXT);" : ");");
        EXPECT_EQ (sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr), SQLITE_OK);
        // The table is created here and not opened through the state, so the flags are set by hand
        // to match its columns.
        suite.state->hasInsTags = suite.state->hasGenreTags = suite.state->hasSoundGroup = optionalColumns;
        // The expected audio and image URLs begin with this address, so it has to be fixed before
        // a row is converted.
        suite.state->setMediaEndpoint ("http://127.0.0.1:9");
        samples = suite.home.documents().getChildFile ("Samples");
    }
    // sqlite3_close fails with SQLITE_BUSY while a statement is open, so no statement may outlive
    // the fixture; the one in object() is local to the call.
    ~ObjectFixture() { sqlite3_close (db); }

    // The text is pasted into the SQL as it is: twelve values in column order, strings quoted by
    // the caller. The optional columns are not listed, so they stay NULL even where the table has
    // them. A failed ASSERT leaves only this function, and the calling test runs on.
    void insert (const juce::String& valuesSql)
    {
        const auto sql = "INSERT INTO sounds (id, title, category, bpm, key, scale, product_id, product_title, "
                         "label_name, tags, peaks, downloads) VALUES (" +
                         valuesSql + ");";
        ASSERT_EQ (sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

    // The row is converted while the statement still stands on it, because SQLite's column
    // pointers do not survive a further step or finalising.
    juce::var object (int id)
    {
        deze::CatalogStatement statement (db, "SELECT " + zevirSoundColumnsSql (*suite.state) +
                                                  " FROM sounds s WHERE s.id = " + juce::String (id) + ";");
        EXPECT_TRUE (statement && statement.step()) << sqlite3_errmsg (db);
        return zevirSoundRowToJson (*suite.state, statement.get(), samples);
    }
};
} // namespace

TEST (ZevirSoundObject, KeysInOrderWithTheirValues)
{
    ObjectFixture f (true);
    // The entities must come out decoded, and the empty field in '0.1,,0.5' must count as a peak
    // of 0.0. sound_group is NULL here, yet "zevir" is expected.
    f.insert ("7, 'Rain &amp; Tin', 'loop', 90, 'A', 'Minor', 12, 'Wet &quot;Pack&quot;', 'Veri &amp; Co', "
              "'rain zevir', '0.1,,0.5', 321");
    const auto o = f.object (7);
    const auto json = juce::JSON::toString (o, true);
    EXPECT_EQ (json, juce::String (
                         "{\"id\": 7, \"title\": \"Rain & Tin\", \"category\": \"loop\", \"bpm\": 90, \"key\": \"Am\", "
                         "\"rootKey\": \"A\", \"rootMidiNote\": 69, \"downloads\": 321, "
                         "\"audioUrl\": \"http://127.0.0.1:9/_media/sounds/7.mp3\", \"localWavPath\": \"\", "
                         "\"productId\": 12, \"packTitle\": \"Wet \\\"Pack\\\"\", \"labelName\": \"Veri & Co\", "
                         "\"insTags\": \"\", \"genreTags\": \"\", \"soundGroup\": \"zevir\", "
                         "\"product\": {\"id\": 12, \"title\": \"Wet \\\"Pack\\\"\", \"label\": \"Veri & Co\", "
                         "\"image\": \"http://127.0.0.1:9/_media/images/card_images/p12.webp\"}, "
                         "\"peaks\": [0.1, 0.0, 0.5], \"tagsStr\": \"rain zevir\"}"));
}

TEST (ZevirSoundObject, KeyTextsRootNotesAndPeaks)
{
    struct Case
    {
        const char *key, *scale, *peaks;
        const char *keyText, *rootKey;
        // The MIDI note, counted up from C = 60: A is 60 + 9 = 69. Names without an entry, such as
        // "H" and "Cb", give 60.
        int root;
        int peakCount; // -1: no "peaks" key
    };
    // Only the exact scale "Minor" adds an "m", and not to the "C" that stands in for an empty
    // key. " db " keeps its spaces in both texts but still finds note 61. Peaks of "" or "0" leave
    // the key out, while "00" is one peak and "," is two empty ones.
    const Case cases[] = {
        {"A", "Minor", "0", "Am", "A", 69, -1},
        {"D", "minor", "", "D", "D", 62, -1},
        {"", "Minor", "0.2", "C", "C", 60, 1},
        {" db ", "Major", ",", " db ", " db ", 61, 2},
        {"Gb", "", " 0.3 ,x", "Gb", "Gb", 66, 2},
        {"Bb", "Minor", "0.1,0.2,0.3", "Bbm", "Bb", 70, 3},
        {"H", "", "00", "H", "H", 60, 1},
        {"Cb", "", "-0.5", "Cb", "Cb", 60, 1},
        {"E minor", "", "1e-3", "E minor", "E minor", 64, 1},
    };
    ObjectFixture f (false);
    int id = 1;
    for (const auto& c : cases)
    {
        f.insert (juce::String (id) + ", 'T', 'loop', NULL, '" + c.key + "', '" + c.scale + "', NULL, NULL, NULL, " +
                  "NULL, '" + c.peaks + "', NULL");
        const auto o = f.object (id++);
        SCOPED_TRACE (juce::String ("key '") + c.key + "' peaks '" + c.peaks + "'");
        EXPECT_EQ (o["key"].toString(), c.keyText);
        EXPECT_EQ (o["rootKey"].toString(), c.rootKey);
        EXPECT_EQ ((int) o["rootMidiNote"], c.root);
        EXPECT_EQ (o.hasProperty ("peaks"), c.peakCount >= 0);
        if (c.peakCount >= 0)
        {
            EXPECT_EQ (o["peaks"].size(), c.peakCount);
        }
        // A catalog without the optional columns: empty tags and the sound group "zevir".
        EXPECT_EQ (o["soundGroup"].toString(), "zevir");
        EXPECT_EQ (o["insTags"].toString(), "");
        EXPECT_EQ ((int) o["bpm"], 0);
        EXPECT_EQ (o["packTitle"].toString(), "");
    }
    // Ids follow the order of the cases, so 5 is the " 0.3 ,x" row and 8 the "-0.5" row; a case
    // added before them shifts these numbers.
    EXPECT_DOUBLE_EQ ((double) f.object (5)["peaks"][0], 0.3);
    EXPECT_DOUBLE_EQ ((double) f.object (5)["peaks"][1], 0.0);
    EXPECT_DOUBLE_EQ ((double) f.object (8)["peaks"][0], -0.5);
}

TEST (ZevirSoundObject, LocalWavPathOnlyWhenIndexed)
{
    struct Case
    {
        int id;
        const char* title;
        const char* fileName;
    };
    const Case cases[] = {
        {11, "Rain On Tin Roof", "Rain_On_Tin_Roof.wav"},
        {12, "???", "Veri_Razoz_12.wav"},
        {13, "Drone.WAV", "Drone.WAV"},
        {14, " Pad: Dusk ", "Pad_Dusk.wav"}, // the title trimmed, as every product names it
    };
    ObjectFixture f (true);
    for (const auto& c : cases)
        f.insert (juce::String (c.id) + ", '" + c.title + "', 'loop', 0, '', '', 1, 'P', 'L', '', '', 0");

    // A WAV of every sound lies in the samples folder, but only the indexed ones count.
    for (const auto& c : cases)
        deze::test::touchFile (f.samples.getChildFile (c.fileName));
    // Has to run before the loop below fills the index.
    EXPECT_EQ (f.object (11)["localWavPath"].toString(), "");

    for (const auto& c : cases)
    {
        // Sound 13 stays out of the index although its file exists, so its path must remain empty
        // even when others are found.
        if (c.id == 13)
            continue;
        f.suite.state->addLocalWavToIndex (f.samples.getChildFile (c.fileName).getFullPathName());
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        const auto path = f.object (c.id)["localWavPath"].toString();
        EXPECT_EQ (path, c.id == 13 ? juce::String() : f.samples.getChildFile (c.fileName).getFullPathName());
    }
}

TEST (ZevirSoundObject, PeaksReadAsTheFrameworkReadsEachField)
{
    // Every field must come out as juce::String::getDoubleValue reads it, bit for bit.
    juce::StringArray fields{"0.307",
                             "-0.5",
                             "+1.25",
                             "5.",
                             ".5",
                             "-0",
                             "1e-3",
                             " 0.3 ",
                             "x",
                             "",
                             "0.1x",
                             "123456789012345",
                             "1234567890123456",
                             "0.000000000000001",
                             "99.99999",
                             "-",
                             "1.2.3"};
    // The fixed seed gives the same 3000 numbers on every run.
    juce::Random random (42);
    for (int i = 0; i < 3000; ++i)
    {
        const auto digits = random.nextInt (16) + 1;
        juce::String number;
        for (int d = 0; d < digits; ++d)
            number << random.nextInt (10);
        // The point may fall at either end: "407" can become ".407", "4.07" or "407.".
        const auto point = random.nextInt (digits + 1);
        fields.add ((random.nextBool() ? "-" : "") + number.substring (0, point) + "." + number.substring (point));
    }
    const auto text = fields.joinIntoString (",");
    const auto peaks = deze::ambience::zevirPeaksFromText (text.toRawUTF8());
    // Stops the test on a wrong count, since the loop pairs fields and peaks by position.
    ASSERT_EQ (peaks.size(), fields.size());
    for (int i = 0; i < fields.size(); ++i)
    {
        const double expected = fields[i].getDoubleValue(), actual = (double) peaks[i];
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal; the "-0" field
        // depends on it.
        EXPECT_EQ (std::memcmp (&expected, &actual, sizeof (double)), 0) << "'" << fields[i] << "': " << actual;
    }
}
