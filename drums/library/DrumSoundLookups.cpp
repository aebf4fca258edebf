/*
 * Answers two lookups by sound id: whole sound objects in the order asked, and the distinct packs
 * of drum one-shots. Both keep only ids above 0 up to a cap, paste them as text into an IN list
 * and read the rows while holding the catalog's lock, with the readiness check made under that
 * same lock. The sound lookup gathers its settings context before it locks, then puts the rows
 * back into the caller's order, since the database returns them in an order of its own.
 */
#include "drums/library/DrumSoundLookups.h"

#include "drums/library/DrumOneShotSearch.h"
#include "drums/library/DrumSoundObject.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <unordered_map>

namespace deze::drums
{
namespace
{
// Counts ids kept, not elements received. With 300 valid ids the reply holds 256 entries, and the
// other 44 get no entry at all, not even null.
constexpr size_t maximumSoundIds = 256;
constexpr size_t maximumPackQueryIds = 2000;

// The ids are integers, so their text can bring nothing but digits, signs and commas into the
// statement: {3, 7} gives "3,7". An empty list gives empty text, which is why both queries return
// before calling this without ids.
juce::String joinedIds (const std::vector<int>& ids)
{
    juce::String list;
    // Eight bytes an id covers seven digits and a comma; longer ids only make the text grow.
    list.preallocateBytes (ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i)
        list << (i > 0 ? "," : "") << ids[i];
    return list;
}

// The snake-case copies the page's older kit code reads, after the object's own keys.
void addLookupKeys (juce::DynamicObject& sound, const juce::String& scale)
{
    // The nested product object made by drumSoundRowToJson. The scale comes in as an argument
    // because the sound object has no key for it and only shows it as the "m" after a minor key.
    const auto product = sound.getProperty ("product");
    sound.setProperty ("scale", scale);
    sound.setProperty ("product_id", sound.getProperty ("productId"));
    sound.setProperty ("product_title", sound.getProperty ("packTitle"));
    sound.setProperty ("label_name", sound.getProperty ("labelName"));
    sound.setProperty ("tags", sound.getProperty ("tagsStr"));
    sound.setProperty ("preview_url", sound.getProperty ("audioUrl"));
    sound.setProperty ("artwork_url", product.isObject() ? product["image"] : juce::var (juce::String()));
    sound.setProperty ("local_wav_path", sound.getProperty ("localWavPath"));
}
} // namespace

juce::String drumSoundsByIdsSql (const std::vector<int>& ids)
{
    // "NOT INDEXED": the listed rows are looked up by their id (the table's key), never found by
    // a walk of every one-shot's entry in an index on the category, which the planner may
    // choose from a catalog's statistics.
    return juce::String ("SELECT ") + drumSoundSelectColumns + " FROM sounds s NOT INDEXED WHERE s.id IN (" +
           joinedIds (ids) + ") AND s.category = 'one-shot';";
}

std::vector<int> readLookupIds (const juce::var& argument)
{
    const auto* object = argument.getDynamicObject();
    // An object without "ids" falls through as itself; it is no array, so the result is empty.
    const auto list = object != nullptr && object->hasProperty ("ids") ? object->getProperty ("ids") : argument;
    std::vector<int> ids;
    if (const auto* array = list.getArray())
        for (const auto& element : *array)
            if (const int id = varToInt (element); id > 0)
                ids.push_back (id);
    return ids;
}

juce::var queryDrumSoundsByIds (SuiteState& state, const std::vector<int>& requested)
{
    const auto context = DrumSoundContext::of (state);
    const auto lock = lockCatalogForWorker (state);
    if (!drumCatalogReady (state))
        return makeObject (
            {{"success", false}, {"error", "Catalog database not ready"}, {"sounds", juce::Array<juce::var>()}});

    std::vector<int> ids;
    for (const int id : requested)
    {
        // Tested before the id is looked at, so ids of 0 or below are skipped without using up a
        // place.
        if (ids.size() >= maximumSoundIds)
            break;
        if (id > 0)
            ids.push_back (id);
    }
    if (ids.empty())
        return makeObject ({{"success", true}, {"count", 0}, {"sounds", juce::Array<juce::var>()}});

    // The statement gives one row per matching id, however often the id was asked for. Asking {7,
    // 3, 7} when only 7 exists gives a count of 1 and the sounds [object, null, object].
    std::unordered_map<int, juce::var> found;
    CatalogStatement rows (state.catalogDb, drumSoundsByIdsSql (ids));
    while (rows && rows.step())
    {
        auto sound = drumSoundRowToJson (rows.get(), context);
        // The dereference relies on drumSoundRowToJson returning an object for every row. Column 5
        // is the scale in drumSoundSelectColumns, so the two must change together.
        addLookupKeys (*sound.getDynamicObject(), catalogColumnText (rows.get(), 5));
        found[(int) sound["id"]] = sound;
    }

    juce::Array<juce::var> sounds;
    sounds.ensureStorageAllocated (static_cast<int> (ids.size()));
    for (const int id : ids)
    {
        const auto it = found.find (id);
        // A repeated id gets the same reference-counted object in each of its places, so changing
        // one changes the others.
        sounds.add (it != found.end() ? it->second : juce::var());
    }
    return makeObject ({{"success", true}, {"count", static_cast<int> (found.size())}, {"sounds", sounds}});
}

juce::var queryDrumPackIds (SuiteState& state, const juce::var& argument)
{
    juce::Array<juce::var> packs;
    const auto* array = argument.getArray();
    if (array == nullptr)
        return packs;

    const auto lock = lockCatalogForWorker (state);
    if (!drumCatalogReady (state))
        return packs;

    std::vector<int> ids;
    for (const auto& element : *array)
    {
        if (ids.size() >= maximumPackQueryIds)
            break;
        if (const int id = varToInt (element); id > 0)
            ids.push_back (id);
    }
    if (ids.empty())
        return packs;

    // "+": the rows are looked up by id, not found by a walk of every drum one-shot's index entry.
    CatalogStatement rows (state.catalogDb, "SELECT DISTINCT product_id FROM sounds WHERE id IN (" + joinedIds (ids) +
                                                ") AND +product_id > 0 AND +category = 'one-shot' AND +sound_group = "
                                                "'drums';");
    // SQLite ranks text above numbers, so a pack id stored as text passes "> 0" in the statement;
    // read as an integer it becomes 0 when it is not numeric, and this test drops it. The packs
    // come in no promised order.
    while (rows && rows.step())
        if (const int pack = sqlite3_column_int (rows.get(), 0); pack >= 1)
            packs.add (pack);
    return packs;
}
} // namespace deze::drums
