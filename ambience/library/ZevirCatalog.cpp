/*
 * Builds the SQL condition that picks the ambience sounds and, for an opened catalog, fills the
 * state's schema flags and counts. The flags are probed first because the later steps choose by
 * them: `hasSoundGroup` decides between the sound group and the keyword list, and the index flag
 * decides how the sounds are read. The counts come from the packs' own figures when their sum is
 * positive, otherwise from a temporary table filled per pack, and from one plain count when that
 * table cannot be made.
 */
#include "ambience/library/ZevirCatalog.h"

#include "suite/state/CatalogProbes.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace deze::ambience
{
namespace
{
// Both texts are pasted into the SQL as they stand, so a word must hold no quote, and a `%` or `_`
// in it would act as a LIKE wildcard.
struct KeywordTerm
{
    const char* column;
    const char* word;
};

// The order of the terms is part of the condition's text (and of the query plans built on it).
constexpr std::array<KeywordTerm, 35> keywordTerms{{
    {"title", "zevir"},
    {"title", "ambien"},
    {"title", "drone"},
    {"title", "foley"},
    {"title", "sfx"},
    {"title", "fx"},
    {"title", "rain"},
    {"title", "wind"},
    {"title", "nature"},
    {"title", "field"},
    {"title", "noise"},
    {"title", "vinyl"},
    {"title", "tape"},
    {"title", "texture"},
    {"title", "soundscape"},
    {"title", "riser"},
    {"title", "impact"},
    {"title", "sweep"},
    {"title", "whoosh"},
    {"title", "braam"},
    {"title", "downlift"},
    {"title", "uplift"},
    {"title", "swell"},
    {"title", "pad"},
    {"title", "cinematic"},
    {"tags", "fx"},
    {"tags", "zevir"},
    {"tags", "ambien"},
    {"tags", "foley"},
    {"tags", "cinematic"},
    {"product_title", "zevir"},
    {"product_title", "cinematic"},
    {"product_title", "foley"},
    {"product_title", "sfx"},
    {"product_title", "ambient"},
}};
} // namespace

juce::String zevirKeywordFilterSql (const juce::String& alias)
{
    // The parentheses keep the terms together when a caller puts AND before them, which binds
    // tighter than OR. For the alias "s" the text starts `(s.title LIKE '%zevir%' OR s.title LIKE
    // '%ambien%'`.
    juce::String sql ("(");
    for (size_t i = 0; i < keywordTerms.size(); ++i)
    {
        if (i > 0)
            sql << " OR ";
        sql << alias << "." << keywordTerms[i].column << " LIKE '%" << keywordTerms[i].word << "%'";
    }
    return sql + ")";
}

juce::String zevirSoundFilterSql (const SuiteState& state, const juce::String& alias)
{
    return zevirSoundFilterSql (state.hasSoundGroup, alias);
}

juce::String zevirSoundFilterSql (bool hasSoundGroup, const juce::String& alias)
{
    // The parenthesis opened here is closed by both returns. With the sound group and the alias
    // "s" the result is `(s.category IN ('loop', 'one-shot') AND s.sound_group = 'zevir')`.
    const auto category = "(" + alias + ".category IN ('loop', 'one-shot') AND ";
    if (hasSoundGroup)
        return category + alias + ".sound_group = 'zevir')";
    return category + zevirKeywordFilterSql (alias) + ")";
}

void countZevirCatalog (SuiteState& state, sqlite3* db, const juce::var& versionInfo)
{
    auto& s = state;
    // Both flags start at false and rise only once their source has succeeded, so a state that is
    // counted again does not keep the answer of the catalog before.
    s.zevirCountsFromPacks = false;
    s.hasZevirPackCounts = false;

    // This probe has to come before the condition is built further down, which reads
    // `hasSoundGroup`.
    probeCatalogNames (
        db, "PRAGMA table_info(sounds);",
        {{"sound_group", &s.hasSoundGroup}, {"ins_tags", &s.hasInsTags}, {"genre_tags", &s.hasGenreTags}}, false);
    probeCatalogNames (db, "PRAGMA index_list(sounds);",
                       {{"idx_sounds_suite", &s.hasSuiteIndex}, {"idx_sounds_downloads", &s.hasDownloadsIndex}}, false);
    s.hasPacksTable =
        probeCatalogNames (db, "PRAGMA table_info(packs);", {{"zevir_count", &s.hasZevirCountColumn}}, false) > 0;

    s.hasSoundsFts = s.hasPacksFts = false;
    {
        CatalogProbeStatement tables (db, "SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                                          "('sounds_fts', 'packs_fts');");
        // A row can only raise a flag, so the order in which the two names come does not matter.
        while (tables.step())
        {
            const auto name = catalogColumnText (tables.get(), 0);
            s.hasSoundsFts = s.hasSoundsFts || name == "sounds_fts";
            s.hasPacksFts = s.hasPacksFts || name == "packs_fts";
        }
    }

    // The catalog's own figures come from its version document; fixed figures stand in.
    if (auto* object = versionInfo.getDynamicObject())
    {
        // The sound count is overwritten even when the document lacks it, while the pack count
        // then keeps its value. Whatever ends at 0 or less is replaced by the profile's figure
        // below.
        s.catalogSoundCount = catalogCountFromVersion (object->getProperty ("soundCount"));
        if (object->hasProperty ("packCount"))
            s.catalogPackCount = catalogCountFromVersion (object->getProperty ("packCount"));
    }
    const auto& profile = state.getProfile();
    if (s.catalogSoundCount <= 0)
        s.catalogSoundCount = profile.fallbackSoundCount;
    if (s.catalogPackCount <= 0)
        s.catalogPackCount = profile.fallbackPackCount;

    // Packs that carry their ambience counts spare the scan of the sounds.
    if (s.hasPacksTable && s.hasZevirCountColumn)
    {
        int packs = 0, sounds = 0;
        // Zevir counts of 12, 0 and 30 give 2 packs and 42 sounds. SUM over no rows is NULL, which
        // COALESCE turns into 0, and a sum of 0 leads on to the count below.
        if (catalogTwoCountsOf (db, "SELECT COUNT(*), COALESCE(SUM(zevir_count), 0) FROM packs WHERE zevir_count > 0;",
                                packs, sounds) &&
            sounds > 0)
        {
            s.zevirPackCount = packs;
            s.zevirCount = sounds;
            s.zevirCountsFromPacks = true;
            return;
        }
    }

    // Otherwise the ambience sounds are counted per pack into a table of this connection,
    // which the pack queries then join. It lives in the temp store: no write to the catalog.
    const auto filter = zevirSoundFilterSql (state, "s");
    // SQLite refuses a statement whose INDEXED BY names an index that does not exist, so the hint
    // is given only when the probes found it.
    const juce::String source (s.hasSoundGroup && s.hasSuiteIndex ? "FROM sounds s INDEXED BY idx_sounds_suite "
                                                                  : "FROM sounds s ");
    const auto script = "DROP TABLE IF EXISTS temp.zevir_pack_counts;"
                        "CREATE TEMP TABLE zevir_pack_counts (product_id INTEGER PRIMARY KEY, cnt INTEGER NOT NULL);"
                        "INSERT INTO temp.zevir_pack_counts (product_id, cnt) SELECT s.product_id, COUNT(*) " +
                        source + "WHERE " + filter + " AND s.product_id > 0 GROUP BY s.product_id;";

    // The script stops at its first failing statement; the flag then stays false and the plain
    // count at the end is used.
    if (sqlite3_exec (db, script.toRawUTF8(), nullptr, nullptr, nullptr) == SQLITE_OK)
    {
        s.hasZevirPackCounts = true;
        int packs = 0, sounds = 0;
        if (catalogTwoCountsOf (db, "SELECT COUNT(*), COALESCE(SUM(cnt), 0) FROM temp.zevir_pack_counts WHERE cnt > 0;",
                                packs, sounds))
        {
            // The sound count is kept at 1 or more, even when the table came out empty; the pack
            // count may be 0.
            s.zevirPackCount = std::max (0, packs);
            s.zevirCount = std::max (1, sounds);
        }
        if (s.hasPacksTable)
        {
            // Only the packs that the catalog lists.
            if (const auto listed = catalogCountOf (db, "SELECT COUNT(*) FROM packs p JOIN temp.zevir_pack_counts apc "
                                                        "ON apc.product_id = p.id WHERE apc.cnt > 0;"))
                s.zevirPackCount = std::max (0, *listed);
        }
        return;
    }

    // Without the grouping, sounds that have no product id are counted too, and the pack count
    // keeps the value it had.
    const auto countSql = "SELECT COUNT(*) FROM sounds s WHERE " + filter + ";";
    if (const auto sounds = catalogCountOf (db, countSql.toRawUTF8()))
        s.zevirCount = std::max (1, *sounds);
}
} // namespace deze::ambience
