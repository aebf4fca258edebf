#include "sampler/library/SamplerCatalog.h"

#include "suite/catalog/CatalogCountRows.h"
#include "suite/state/CatalogProbes.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

namespace deze::sampler
{
namespace
{
// The word lists are part of the condition's text (and of the query plans built on it):
// their order is kept.
const std::initializer_list<const char*> titleWords{"synth",  "bass",   "808",    "sub",   "pluck", "bell",   "mallet",
                                                    "pad",    "chord",  "stab",   "piano", "key",   "rhodes", "organ",
                                                    "guitar", "string", "violin", "cello", "brass", "flute",  "horn",
                                                    "lead",   "arp",    "vocal",  "vox",   "choir", "voice"};
const std::initializer_list<const char*> tagWords{"synth", "bass", "keys", "vocal", "pad"};
const std::initializer_list<const char*> titleExclusions{"kick", "snare",  "hat",  "clap",  "cymbal",     "crash",
                                                         "ride", "shaker", "tamb", "riser", "downlifter", "loop"};

const std::initializer_list<const char*> zevirTagWords{"piano",  "keys",  "organ",    "synth", "bass", "guitar",
                                                       "string", "brass", "woodwind", "pluck", "pad",  "mallet",
                                                       "bell",   "vocal", "choir",    "harp"};
const std::initializer_list<const char*> zevirTitleWords{
    "piano",  "rhodes", "wurli", "organ",   "clav",  "guitar", "harp", "kalimba", "marimba", "celesta",
    "bell",   "pluck",  "stab",  "lead",    "chord", "synth",  "pad",  "808",     "bass",    "reese",
    "violin", "cello",  "brass", "trumpet", "flute", "vocal",  "vox",  "choir"};
const std::initializer_list<const char*> zevirTitleExclusions{
    "kick",  "snare",      "hat",    "clap",   "cymbal", "crash", "perc",    "drum",     "sfx", "foley",
    "riser", "downlifter", "impact", "whoosh", "rain",   "wind",  "thunder", "footstep", "loop"};

const char* const tonalGroups = "s.sound_group IN ('synth', 'instrument', 'vocal')";

// Appends `column LIKE '%word%'` for each word, each term after the first preceded by " OR ".
void appendLikeTerms (juce::String& sql, const char* column, std::initializer_list<const char*> words, bool first)
{
    for (const auto* word : words)
    {
        if (!first)
            sql << " OR ";
        first = false;
        sql << column << " LIKE '%" << word << "%'";
    }
}

// Appends ` AND s.title NOT LIKE '%word%'` for each word.
void appendTitleExclusions (juce::String& sql, std::initializer_list<const char*> words)
{
    for (const auto* word : words)
        sql << " AND s.title NOT LIKE '%" << word << "%'";
}
} // namespace

juce::String tonalOneShotWhere (bool hasSoundGroup, bool hasInsTags, bool countsFromPacks)
{
    juce::String sql ("s.category = 'one-shot' AND ");
    if (!hasSoundGroup)
    {
        sql << "(s.key != '' OR ";
        appendLikeTerms (sql, "s.title", titleWords, true);
        appendLikeTerms (sql, "s.tags", tagWords, false);
        sql << ")";
        appendTitleExclusions (sql, titleExclusions);
        return sql;
    }

    if (countsFromPacks)
        return sql + tonalGroups;

    // Synth, instrument and vocal one-shots are taken whole; only the ambience group is
    // sifted by its instrument words and its title.
    sql << "(" << tonalGroups << " OR (s.sound_group = 'zevir' AND (";
    appendLikeTerms (sql, hasInsTags ? "s.ins_tags" : "s.tags", zevirTagWords, true);
    appendLikeTerms (sql, "s.title", zevirTitleWords, false);
    sql << ")";
    appendTitleExclusions (sql, zevirTitleExclusions);
    return sql + "))";
}

juce::String tonalOneShotWhere (const SuiteState& state)
{
    return tonalOneShotWhere (state.hasSoundGroup, state.hasInsTags, state.samplerCountsFromPacks);
}

juce::String samplerPackCountsSelectSql (const juce::String& where, bool hasSoundGroup, bool withSuiteIndex)
{
    // The suite index leads with the category (and the sound group when the catalog has
    // one); it is named only where both are there to use.
    const juce::String hint (hasSoundGroup && withSuiteIndex ? " INDEXED BY idx_sounds_suite" : "");
    return "SELECT s.product_id, COUNT(*) FROM sounds s" + hint + " WHERE " + where +
           " GROUP BY s.product_id HAVING COUNT(*) > 0;";
}

juce::String samplerPackCountsInsertSql (const juce::String& where, bool hasSoundGroup, bool withSuiteIndex)
{
    return "INSERT INTO temp.sampler_pack_counts " + samplerPackCountsSelectSql (where, hasSoundGroup, withSuiteIndex);
}

namespace
{
// What the warm-up counted: the rows of the temporary table, or (without packs, or when they
// could not be read) the tonal one-shots and their distinct packs.
struct WarmCounts
{
    juce::String where; // the condition counted with
    std::shared_ptr<const CatalogCountRows> packRows;
    bool plainCounted = false;
    int sounds = 0, packs = 0;
};

WarmCounts countOffTheLock (sqlite3* db, const SuiteState::CatalogOpenFacts& facts, bool hasPacksTable)
{
    WarmCounts counts;
    counts.where = tonalOneShotWhere (facts.hasSoundGroup, facts.hasInsTags, false);
    if (hasPacksTable)
    {
        bool hasSuiteIndex = false;
        {
            CatalogProbeStatement index (db, "SELECT 1 FROM sqlite_master WHERE name = 'idx_sounds_suite';");
            hasSuiteIndex = index.step();
        }
        counts.packRows =
            CatalogCountRows::read (db, samplerPackCountsSelectSql (counts.where, facts.hasSoundGroup, hasSuiteIndex));
    }
    if (counts.packRows == nullptr)
    {
        const auto countSql = "SELECT COUNT(*), COUNT(DISTINCT s.product_id) FROM sounds s WHERE " + counts.where + ";";
        counts.plainCounted = catalogTwoCountsOf (db, countSql.toRawUTF8(), counts.sounds, counts.packs);
    }
    return counts;
}

// Hands the warm-up's counts to the catalog connection (with `catalogMutex` held): the
// temporary table the pack queries join, and the figures of the status.
void installCounts (SuiteState& s, sqlite3* db, const WarmCounts& counts)
{
    if (s.samplerCountsFromPacks || tonalOneShotWhere (s) != counts.where)
        return; // counted from the packs at the open, or not this connection's shape

    if (counts.packRows != nullptr && s.hasPacksTable &&
        counts.packRows->fillTemporaryTable (db, "sampler_pack_counts"))
    {
        s.hasSamplerPackCounts = true;
        if (const auto sounds = catalogCountOf (db, "SELECT COALESCE(SUM(cnt), 0) FROM temp.sampler_pack_counts;"))
            s.tonalOneShotCount = std::max (1, *sounds);
        if (const auto packs = catalogCountOf (db, "SELECT COUNT(*) FROM packs p JOIN temp.sampler_pack_counts spc "
                                                   "ON spc.product_id = p.id;"))
            s.samplerPackCount = std::max (1, *packs);
    }
    else if (counts.plainCounted)
    {
        s.tonalOneShotCount = std::max (1, counts.sounds);
        if (counts.packs > 0)
            s.samplerPackCount = counts.packs;
    }
    if (s.samplerPackCount <= 0)
        s.samplerPackCount = s.getProfile().uncountedProductPackCount;
}

const bool countWarmupRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState& state, sqlite3* db,
            const SuiteState::CatalogOpenFacts& facts) -> SuiteState::CatalogWarmInstall
        {
            if (state.getProfile().countCatalog != &countSamplerCatalog)
                return {};
            bool unused = false;
            const bool hasPacksTable =
                probeCatalogNames (db, "PRAGMA table_info(packs);", {{"sampler_count", &unused}}, false) > 0;
            int sounds = 0, packs = 0;
            if (hasPacksTable && samplerPackCountsFromPacks (db, sounds, packs))
                return {};
            const auto counts = countOffTheLock (db, facts, hasPacksTable);
            return [counts] (SuiteState& s, sqlite3* catalogDb) { installCounts (s, catalogDb, counts); };
        });
    return true;
}();
} // namespace

