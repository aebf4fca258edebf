#pragma once

#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"
#include "tools/fixtures/CatalogFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace deze::test
{
/** One row of the catalog's `sounds` table, for rows a test needs with exact texts. */
struct SoundRow
{
    int id = 0;
    std::string title;
    std::string category = "loop";
    int bpm = 120;
    std::string key, scale;
    int productId = 0;
    std::string productTitle, labelName, tags, peaks;
    int downloads = 0;
    std::string insTags, genreTags, soundGroup = "loops";
};

/** Inserts rows (and their full-text entries) into a catalog file. */
inline void addSounds (const juce::File& catalog, const std::vector<SoundRow>& rows)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (catalog.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    for (const auto& r : rows)
    {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ (
            sqlite3_prepare_v2 (db,
                                "INSERT OR REPLACE INTO sounds (id, title, category, bpm, key, scale, product_id, "
                                "product_title, label_name, tags, peaks, downloads, ins_tags, genre_tags, "
                                "sound_group) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
                                -1, &st, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg (db);
        int c = 1;
        sqlite3_bind_int (st, c++, r.id);
        for (const auto* t : {&r.title, &r.category})
            sqlite3_bind_text (st, c++, t->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int (st, c++, r.bpm);
        for (const auto* t : {&r.key, &r.scale})
            sqlite3_bind_text (st, c++, t->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int (st, c++, r.productId);
        for (const auto* t : {&r.productTitle, &r.labelName, &r.tags, &r.peaks})
            sqlite3_bind_text (st, c++, t->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int (st, c++, r.downloads);
        for (const auto* t : {&r.insTags, &r.genreTags, &r.soundGroup})
            sqlite3_bind_text (st, c++, t->c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ (sqlite3_step (st), SQLITE_DONE) << sqlite3_errmsg (db);
        sqlite3_finalize (st);

        const auto fts = "INSERT INTO sounds_fts (rowid, title, tags, product_title, label_name) VALUES (" +
                         std::to_string (r.id) + ", ?, ?, ?, ?);";
        ASSERT_EQ (sqlite3_prepare_v2 (db, fts.c_str(), -1, &st, nullptr), SQLITE_OK);
        c = 1;
        for (const auto* t : {&r.title, &r.tags, &r.productTitle, &r.labelName})
            sqlite3_bind_text (st, c++, t->c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ (sqlite3_step (st), SQLITE_DONE) << sqlite3_errmsg (db);
        sqlite3_finalize (st);
    }
    sqlite3_close (db);
}

/** A suite state of `profile` over a sandboxed home, with a generated catalog installed in
    its cache folder (padded past the 1 MiB below which catalogs are not opened).
*/
struct CatalogStateFixture
{
    TempHome home;
    std::unique_ptr<SuiteState> state;

    explicit CatalogStateFixture (SuiteProfile profile = SuiteProfile::loops())
    {
        state = std::make_unique<SuiteState> (std::move (profile), SuiteFolders::fromSystem());
    }

    juce::File cacheFolder() const { return home.config().getChildFile ("Deze Audio").getChildFile ("Cache"); }
    juce::File catalogFile() const { return cacheFolder().getChildFile ("catalog.db"); }
    juce::File samplesFolder() const { return home.documents().getChildFile ("Deze Audio").getChildFile ("Samples"); }

    /** Writes the catalog (plus `extra` rows) and runs the state's start-up, which opens it. */
    void install (fixtures::CatalogOptions options, const std::vector<SoundRow>& extra = {})
    {
        cacheFolder().createDirectory();
        std::string error;
        ASSERT_TRUE (fixtures::writeCatalog (catalogFile().getFullPathName().toStdString(), options, &error)) << error;
        addSounds (catalogFile(), extra);
        if (catalogFile().getSize() <= SuiteState::minimumCatalogBytes)
        {
            juce::FileOutputStream out (catalogFile());
            out.setPosition (catalogFile().getSize());
            juce::MemoryBlock zeros (static_cast<size_t> (SuiteState::minimumCatalogBytes), true);
            out.write (zeros.getData(), zeros.getSize());
        }
        state->initialise();
        // Tests may rewrite the file after this: the warm-up's own connections are done
        // with it first.
        EXPECT_TRUE (state->waitForCatalogWarmup (60000));
    }
};

/** The property names of an object, in order. */
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

/** A WAV file: RIFF header, "fmt " chunk (PCM) and a "data" chunk of `dataBytes` zero bytes. */
inline void writeWav (const juce::File& file, int sampleRate, int channels, int bits, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    const auto byteRate = static_cast<juce::uint32> (sampleRate * channels * bits / 8);
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (sampleRate);
    out.writeInt (static_cast<int> (byteRate));
    out.writeShort (static_cast<short> (channels * bits / 8));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    juce::MemoryBlock zeros (dataBytes, true);
    out.write (zeros.getData(), zeros.getSize());
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}
} // namespace deze::test
