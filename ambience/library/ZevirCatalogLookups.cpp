/*
 * Answers the page's lookups of given sounds and packs from the local catalog. The argument
 * readers turn loose page values into id lists, and the queries take the catalog lock, open the
 * catalog if need be and build the reply objects. The lock is held from the test for an open
 * catalog to the last row read, because the statements and the schema flags behind their
 * conditions belong to that connection. Where the reply follows the request's order, the rows are
 * put into it in memory.
 */
#include "ambience/library/ZevirCatalogLookups.h"

#include "ambience/library/ZevirCatalog.h"
#include "ambience/library/ZevirSoundObject.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/catalog/SoundRowJson.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace deze::ambience
{
namespace
{
// Repeats count towards this limit: 256 copies of one id fill it, though they bind a single
// parameter.
constexpr int maxIdsByLookup = 256;

// Opens the catalog lazily under the lock the caller holds; whether one is open then.
bool catalogReady (SuiteState& state)
{
    if (state.catalogDb == nullptr && state.shouldOpenCatalogLazily())
        state.openCatalogDatabase();
    // Tested again because the opening may have left no database behind.
    return state.catalogDb != nullptr;
}

juce::var emptyObject()
{
    // A new object for each call, since a `juce::var` shares its object by reference and two
    // replies must not see each other's properties.
    return juce::var (new juce::DynamicObject());
}
} // namespace

void collectPositiveIds (const juce::var& value, std::vector<int>& ids)
{
    if (const auto* array = value.getArray())
        for (const auto& element : *array)
        {
            // The limit is on the whole list, including what it held before the call. Values below
            // 1 take up no room in it.
            if (static_cast<int> (ids.size()) >= maxListedIds)
                return;
            if (const auto id = varToInt (element); id >= 1)
                ids.push_back (id);
        }
}

juce::String joinIdList (const std::vector<int>& ids)
{
    // Built as one std::string: appending to a juce::String measures the whole text each time.
    std::string text;
    // Eight characters hold an id of seven digits and its comma; with longer ids the string simply
    // grows.
    text.reserve (ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // The comma goes before each id but the first, so 3 and 7 give "3,7" and an empty list
        // gives an empty text.
        if (i > 0)
            text += ',';
        text += std::to_string (ids[i]);
    }
    return juce::String (text);
}

//==============================================================================
std::vector<int> readSoundIdArgument (const juce::Array<juce::var>& args)
{
    std::vector<int> ids;
    if (args.isEmpty())
        return ids;
    const auto& first = args.getReference (0);
    // An argument that is neither an array nor an object with an "ids" array leaves a null pointer
    // here, and the result is empty. The list is not cut at this point; `querySoundsByIds` takes
    // only its first ids.
    const auto* array = first.isArray() ? first.getArray() : first["ids"].getArray();
    if (array != nullptr)
        for (const auto& element : *array)
            if (const auto id = varToInt (element); id > 0)
                ids.push_back (id);
    return ids;
}

juce::var querySoundsByIds (SuiteState& state, const std::vector<int>& ids)
{
    // Fetched before the catalog lock is taken, so that this work is not done under it.
    const auto samplesFolder = querySamplesFolder (state);
    // `taken` keeps the request's order and repeats for the reply, `bound` holds each id once for
    // the statement. A request of 7, 7, 0, 9 gives 7, 7, 9 and 7, 9.
    std::vector<int> taken, bound;
    std::unordered_map<int, juce::var> found;
    {
        const auto lock = lockCatalogForWorker (state);
        if (!catalogReady (state))
            return makeObject ({{"success", false},
                                {"error", "Catalog database not ready"},
                                {"sounds", juce::Array<juce::var>()},
                                {"byId", emptyObject()}});

        std::unordered_set<int> seen;
        for (const auto id : ids)
        {
            if (static_cast<int> (taken.size()) >= maxIdsByLookup)
                break;
            if (id <= 0)
                continue;
            taken.push_back (id);
            if (seen.insert (id).second)
                bound.push_back (id);
        }
        // A request without usable ids is a success with empty results, and no statement is run
        // for it.
        if (bound.empty())
            return makeObject ({{"success", true}, {"sounds", juce::Array<juce::var>()}, {"byId", emptyObject()}});

        juce::StringArray marks;
        for (size_t i = 0; i < bound.size(); ++i)
            marks.add ("?");
        CatalogStatement statement (state.catalogDb, "SELECT " + zevirSoundColumnsSql (state) +
                                                         " FROM sounds s WHERE s.id IN (" + marks.joinIntoString (",") +
                                                         ");");
        if (statement)
        {
            // SQLite numbers its parameters from 1, the vector from 0. Each distinct id has its
            // own mark, so the two counts agree.
            for (size_t i = 0; i < bound.size(); ++i)
                sqlite3_bind_int (statement.get(), static_cast<int> (i) + 1, bound[i]);
            const auto context = ZevirRowContext::forQuery (state, samplesFolder);
            while (statement.step())
            {
                auto sound = zevirSoundRowToJson (state, statement.get(), context);
                auto& properties = sound.getDynamicObject()->getProperties();
                properties.set ("preview_url", sound["audioUrl"].toString());
                const auto product = sound["product"];
                properties.set ("artwork_url", product.isObject() ? product["image"].toString() : juce::String());
                if (const int id = sound["id"]; id > 0)
                    found[id] = sound;
            }
        }
    }

    juce::Array<juce::var> sounds;
    auto* byId = new juce::DynamicObject();
    // The var takes the object's reference at once, so the object is freed with the reply.
    juce::var byIdValue (byId);
    // The walk goes over the request and not over the rows, because IN gives the rows in no
    // promised order. For 9, 4, 9 with 4 missing from the catalog, "sounds" holds the object of 9
    // twice and "byId" holds one key. The catalog lock is already released here.
    for (const auto id : taken)
        if (const auto it = found.find (id); it != found.end())
        {
            sounds.add (it->second);
            byId->setProperty (juce::String (id), it->second);
        }
    return makeObject ({{"success", true}, {"sounds", std::move (sounds)}, {"byId", byIdValue}});
}

//==============================================================================
int readPackIdArgument (const juce::Array<juce::var>& args)
{
    // 0 stands for no pack: `queryZevirPackSummary` refuses ids below 1.
    if (args.isEmpty())
        return 0;
    const auto& first = args.getReference (0);
    if (auto* object = first.getDynamicObject())
        return varToInt (object->getProperty ("packId"));
    return varToInt (first);
}

juce::var queryZevirPackSummary (SuiteState& state, int packId)
{
    const auto samplesFolder = querySamplesFolder (state);
    const auto mediaEndpoint = state.getMediaEndpoint();
    const auto lock = lockCatalogForWorker (state);
    if (!catalogReady (state) || packId < 1)
        return makeObject ({{"success", false}, {"error", "Database not ready or invalid packId"}});

    // The condition may be built only after the catalog is open, since opening it is what settles
    // `hasSoundGroup`.
    CatalogStatement statement (state.catalogDb, "SELECT s.id, s.title, s.category, s.bpm FROM sounds s WHERE "
                                                 "s.product_id = ? AND " +
                                                     zevirSoundFilterSql (state, "s") + " ORDER BY s.id ASC;");
    // The message belongs to the connection's latest call, so it is read while the lock still
    // keeps other users of the connection out.
    if (!statement)
        return makeObject ({{"success", false}, {"error", juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb))}});
    sqlite3_bind_int64 (statement.get(), 1, packId);

    juce::Array<juce::var> sounds;
    while (statement.step())
    {
        const int id = sqlite3_column_int (statement.get(), 0);
        const auto title = catalogColumnText (statement.get(), 1);
        const juce::String idText (id);
        const auto localWavPath = indexedSoundWavPath (state, samplesFolder, idText, title);
        sounds.add (makeObject ({{"id", id},
                                 {"title", title},
                                 {"category", catalogColumnText (statement.get(), 2)},
                                 {"bpm", sqlite3_column_int (statement.get(), 3)},
                                 {"audioUrl", mediaEndpoint + "/_media/sounds/" + idText + ".mp3"},
                                 {"localWavPath", localWavPath}}));
    }
    // Read before the array is moved into the reply.
    const auto total = sounds.size();
    return makeObject ({{"success", true}, {"packId", packId}, {"totalSounds", total}, {"sounds", std::move (sounds)}});
}

