#include "drums/library/DrumOneShotSearch.h"

#include "drums/engine/DrumRoleClassifier.h"
#include "drums/library/DrumBrowseTable.h"
#include "drums/library/DrumCatalog.h"
#include "drums/library/DrumSoundObject.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/catalog/CatalogReadConnection.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/catalog/RequestedOrder.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace deze::drums
{
namespace
{
constexpr int maximumLimit = 250;
constexpr size_t maximumIds = 2000;

juce::int64 varToInt64 (const juce::var& v)
{
    if (v.isDouble())
    {
        const double d = static_cast<double> (v);
        if (!std::isfinite (d))
            return 0;
        return static_cast<juce::int64> (juce::jlimit (-9.2e18, 9.2e18, d));
    }
    return static_cast<juce::int64> (v);
}

juce::String joinedIds (const std::vector<int>& ids)
{
    juce::String list;
    list.preallocateBytes (ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i)
        list << (i > 0 ? "," : "") << ids[i];
    return list;
}

juce::String orderSql (const DrumSearchRequest& r)
{
    if (r.seededSort())
        return "(((s.id * 1103515245 + " + juce::String (r.seed) + ") & 2147483647) % 1000003) ASC, s.id ASC";
    if (r.sort == "newest")
        return "s.id DESC";
    if (r.sort == "alpha" || r.sort == "az" || r.sort == "name")
        return "s.title COLLATE NOCASE ASC, s.id ASC";
    return r.packId != 0 ? "s.downloads DESC, s.title COLLATE NOCASE ASC, s.id ASC"
                         : "s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id DESC";
}

bool filtersText (const juce::String& value)
{
    return value.isNotEmpty() && value.toLowerCase() != "all";
}

// The warm-up reads the full-text index into memory for the searches of words as a person
// types them.
const bool textIndexWarmupRegistered = []
{
    registerCatalogTextIndexWarmup (&countDrumCatalog);
    return true;
}();

juce::var reply (int total, const DrumSearchRequest& r, bool hasMore, juce::Array<juce::var> sounds)
{
    return makeObject ({{"success", true},
                        {"total", total},
                        {"totalCount", total},
                        {"page", r.page},
                        {"hasMore", hasMore},
                        {"seededSortApplied", r.seededSort()},
                        {"sounds", std::move (sounds)}});
}
} // namespace

juce::String roleFilterSql (const juce::String& role)
{
    struct RoleRow
    {
        std::initializer_list<const char*> names;
        const char* group;
        const char* matchRole;
    };
    static const char* const drums = "s.sound_group = 'drums'";
    static const RoleRow table[] = {
        {{"kick"}, drums, "kick"},
        {{"sub808", "808", "sub"}, drums, "sub808"},
        {{"snare"}, drums, "snare"},
        {{"clap"}, drums, "clap"},
        {{"rim"}, drums, "rim"},
        {{"chat", "closedhat", "chat1", "chat2"}, drums, "chat"},
        {{"ohat", "openhat"}, drums, "ohat"},
        {{"hihat", "hats", "hi-hats"}, drums, "hihat"},
        {{"cymbal", "crash", "ride"}, drums, "cymbal"},
        {{"tom"}, drums, "tom"},
        {{"perc", "perc1", "perc2"}, drums, "perc"},
        {{"fx", "sfx"}, "s.sound_group = 'zevir'", "fx"},
        {{"foley"}, "s.sound_group = 'zevir'", "foley"},
        {{"vocal", "vox"}, "s.sound_group = 'vocal'", "vocal"},
        {{"stab"}, "s.sound_group IN ('synth', 'instrument')", "stab"},
    };

    const auto key = role.trim().toLowerCase();
    const char* group = drums;
    const char* matchRole = "drums";
    for (const auto& row : table)
        for (const auto* name : row.names)
            if (key == name)
            {
                group = row.group;
                matchRole = row.matchRole;
            }
    return juce::String (group) + " AND va_role_match(s.title, s.sound_group, '" + matchRole + "') = 1";
}

DrumSearchRequest readDrumSearchRequest (const juce::var& args)
{
    DrumSearchRequest r;
    const auto* a = args.getDynamicObject();
    if (a == nullptr)
        return r;

    if (const auto text = firstPresent (a, {"query", "search", "q"}))
        r.query = text->toString().trim();

    r.role = valueOr (a, "role").toString().trim().toLowerCase();
    if (r.role.isEmpty() && a->hasProperty ("category"))
        r.role = a->getProperty ("category").toString().trim().toLowerCase();
    if (r.role.isEmpty())
        r.role = "all";

    r.style = valueOr (a, "style").toString().trim();
    if (r.style.isEmpty() && a->hasProperty ("genre"))
        r.style = a->getProperty ("genre").toString().trim();
    if (r.style.isEmpty())
        r.style = "all";

    if (a->hasProperty ("mood"))
        r.mood = a->getProperty ("mood").toString().trim();
    if (a->hasProperty ("sort"))
        r.sort = a->getProperty ("sort").toString().trim().toLowerCase();

    if (a->hasProperty ("packId") && varToInt (a->getProperty ("packId")) > 0)
        r.packId = varToInt (a->getProperty ("packId"));
    else if (a->hasProperty ("pack_id") && varToInt (a->getProperty ("pack_id")) > 0)
        r.packId = varToInt (a->getProperty ("pack_id"));
    else if (a->hasProperty ("productId"))
        r.packId = varToInt (a->getProperty ("productId"));

    if (a->hasProperty ("page"))
        r.page = std::max (1, varToInt (a->getProperty ("page")));
    if (a->hasProperty ("limit"))
        r.limit = juce::jlimit (1, maximumLimit, varToInt (a->getProperty ("limit")));
    r.offset = a->hasProperty ("offset") ? std::max<juce::int64> (0, varToInt64 (a->getProperty ("offset")))
                                         : static_cast<juce::int64> (r.page - 1) * r.limit;
    if (a->hasProperty ("seed"))
        if (const auto seed = varToInt64 (a->getProperty ("seed")); seed > 0)
            r.seed = seed;

    if (const auto* ids = valueOr (a, "ids").getArray())
    {
        r.ids.emplace();
        for (const auto& id : *ids)
        {
            if (r.ids->size() >= maximumIds)
                break;
            if (const int value = varToInt (id); value > 0)
                r.ids->push_back (value);
        }
    }
    return r;
}

DrumSearchPlan planDrumSearch (const DrumSearchRequest& r, bool textIndexed, bool exactTitleFirst)
{
    DrumSearchPlan plan;
    const auto fts = sanitiseFtsToken (r.query);
    plan.fullText = fts.isNotEmpty();
    const bool joinText = plan.fullText && !textIndexed;
    if (plan.fullText)
        plan.values.push_back (SqlValue::ofText (fts));

    const bool withIds = r.ids.has_value() && !r.ids->empty();
    // With an id list the category test is written so that no index serves it ("+" leaves
    // the value as it is): SQLite then looks the listed ids up by row id instead of walking
    // every one-shot of the category index.
    juce::StringArray conditions{withIds ? "+s.category = 'one-shot'" : "s.category = 'one-shot'"};
    // The text from memory: a look-up per row, before the role's classifier runs on it. Its
    // value is the first bound, as the full-text join's.
    if (plan.fullText && textIndexed)
        conditions.add ("deze_text_match(?, s.id) = 1");
    if (withIds)
        conditions.add ("s.id IN (" + joinedIds (*r.ids) + ")");
    else if (r.role != "all" && r.role != "any" && r.role != "drums")
        conditions.add ("(" + roleFilterSql (r.role) + ")");
    else if (r.role != "any")
        conditions.add ("s.sound_group = 'drums'");

    for (const auto* text : {&r.style, &r.mood})
        if (filtersText (*text))
        {
            conditions.add ("(s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
            for (int i = 0; i < 3; ++i)
                plan.values.push_back (SqlValue::ofText ("%" + *text + "%"));
        }
    if (r.packId > 0)
    {
        conditions.add ("s.product_id = ?");
        plan.values.push_back (SqlValue::ofInteger (r.packId));
    }

    plan.storedTotal = !plan.fullText && !withIds && r.packId <= 0 && (r.role == "all" || r.role == "drums") &&
                       !filtersText (r.style) && !filtersText (r.mood);

    const auto where = conditions.joinIntoString (" AND ");
    const juce::String from = joinText ? "FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE "
                                         "sounds_fts MATCH ? AND "
                                       : "FROM sounds s WHERE ";
    // A person who types a sound's whole title looks for that sound: it comes first.
    const juce::String exactTitle = "s.title = ?" + juce::String (exactTitleParameter) + " COLLATE NOCASE";
    const auto order =
        (plan.fullText && exactTitleFirst ? "(" + exactTitle + ") DESC, " : juce::String()) + orderSql (r);
    // The page is chosen from the matches' ids and order keys alone (the drum index of
    // `drumSearchIndexes` holds the columns the conditions test), and only its own rows are
    // read whole: sorting whole rows, waveforms included, cost more than the search. A
    // search that counts its matches counts them in the same pass (the role test runs once
    // per candidate, not twice); the count statement is left for a page past the end.
    const auto page = juce::String ("SELECT s.id AS id") + (plan.storedTotal ? " " : ", COUNT(*) OVER() AS total ") +
                      from + where + " ORDER BY " + order + " LIMIT " + juce::String (r.limit) + " OFFSET " +
                      juce::String (r.offset);
    plan.rowsSql = juce::String ("SELECT ") + drumSoundSelectColumns + (plan.storedTotal ? "" : ", p.total") +
                   " FROM (" + page + ") AS p CROSS JOIN sounds s ON s.id = p.id ORDER BY " + order + ";";
    plan.countSql = "SELECT COUNT(*) " + from + where + ";";
    // Whether any sound is titled so: one look-up in the title index, where testing the
    // matches would walk every one of them. A title held only outside the matches adds
    // nothing to the front of the order, so the page is the same either way.
    if (plan.fullText)
        plan.exactSql = "SELECT s.id FROM sounds s WHERE " + exactTitle + " LIMIT 1;";
    return plan;
}

namespace
{
void bindExactTitle (CatalogStatement& statement, const juce::String& query)
{
    sqlite3_bind_text (statement.get(), exactTitleParameter, query.toRawUTF8(), -1, SQLITE_TRANSIENT);
}

// Whether a sound on `db` is titled exactly as the request's text (a text search only). The
// caller holds `catalogMutex`, or `db` is its own.
bool hasExactTitle (sqlite3* db, const DrumSearchRequest& r, bool textIndexed)
{
    if (r.ids.has_value() && !r.ids->empty())
        return false;
    const auto plan = planDrumSearch (r, textIndexed);
    if (!plan.fullText)
        return false;
    CatalogStatement exact (db, plan.exactSql);
    if (!exact)
        return false;
    bindExactTitle (exact, r.query);
    return exact.step();
}

// The search by its planned statements on `db`: a page whose total, for the unfiltered
// browse, is `drumCount` when that is 1 or more (else counted). The caller holds
// `catalogMutex`, or `db` is its own.
juce::var searchByStatements (sqlite3* db, const DrumSearchRequest& r, const DrumSoundContext& context,
                              bool textIndexed, bool exactTitleFirst, int drumCount)
{
    const auto plan = planDrumSearch (r, textIndexed, exactTitleFirst);

    const auto countAll = [&]
    {
        CatalogStatement count (db, plan.countSql);
        if (!count)
            return 0;
        count.bind (plan.values);
        return count.step() ? sqlite3_column_int (count.get(), 0) : 0;
    };

    int total = 0;
    std::vector<juce::var> sounds;
    if (CatalogStatement rows (db, plan.rowsSql); rows)
    {
        rows.bind (plan.values);
        if (exactTitleFirst)
            bindExactTitle (rows, r.query);
        sounds.reserve (static_cast<size_t> (r.limit));
        while (rows.step())
        {
            if (!plan.storedTotal && sounds.empty())
                total = sqlite3_column_int (rows.get(), 13);
            sounds.push_back (drumSoundRowToJson (rows.get(), context));
        }
    }
    if (plan.storedTotal)
        total = drumCount >= 1 ? drumCount : countAll();
    else if (sounds.empty() && r.offset > 0)
        total = countAll();

    if (r.sort == "preserve" && r.ids.has_value() && sounds.size() > 1)
        sortSoundsByRequestedOrder (sounds, *r.ids, [] (const juce::var& sound) { return (int) sound["id"]; });

    const bool hasMore = static_cast<juce::int64> (sounds.size()) + r.offset < total;
    return reply (total, r, hasMore, juce::Array<juce::var> (sounds.data(), static_cast<int> (sounds.size())));
}
} // namespace

bool drumCatalogReady (SuiteState& state)
{
    if (state.shouldOpenCatalogLazily())
        state.openCatalogDatabase();
    return state.catalogDb != nullptr;
}

juce::var queryDrumOneShots (SuiteState& state, const juce::var& args)
{
    const auto r = readDrumSearchRequest (args);
    const auto context = DrumSoundContext::of (state);

    auto lock = lockCatalogForWorker (state);
    if (!drumCatalogReady (state))
        return makeObject ({{"success", false}, {"error", "Catalog database not ready"}});
    if (r.ids.has_value() && r.ids->empty())
        return makeObject ({{"success", true},
                            {"total", 0},
                            {"page", r.page},
                            {"hasMore", false},
                            {"sounds", juce::Array<juce::var>()}});

    // While the warm-up still builds the tables and counts (seconds after an opening), the
    // search does not wait for them: its statements run on a read-only connection of its own,
    // off the lock, and the unfiltered browse counts its total there.
    if (const auto reader = CatalogReadConnection::openDuringWarmup (state))
    {
        lock.unlock();
        registerRoleMatchFunction (reader->get());
        return searchByStatements (reader->get(), r, context, false, hasExactTitle (reader->get(), r, false), 0);
    }

    // A text that is some match's whole title puts that sound first: the statements order
    // by it (the table in memory knows no titles).
    const bool textIndexed = catalogTextIsCommon (state.catalogDb, sanitiseFtsToken (r.query));
    const bool exactTitleFirst = hasExactTitle (state.catalogDb, r, textIndexed);

    // A browse, a role or a text from the table in memory, worked out off the lock: only the
    // page's rows are read under it.
    std::optional<CatalogTablePage> page;
    if (const auto tableQuery = exactTitleFirst ? std::nullopt : drumQueryOfTable (state, r))
    {
        page = listOffTheLock (state, lock, *tableQuery);
        if (!drumCatalogReady (state))
            return makeObject ({{"success", false}, {"error", "Catalog database not ready"}});
    }
    if (page)
    {
        std::vector<juce::var> sounds;
        readRowsInOrder (
            state.catalogDb, drumSoundSelectColumns, page->ids,
            [&] (sqlite3_stmt* row) { return drumSoundRowToJson (row, context); }, sounds);
        const bool counted = r.query.isEmpty() || sanitiseFtsToken (r.query).isEmpty();
        const bool storedTotal = counted && r.packId <= 0 && (r.role == "all" || r.role == "drums") &&
                                 !filtersText (r.style) && !filtersText (r.mood);
        const int total = storedTotal && state.drumCount >= 1 ? state.drumCount : page->total;
        const bool hasMore = static_cast<juce::int64> (sounds.size()) + r.offset < total;
        return reply (total, r, hasMore, juce::Array<juce::var> (sounds.data(), static_cast<int> (sounds.size())));
    }

    return searchByStatements (state.catalogDb, r, context, textIndexed, exactTitleFirst, state.drumCount);
}
} // namespace deze::drums