bool samplerPackCountsFromPacks (sqlite3* db, int& sounds, int& packs)
{
    bool hasSamplerCount = false;
    probeCatalogNames (db, "PRAGMA table_info(packs);", {{"sampler_count", &hasSamplerCount}}, false);
    return hasSamplerCount &&
           catalogTwoCountsOf (db,
                               "SELECT COALESCE(SUM(sampler_count), 0), COUNT(*) FROM packs WHERE sampler_count > 0;",
                               sounds, packs) &&
           sounds > 20000;
}

void countSamplerCatalog (SuiteState& state, sqlite3* db, const juce::var& versionInfo)
{
    auto& s = state;
    const auto& profile = state.getProfile();

    // The eight schema and count facts start clear for this connection.
    s.samplerCountsFromPacks = false;
    s.hasSamplerPackCounts = false;
    probeCatalogNames (
        db, "PRAGMA table_info(sounds);",
        {{"sound_group", &s.hasSoundGroup}, {"ins_tags", &s.hasInsTags}, {"genre_tags", &s.hasGenreTags}}, false);
    s.hasPacksTable =
        probeCatalogNames (db, "PRAGMA table_info(packs);", {{"sampler_count", &s.packsHaveSamplerCount}}, false) > 0;

    s.hasPacksFts = false;
    s.hasSuiteIndex = false;
    {
        CatalogProbeStatement names (db,
                                     "SELECT name FROM sqlite_master WHERE name IN ('packs_fts', 'idx_sounds_suite');");
        while (names.step())
        {
            const auto name = catalogColumnText (names.get(), 0);
            s.hasPacksFts = s.hasPacksFts || name == "packs_fts";
            s.hasSuiteIndex = s.hasSuiteIndex || name == "idx_sounds_suite";
        }
    }

    // The catalog's sound count and a first pack figure come from its version document.
    if (auto* object = versionInfo.getDynamicObject())
    {
        s.catalogSoundCount = catalogCountFromVersion (object->getProperty ("soundCount"));
        if (object->hasProperty ("packCount"))
            s.samplerPackCount = catalogCountFromVersion (object->getProperty ("packCount"));
    }
    if (s.catalogSoundCount <= 0)
        s.catalogSoundCount = profile.fallbackSoundCount;

    // Packs that carry their sampler counts spare the scan of the sounds, when they carry
    // enough of them to be trusted.
    if (s.hasPacksTable && s.packsHaveSamplerCount)
    {
        int sounds = 0, packs = 0;
        if (samplerPackCountsFromPacks (db, sounds, packs))
        {
            s.samplerCountsFromPacks = true;
            s.tonalOneShotCount = sounds;
            s.samplerPackCount = std::max (1, packs);
        }
    }

    // Otherwise the catalog warm-up counts the tonal one-shots per pack (a scan of the sounds)
    // on its own connection, off the catalog lock, and hands the counts to this connection.

    if (s.samplerPackCount <= 0)
        s.samplerPackCount = profile.uncountedProductPackCount;
}
} // namespace deze::sampler
