#pragma once

// A sandboxed "Deze Sampler" state over a generated catalog of tonal one-shots, with
// sounds of known titles, keys and waveforms added to it.

#include "sampler/library/SamplerSoundSearch.h"
#include "tests/sampler/library/SamplerTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <vector>

namespace deze::test
{
/** A sound added to a generated catalog (ids from 900001 keep clear of the generated ones). */
struct ExtraSound
{
    juce::int64 id = 0;
    juce::String title;
    juce::String key;
    juce::String scale;
    juce::String peaks;
    juce::int64 productId = 1;
    juce::String soundGroup = "synth";
    juce::String category = "one-shot";
    juce::String genreTags;
    juce::String tags = "Synth,one-shot";
    int downloads = 0;
};

/** The generated catalog of these tests: 4000 sounds, half of the one-shots tonal. */
inline fixtures::CatalogOptions tonalCatalogOptions()
{
    fixtures::CatalogOptions options;
    options.soundCount = 4000;
    options.seed = 11;
    options.tonalOneShots = true;
    options.browserTexts = true;
    return options;
}

/** Runs `sql` on the catalog file (read-write). */
inline void execOnCatalog (const juce::File& file, const juce::String& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (file.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    char* error = nullptr;
    const auto rc = sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, &error);
    const juce::String message (error != nullptr ? error : "");
    sqlite3_free (error);
    sqlite3_close (db);
    ASSERT_EQ (rc, SQLITE_OK) << message << " in: " << sql;
}

/** Adds the sounds to the catalog file, with their full-text rows; the optional columns
    are written where the catalog has them.
*/
inline void addSounds (const juce::File& file, const std::vector<ExtraSound>& sounds)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (file.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    std::set<juce::String> columns;
    {
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2 (db, "PRAGMA table_info(sounds);", -1, &info, nullptr);
        while (sqlite3_step (info) == SQLITE_ROW)
            columns.insert (juce::String::fromUTF8 ((const char*) sqlite3_column_text (info, 1)));
        sqlite3_finalize (info);
    }
    sqlite3_close (db);

    const auto quoted = [] (const juce::String& text) { return "'" + text.replace ("'", "''") + "'"; };
    juce::String sql ("BEGIN;");
    for (const auto& s : sounds)
    {
        juce::String names ("id, title, category, bpm, key, scale, product_id, product_title, label_name, tags, "
                            "peaks, downloads");
        juce::String values;
        values << s.id << ", " << quoted (s.title) << ", " << quoted (s.category) << ", 0, " << quoted (s.key) << ", "
               << quoted (s.scale) << ", " << s.productId << ", " << quoted ("Pack " + juce::String (s.productId))
               << ", 'Test Label', " << quoted (s.tags) << ", " << quoted (s.peaks) << ", " << s.downloads;
        if (columns.count ("ins_tags") > 0)
        {
            names << ", ins_tags";
            values << ", 'Synth'";
        }
        if (columns.count ("genre_tags") > 0)
        {
            names << ", genre_tags";
            values << ", " << quoted (s.genreTags);
        }
        if (columns.count ("sound_group") > 0)
        {
            names << ", sound_group";
            values << ", " << quoted (s.soundGroup);
        }
        sql << "INSERT INTO sounds (" << names << ") VALUES (" << values << ");"
            << "INSERT INTO sounds_fts (rowid, title, tags, product_title, label_name) VALUES (" << s.id << ", "
            << quoted (s.title) << ", " << quoted (s.tags) << ", 'Pack', 'Test Label');";
    }
    execOnCatalog (file, sql + "COMMIT;");
}

/** A "Deze Sampler" state whose catalog is open on a generated catalog plus `extra`. */
struct TonalCatalog : SamplerSuite
{
    explicit TonalCatalog (const std::vector<ExtraSound>& extra = {},
                           const fixtures::CatalogOptions& options = tonalCatalogOptions(),
                           const juce::String& changeSql = {})
    {
        writeSamplerCatalog (catalogFile(), options);
        if (!extra.empty())
            addSounds (catalogFile(), extra);
        if (changeSql.isNotEmpty())
            execOnCatalog (catalogFile(), changeSql);
        EXPECT_GT (catalogFile().getSize(), 1048576);
        state->initialise();
        // The warm-up that the open starts writes indexes into the file: let it finish first.
        EXPECT_TRUE (state->waitForCatalogWarmup (60000));
    }

    juce::var search (const juce::String& json)
    {
        return sampler::queryTonalOneShots (*state, juce::JSON::parse (json));
    }

    juce::File samples() const { return defaultSamples(); }
};

/** The "id"s of a reply's "sounds", in order. */
inline std::vector<juce::int64> idsOf (const juce::var& reply)
{
    std::vector<juce::int64> ids;
    if (const auto* sounds = reply["sounds"].getArray())
        for (const auto& sound : *sounds)
            ids.push_back (static_cast<juce::int64> (sound["id"]));
    return ids;
}
} // namespace deze::test