//==============================================================================
juce::var queryScopeStats (SuiteState& state, const juce::var& request)
{
    // The failure carries the same keys as a success, so the page finds a number and two arrays
    // either way.
    const auto failed = []
    {
        return makeObject ({{"success", false},
                            {"ownedZevirCount", 0},
                            {"ownedPackIds", juce::Array<juce::var>()},
                            {"recentPackIds", juce::Array<juce::var>()}});
    };

    const auto lock = lockCatalogForWorker (state);
    // A bare array reads as an object without keys.
    if (!catalogReady (state) || !(request.isObject() || request.isArray()))
        return failed();

    std::vector<int> owned, recent;
    // For a bare array this pointer is null: both lists stay empty and the reply is a success with
    // zeros.
    if (auto* object = request.getDynamicObject())
    {
        collectPositiveIds (object->getProperty ("ownedIds"), owned);
        collectPositiveIds (object->getProperty ("recentIds"), recent);
    }
    // One statement reads the ambience sounds of both lists by rowid ("NOT INDEXED": with the
    // suite index the planner would walk every ambience sound and test it against the list);
    // the count, the owned packs (in the statement's row order, as a DISTINCT over it gives
    // them) and the recent packs are then made in memory. Each sound's page is read once.
    int ownedCount = 0;
    juce::Array<juce::var> ownedPacks, recentPacks;
    if (!owned.empty() || !recent.empty())
    {
        // The sets answer membership for each row, and `both` names each id once. Owned 5, 8 and
        // recent 8, 3 give 5, 8, 3.
        std::unordered_set<int> ownedSet (owned.begin(), owned.end()), recentSet (recent.begin(), recent.end());
        std::vector<int> both;
        both.reserve (ownedSet.size() + recentSet.size());
        std::unordered_set<int> listed;
        for (const auto* list : {&owned, &recent})
            for (const auto id : *list)
                if (listed.insert (id).second)
                    both.push_back (id);

        std::unordered_map<int, int> packOf;
        std::unordered_set<int> ownedPackSet;
        // The ids go in as decimal text, up to 8192 of them, so the statement does not depend on
        // SQLite's limit of bound parameters.
        CatalogStatement rows (state.catalogDb, "SELECT s.id, s.product_id FROM sounds s NOT INDEXED WHERE s.id IN (" +
                                                    joinIdList (both) + ") AND " + zevirSoundFilterSql (state, "s") +
                                                    ";");
        while (rows && rows.step())
        {
            const int id = sqlite3_column_int (rows.get(), 0), pack = sqlite3_column_int (rows.get(), 1);
            // The two tests are independent because a sound may be in both lists. A sound without
            // a pack reads as 0 here: it still counts as owned but adds no pack.
            if (ownedSet.count (id) > 0)
            {
                ++ownedCount;
                if (pack > 0 && ownedPackSet.insert (pack).second)
                    ownedPacks.add (pack);
            }
            if (pack > 0 && recentSet.count (id) > 0)
                packOf[id] = pack;
        }
        // Walking the request's list restores its order, which the rows do not keep. Recent sounds
        // 8, 3, 5 in the packs 2, 2, 9 give 2, 9.
        std::unordered_set<int> emitted;
        for (const auto id : recent)
            if (const auto it = packOf.find (id); it != packOf.end() && emitted.insert (it->second).second)
                recentPacks.add (it->second);
    }
    return makeObject ({{"success", true},
                        {"ownedZevirCount", ownedCount},
                        {"ownedPackIds", std::move (ownedPacks)},
                        {"recentPackIds", std::move (recentPacks)}});
}
} // namespace deze::ambience
