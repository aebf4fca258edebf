/*
 * Answers two requests of the drum page: a paged search over the packs that hold drum one-shots,
 * and the listing of one pack's drum one-shots. A search goes from loose arguments to a normalised
 * request, then to a plan of two SQL texts sharing one list of bound values, and ends as a JSON
 * reply. Reading and planning touch no database. Running needs the catalog opened under its lock,
 * and moves to a private connection, with the lock released, while the warm-up runs. Planning and
 * running must agree on where the drum counts come from, or the statements name a table that is
 * not there.
 */
#include "drums/library/DrumPackSearch.h"

#include "drums/library/DrumCatalog.h"
#include "drums/library/DrumOneShotSearch.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogReadConnection.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/PackSoundsSummary.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace deze::drums
{
namespace
{
constexpr int maximumLimit = 200;
// Bounds the SQL text, since the ids are written into the statement as decimals and not bound.
constexpr size_t maximumPackIds = 1500;

juce::var errorReply (const juce::String& message)
{
    return makeObject ({{"success", false}, {"error", message}});
}

juce::String lastError (sqlite3* db)
{
    // SQLite owns the message and may overwrite it on the next call on this connection, so it is
    // copied here, before the failed statement is destroyed.
    return juce::String::fromUTF8 (sqlite3_errmsg (db));
}

juce::int64 varToInt64 (const juce::var& v)
{
    if (v.isDouble())
    {
        // Casting a double outside the 64-bit range is undefined, so the value is first held
        // within 9.0e18 either way, just inside the limit of about 9.22e18. NaN and the infinities
        // give 0.
        const double d = static_cast<double> (v);
        return std::isfinite (d) ? static_cast<juce::int64> (juce::jlimit (-9.0e18, 9.0e18, d)) : 0;
    }
    return static_cast<juce::int64> (v);
}

// The page gets an array whatever the column holds: empty text, malformed JSON or a JSON object
// all give an empty one.
juce::var jsonArrayOrEmpty (const juce::String& text)
{
    juce::var parsed;
    if (TextGuards::parseJson (text, parsed).wasOk() && parsed.isArray())
        return parsed;
    return juce::Array<juce::var>();
}

// Returns one of a few fixed texts, so the caller's sort word never reaches the SQL. The name
// `domain_count` is the alias that the page statement gives its count column; an unknown word
// sorts as "popular" does.
juce::String orderSql (const juce::String& sort)
{
    if (sort == "random" || sort == "shuffle")
        return "RANDOM()";
    if (sort == "newest")
        return "p.id DESC";
    if (sort == "count" || sort == "sounds" || sort == "sound_count")
        return "domain_count DESC, p.downloads DESC";
    if (sort == "az" || sort == "alpha" || sort == "name")
        return "p.name COLLATE NOCASE ASC";
    return "p.downloads DESC, domain_count DESC";
}

// The pack object of the current row of the page statement (id, name, slug, label_name,
// domain_count, artwork, tagline, genres, tags, downloads).
juce::var packObject (sqlite3_stmt* row, const juce::String& mediaHost, const juce::String& webSite)
{
    // Columns are read by position, so the numbers here must follow the SELECT list in
    // `planDrumPackSearch`.
    const int id = sqlite3_column_int (row, 0);
    auto name = catalogColumnText (row, 1);
    if (name.isEmpty())
        name = "Deze Audio Pack";
    auto label = catalogColumnText (row, 3);
    if (label.isEmpty())
        label = "Deze Audio";
    const auto slug = catalogColumnText (row, 2);
    auto artwork = catalogColumnText (row, 5);
    if (artwork.isEmpty())
        artwork = mediaHost + "/_media/images/card_images/p" + juce::String (id) + ".webp";

    return makeObject ({
        {"id", id},
        {"name", name},
        {"slug", slug},
        {"label", label},
        {"soundCount", sqlite3_column_int (row, 4)},
        {"artwork", artwork},
        {"tagline", catalogColumnText (row, 6)},
        {"downloads", sqlite3_column_int (row, 9)},
        {"webUrl", webSite + "/product-sounds/" + (slug.isNotEmpty() ? slug : juce::String (id))},
        {"genres", jsonArrayOrEmpty (catalogColumnText (row, 7))},
        {"tags", jsonArrayOrEmpty (catalogColumnText (row, 8))},
    });
}
} // namespace

DrumPackSearchRequest readDrumPackSearchRequest (const juce::var& request)
{
    const auto* o = request.getDynamicObject();
    DrumPackSearchRequest r;
    // An absent key leaves the field at the default its struct declares; a key that is present but
    // empty replaces it.
    if (const auto query = firstPresent (o, {"query", "q", "search"}))
        r.query = query->toString().trim();
    if (const auto genre = firstPresent (o, {"genre"}))
        r.genre = genre->toString().trim();
    if (const auto sort = firstPresent (o, {"sort"}))
        r.sort = sort->toString().toLowerCase().trim();
    r.packId = varToInt (valueOr (o, "packId", 0));
    r.page = std::max (1, varToInt (valueOr (o, "page", 1)));
    r.limit = juce::jlimit (1, maximumLimit, varToInt (valueOr (o, "limit", 48)));
    // 64 bits: a page near the 32-bit limit times 200 still gives its offset.
    r.offset = o != nullptr && o->hasProperty ("offset")
                   ? std::max<juce::int64> (0, varToInt64 (o->getProperty ("offset")))
                   : static_cast<juce::int64> (r.page - 1) * r.limit;

    // The list is read only when no single pack is asked for. The cap counts the ids kept, so
    // skipped values of 0 or less do not use it up.
    if (r.packId < 1)
        if (const auto* ids = valueOr (o, "packIds").getArray())
            for (const auto& element : *ids)
            {
                if (r.packIds.size() >= maximumPackIds)
                    break;
                if (const int id = varToInt (element); id > 0)
                    r.packIds.push_back (id);
            }
    return r;
}

juce::var drumPackSearchArguments (const juce::Array<juce::var>& args)
{
    // A deep copy, so the returned request shares no object with the caller's arguments.
    if (!args.isEmpty() && args.getReference (0).isObject())
        return args.getReference (0).clone();

    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the new object, which is then filled through the raw
    // pointer.
    juce::var request (object);
    const char* const texts[] = {"query", "genre", "sort"};
    for (int i = 0; i < 3 && i < args.size(); ++i)
        object->setProperty (texts[i], args.getReference (i).toString());
    if (args.size() > 3)
        object->setProperty ("page", varToInt (args.getReference (3)));
    if (args.size() > 4)
        object->setProperty ("limit", varToInt (args.getReference (4)));
    return request;
}

DrumPackSearchPlan planDrumPackSearch (const DrumPackSearchRequest& r, bool packsHaveDrumCounts)
{
    DrumPackSearchPlan plan;
    const juce::String count = packsHaveDrumCounts ? "p.drums_count" : "dpc.cnt";

    std::vector<int> ids = r.packId >= 1 ? std::vector<int>{r.packId} : r.packIds;
    const auto match = packMatchText (r.query);
    const bool fullText = match.isNotEmpty();

    // This condition also stands in the count statement, which has no `domain_count` alias, so it
    // uses the count expression itself.
    juce::StringArray conditions{count + " > 0"};
    if (!ids.empty())
        conditions.add ("p.id IN (" + decimalList (ids) + ")");
    if (fullText)
    {
        // The table's own name: FTS5 does not take the alias as the MATCH target.
        conditions.add ("packs_fts MATCH ?");
        // Values are bound by position, so each push must keep the order in which its question
        // mark joins the conditions: match text, then genre.
        plan.values.push_back (SqlValue::ofText (match));
    }
    if (r.filtersGenre())
    {
        // The column holds a JSON array as text, so the pattern looks anywhere inside it: "trap"
        // also finds a pack tagged "Trap Soul".
        conditions.add ("p.genres LIKE ?");
        plan.values.push_back (SqlValue::ofText ("%" + r.genre + "%"));
    }

    // SQLite keeps the written order of a CROSS JOIN, so the full-text matches are found first and
    // their packs are then looked up by id.
    juce::String from = fullText ? "FROM packs_fts f CROSS JOIN packs p ON p.id = f.rowid" : "FROM packs p";
    // The inner join also drops packs that have no row in the count table.
    if (!packsHaveDrumCounts)
        from << (fullText ? " CROSS JOIN" : " JOIN") << " temp.drums_pack_counts dpc ON dpc.product_id = p.id";
    const auto where = "WHERE " + conditions.joinIntoString (" AND ");

    plan.pageSql = "SELECT p.id, p.name, p.slug, p.label_name, " + count +
                   " AS domain_count, p.artwork, p.tagline, p.genres, p.tags, p.downloads " + from + " " + where +
                   " ORDER BY " + orderSql (r.sort) + " LIMIT " + juce::String (r.limit) + " OFFSET " +
                   juce::String (r.offset) + ";";
    plan.countSql = "SELECT COUNT(*) " + from + " " + where + ";";
    return plan;
}

namespace
{
// The planned pack search on `db`. The caller holds `catalogMutex`, or `db` is its own.
juce::var packsByStatements (sqlite3* db, const DrumPackSearchRequest& r, bool packsHaveDrumCounts,
                             const juce::String& mediaHost, const juce::String& webSite)
{
    const auto plan = planDrumPackSearch (r, packsHaveDrumCounts);

    // The total comes from its own statement because the page's rows stop at LIMIT. Both share the
    // same FROM and WHERE, so the same values fit both.
    int total = 0;
    {
        CatalogStatement count (db, plan.countSql);
        if (!count)
            return errorReply (lastError (db));
        count.bind (plan.values);
        if (count.step())
            total = sqlite3_column_int (count.get(), 0);
    }

    CatalogStatement page (db, plan.pageSql);
    if (!page)
        return errorReply (lastError (db));
    page.bind (plan.values);
    juce::Array<juce::var> packs;
    while (page.step())
        packs.add (packObject (page.get(), mediaHost, webSite));

    const int count = packs.size();
    // Rounds up, in 64 bits so the sum cannot overflow: 97 packs at 48 a page give (97 + 47) / 48
    // = 3. No match still gives 1 page.
    const int pages = std::max (1, static_cast<int> ((static_cast<juce::int64> (total) + r.limit - 1) / r.limit));
    // `hasMore` compares the end of this page with the total: offset 96 with 1 row reaches 97 of
    // 97, so it is false.
    return makeObject ({
        {"success", true},
        {"total", total},
        {"totalCount", total},
        {"page", r.page},
        {"limit", r.limit},
        {"pages", pages},
        {"totalPages", pages},
        {"hasMore", count + r.offset < total},
        {"count", count},
        {"packs", packs},
        {"isLocalCache", true},
    });
}
} // namespace

juce::var queryDrumPacks (SuiteState& state, const juce::var& requestValue)
{
    const auto r = readDrumPackSearchRequest (requestValue);
    const auto mediaHost = state.getMediaEndpoint();
    const auto webSite = state.getWebSiteEndpoint();

    auto lock = lockCatalogForWorker (state);
    if (!drumCatalogReady (state))
        return errorReply ("Catalog database not ready");

    // The pack counts come from the catalog warm-up. While it still counts them, the search
    // counts the packs' drum one-shots on a read-only connection of its own (as the warm-up
    // does, a few tens of milliseconds) and runs there, off the lock: it never waits for the
    // warm-up.
    const bool packsHaveDrumCounts = state.packsHaveDrumCounts;
    // Copied before the unlock below, so the temporary table and the plan rest on the same answer
    // even if the warm-up finishes in between.
    if (const auto reader = CatalogReadConnection::openDuringWarmup (state))
    {
        lock.unlock();
        if (!packsHaveDrumCounts)
        {
            // A temporary table belongs to the connection that made it, so it must be filled on
            // the reader that runs the search, and it goes when that connection closes.
            const auto rows = readDrumPackCounts (reader->get());
            if (rows == nullptr || !rows->fillTemporaryTable (reader->get(), "drums_pack_counts"))
                return errorReply (lastError (reader->get()));
        }
        return packsByStatements (reader->get(), r, packsHaveDrumCounts, mediaHost, webSite);
    }
    // The lock is still held here and is released after the reply is built. Without pack counts,
    // the plan expects `temp.drums_pack_counts` on this shared connection.
    return packsByStatements (state.catalogDb, r, packsHaveDrumCounts, mediaHost, webSite);
}

// Does not check the range: an id below 1 passes through and is refused by
// `queryDrumPackSoundsSummary`.
int readDrumPackSoundsSummaryId (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return 0;
    const auto& first = args.getReference (0);
    if (const auto* object = first.getDynamicObject())
        return varToInt (object->getProperty ("packId"));
    return varToInt (first);
}

juce::var queryDrumPackSoundsSummary (SuiteState& state, int packId)
{
    const auto mediaHost = state.getMediaEndpoint();
    const auto lock = lockCatalogForWorker (state);
    if (!drumCatalogReady (state) || packId < 1)
        return errorReply ("Database not ready or invalid packId");

    // The condition narrows the pack's sounds to drum one-shots. It is fixed text, and the pack id
    // goes in as a separate integer.
    return packSoundsSummaryReply (state.catalogDb, packId, "category = 'one-shot' AND sound_group = 'drums'",
                                   mediaHost, false);
}
} // namespace deze::drums
