/*
 * Answers the page's search for ambience packs from the SQLite catalog. A loosely typed request is
 * first normalised into a PackRequest, then the request and the catalog flags in SuiteState decide
 * the SQL, and each row found becomes an object for the page. The catalog lock is taken before the
 * database pointer and those flags are read, and it is held until the reply is built. Free text
 * and genre reach SQL as bound values, while ids, limit and offset are joined in as integers and
 * sort only selects among fixed texts. Catalogs with and without a packs table give replies with
 * the same keys.
 */
#include "ambience/library/ZevirPackSearch.h"

#include "ambience/library/ZevirCatalogLookups.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <sqlite3.h>

#include <cmath>

namespace deze::ambience
{
const char* const zevirMakerSiteAddress = "https://dezeaudio.com";

namespace
{
// The normalised request. hasIdList is kept apart from ids because an empty ids alone could not
// tell "ids were named, none valid", which must list nothing, from "no ids named", which lists
// every ambience pack.
struct PackRequest
{
    juce::String query, genre = "all", sort = "popular";
    int page = 1, limit = 48;
    juce::int64 offset = 0;
    bool hasIdList = false;
    std::vector<int> ids;
};

// Turns a request of unknown shape into values the SQL can use without further checks: page is at
// least 1 and limit lies in 1 to 200. Anything but an object leaves the defaults, so it asks for
// the first 48 packs by popularity.
PackRequest readPackRequest (const juce::var& request)
{
    PackRequest r;
    const auto* object = request.getDynamicObject();
    if (object == nullptr)
        return r;
    if (const auto query = firstPresent (object, {"query", "q", "search"}))
        r.query = query->toString().trim();
    if (object->hasProperty ("genre"))
        r.genre = object->getProperty ("genre").toString().trim();
    if (object->hasProperty ("sort"))
        r.sort = object->getProperty ("sort").toString().trim().toLowerCase();
    r.page = juce::jmax (1, varToInt (object->getProperty ("page")));
    if (object->hasProperty ("limit"))
        r.limit = juce::jlimit (1, 200, varToInt (object->getProperty ("limit")));
    // An explicit offset wins over the page; otherwise page 3 with limit 48 starts at 2 * 48 = 96.
    // Both factors are widened first because a huge page times the limit would not fit an int.
    r.offset = object->hasProperty ("offset")
                   ? juce::jmax (0, varToInt (object->getProperty ("offset")))
                   : static_cast<juce::int64> (r.page - 1) * static_cast<juce::int64> (r.limit);
    // A packId of 1 or more takes precedence over packIds; a missing or smaller one lets the list
    // decide.
    if (const auto packId = varToInt (object->getProperty ("packId")); packId >= 1)
    {
        r.hasIdList = true;
        r.ids.push_back (packId);
    }
    else if (object->getProperty ("packIds").isArray())
    {
        r.hasIdList = true;
        collectPositiveIds (object->getProperty ("packIds"), r.ids);
    }
    return r;
}

// The genres and tags columns hold JSON text. Empty, malformed or non-array text gives an empty
// array, so the page can loop over the value without testing its type.
juce::var jsonArrayOrEmpty (const juce::String& text)
{
    juce::var parsed;
    if (text.isNotEmpty() && TextGuards::parseJson (text, parsed).wasOk() && parsed.isArray())
        return parsed;
    return juce::var (juce::Array<juce::var>());
}

juce::String cardImage (const juce::String& mediaEndpoint, int id)
{
    return mediaEndpoint + "/_media/images/card_images/p" + juce::String (id) + ".webp";
}

juce::String orNamed (const juce::String& text, const char* fallback)
{
    return text.isNotEmpty() ? text : juce::String (fallback);
}

// Reads columns by position, in the order of the final SELECT in queryZevirPacks: 0 is the id, 4
// the sound count, 9 the downloads. A column added or moved there must be changed here too.
juce::var packObject (sqlite3_stmt* row, const juce::String& mediaEndpoint)
{
    const int id = sqlite3_column_int (row, 0);
    const auto name = orNamed (decodeHtmlEntities (catalogColumnText (row, 1)), "Deze Audio Pack");
    // When the slug is empty, the web address below ends in the pack id instead.
    const auto slug = catalogColumnText (row, 2);
    auto artwork = catalogColumnText (row, 5);
    // Only a full web address is kept as artwork. A relative path, an empty text or an address
    // naming deze-icon.png is replaced by the card image made from the id.
    if (!artwork.startsWithIgnoreCase ("http") || artwork.containsIgnoreCase ("deze-icon.png"))
        artwork = cardImage (mediaEndpoint, id);
    return makeObject ({{"id", id},
                        {"name", name},
                        {"title", name},
                        {"slug", slug},
                        {"label", orNamed (decodeHtmlEntities (catalogColumnText (row, 3)), "Deze Audio")},
                        {"soundCount", sqlite3_column_int (row, 4)},
                        {"artwork", artwork},
                        {"image", artwork},
                        {"tagline", decodeHtmlEntities (catalogColumnText (row, 6))},
                        {"downloads", sqlite3_column_int (row, 9)},
                        {"webUrl", juce::String (zevirMakerSiteAddress) + "/product-sounds/" +
                                       (slug.isNotEmpty() ? slug : juce::String (id))},
                        {"genres", jsonArrayOrEmpty (catalogColumnText (row, 7))},
                        {"tags", jsonArrayOrEmpty (catalogColumnText (row, 8))}});
}

// Builds the same keys as packObject from the five columns of the fallback SELECT, where column 3
// is the sound count and 4 the downloads. What that query does not supply stays empty, and the web
// address uses the id.
juce::var fallbackPackObject (sqlite3_stmt* row, const juce::String& mediaEndpoint)
{
    const int id = sqlite3_column_int (row, 0);
    const auto name = orNamed (decodeHtmlEntities (catalogColumnText (row, 1)), "Deze Audio Pack");
    const auto image = cardImage (mediaEndpoint, id);
    return makeObject ({{"id", id},
                        {"name", name},
                        {"title", name},
                        {"slug", juce::String()},
                        {"label", orNamed (decodeHtmlEntities (catalogColumnText (row, 2)), "Deze Audio")},
                        {"soundCount", sqlite3_column_int (row, 3)},
                        {"artwork", image},
                        {"image", image},
                        {"tagline", juce::String()},
                        {"genres", juce::Array<juce::var>()},
                        {"tags", juce::Array<juce::var>()},
                        {"downloads", sqlite3_column_int (row, 4)},
                        {"webUrl", juce::String (zevirMakerSiteAddress) + "/product-sounds/" + juce::String (id)}});
}

juce::var reply (const PackRequest& r, int total, juce::Array<juce::var> packs)
{
    // Rounds up: 97 packs at limit 48 give (97 + 47) / 48 = 3 pages. An empty result still reports
    // one page. The limit is never zero here, since readPackRequest keeps it at 1 or more.
    const int pages = juce::jmax (1, static_cast<int> ((static_cast<juce::int64> (total) + r.limit - 1) / r.limit));
    // Taken before packs is moved into the object, because hasMore needs it too: offset 96 plus 1
    // pack is not below a total of 97, so that page is the last.
    const int count = packs.size();
    return makeObject ({{"success", true},
                        {"total", total},
                        {"totalCount", total},
                        {"page", r.page},
                        {"limit", r.limit},
                        {"pages", pages},
                        {"totalPages", pages},
                        {"hasMore", r.offset + count < total},
                        {"count", count},
                        {"packs", std::move (packs)},
                        {"isLocalCache", true}});
}
} // namespace

juce::var readPackSearchArguments (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return juce::var (new juce::DynamicObject());
    const auto& first = args.getReference (0);
    // The clone gives the request its own copy; a var shares its object by reference, so later
    // changes to the argument would otherwise show up in the search.
    if (first.isObject() || first.isArray())
        return first.isArray() ? juce::var (new juce::DynamicObject()) : first.clone();

    // Positions that were not passed stay unset, which leaves the defaults of readPackRequest in
    // force: "rain", "all", "newest", 2 has no limit, so it becomes page 2 of 48 with offset 48.
    auto* request = new juce::DynamicObject();
    const char* textKeys[] = {"query", "genre", "sort"};
    for (int i = 0; i < juce::jmin (3, args.size()); ++i)
        request->setProperty (textKeys[i], args.getReference (i).toString());
    if (args.size() > 3)
        request->setProperty ("page", varToInt (args.getReference (3)));
    if (args.size() > 4)
        request->setProperty ("limit", varToInt (args.getReference (4)));
    return juce::var (request);
}

juce::var queryZevirPacks (SuiteState& state, const juce::var& request)
{
    const auto mediaEndpoint = state.getMediaEndpoint();
    const auto lock = lockCatalogForWorker (state);
    // The pointer is tested again after this, because a lazy open may not be allowed or may leave
    // it null.
    if (state.catalogDb == nullptr && state.shouldOpenCatalogLazily())
        state.openCatalogDatabase();
    if (state.catalogDb == nullptr)
        return makeObject ({{"success", false}, {"error", "Catalog database not ready"}});

    const auto r = readPackRequest (request);
    // Ids were named but none was valid, so the answer is an empty page and no query runs.
    if (r.hasIdList && r.ids.empty())
        return reply (r, 0, {});
    auto* db = state.catalogDb;
    const auto idList = joinIdList (r.ids);

    // Without a packs table, packs are put together from their sounds. Only the id list, limit and
    // offset shape this route.
    if (!state.hasPacksTable)
    {
        if (!state.hasZevirPackCounts)
            return reply (r, 0, {});
        // The join yields one row per sound; grouping folds them into one row per pack, with MAX
        // picking one title and one label and SUM adding up the downloads.
        CatalogStatement fallback (
            db, "SELECT s.product_id, MAX(s.product_title), MAX(s.label_name), apc.cnt, SUM(s.downloads) FROM "
                "temp.zevir_pack_counts apc JOIN sounds s ON s.product_id = apc.product_id WHERE apc.cnt > 0" +
                    (r.hasIdList ? " AND apc.product_id IN (" + idList + ")" : juce::String()) +
                    " GROUP BY apc.product_id ORDER BY SUM(s.downloads) DESC LIMIT " + juce::String (r.limit) +
                    " OFFSET " + juce::String (r.offset) + ";");
        juce::Array<juce::var> packs;
        while (fallback && fallback.step())
            packs.add (fallbackPackObject (fallback.get(), mediaEndpoint));
        return reply (r, r.hasIdList ? static_cast<int> (r.ids.size()) : state.zevirPackCount, std::move (packs));
    }

    // These three belong together: the sound count comes either from a column of packs or from the
    // joined temporary table, and the filter must name the same source. With neither source
    // ambience packs cannot be told apart, so the reply is empty.
    juce::String countExpression, join, ambience;
    if (state.zevirCountsFromPacks)
    {
        countExpression = "p.zevir_count";
        ambience = "p.zevir_count > 0";
    }
    else if (state.hasZevirPackCounts)
    {
        countExpression = "apc.cnt";
        join = " JOIN temp.zevir_pack_counts apc ON apc.product_id = p.id ";
        ambience = "apc.cnt > 0";
    }
    else
        return reply (r, 0, {});

    // Full-text search needs both the index and a usable expression. A query from which
    // packMatchText makes nothing falls back to LIKE instead of being ignored.
    const auto expression = packMatchText (r.query);
    const bool fts = state.hasPacksFts && expression.isNotEmpty();
    const bool like = r.query.isNotEmpty() && !fts;
    const bool genreActive = r.genre.isNotEmpty() && r.genre.toLowerCase() != "all" && r.genre.toLowerCase() != "any";

    // values holds one entry per "?" in the order the conditions are joined, so each pair must be
    // added together. A full-text query with a genre binds three values, a LIKE query with a genre
    // five.
    juce::StringArray conditions;
    std::vector<SqlValue> values;
    if (fts)
    {
        conditions.add ("packs_fts MATCH ?");
        values.push_back (SqlValue::ofText (expression));
    }
    else if (like)
    {
        conditions.add ("(p.name LIKE ? OR p.label_name LIKE ? OR p.tagline LIKE ?)");
        for (int i = 0; i < 3; ++i)
            values.push_back (SqlValue::ofText ("%" + r.query + "%"));
    }
    // Present on every search, so the WHERE clause is never empty.
    conditions.add (ambience);
    if (r.hasIdList)
        conditions.add ("p.id IN (" + idList + ")");
    if (genreActive)
    {
        // Matches the genre as a piece of the columns' JSON text. The parentheses keep this OR
        // from splitting the surrounding AND chain.
        conditions.add ("(p.genres LIKE ? OR p.tags LIKE ?)");
        for (int i = 0; i < 2; ++i)
            values.push_back (SqlValue::ofText ("%" + r.genre + "%"));
    }

    // SQLite does not reorder a CROSS JOIN, so the index matches drive the lookup of packs by id
    // rather than the reverse.
    const auto from = (fts ? "FROM packs_fts f CROSS JOIN packs p ON p.id = f.rowid" : "FROM packs p") + join;
    const auto where = " WHERE " + conditions.joinIntoString (" AND ");
    // An unknown sort ends in the popular order. Where p.id closes the list, packs with equal
    // numbers keep a fixed place from page to page.
    juce::String order;
    if (r.sort == "random" || r.sort == "shuffle")
        order = "RANDOM()";
    else if (r.sort == "newest")
        order = "p.id DESC";
    else if (r.sort == "sounds" || r.sort == "count" || r.sort == "sound_count")
        order = countExpression + " DESC, p.downloads DESC, p.id DESC";
    else if (r.sort == "alpha" || r.sort == "az" || r.sort == "name")
        order = "p.name COLLATE NOCASE ASC";
    else
        order = "p.downloads DESC, " + countExpression + " DESC, p.id DESC";

    int total = 0;
    // An unfiltered search takes the count already held in the state and saves a COUNT query over
    // the catalog.
    if (!fts && !like && !genreActive && !r.hasIdList && state.zevirPackCount > 0)
        total = state.zevirPackCount;
    else
    {
        // Shares FROM, WHERE and bound values with the SELECT below, so the total covers the same
        // packs without the page limit. A statement that cannot run leaves it at 0.
        CatalogStatement count (db, "SELECT COUNT(*) " + from + where + ";");
        if (count)
        {
            count.bind (values);
            if (count.step())
                total = sqlite3_column_int (count.get(), 0);
        }
    }

    CatalogStatement select (db, "SELECT p.id, p.name, p.slug, p.label_name, " + countExpression +
                                     ", p.artwork, p.tagline, p.genres, p.tags, p.downloads " + from + where +
                                     " ORDER BY " + order + " LIMIT " + juce::String (r.limit) + " OFFSET " +
                                     juce::String (r.offset) + ";");
    juce::Array<juce::var> packs;
    if (select)
    {
        select.bind (values);
        while (select.step())
            packs.add (packObject (select.get(), mediaEndpoint));
    }
    return reply (r, total, std::move (packs));
}
} // namespace deze::ambience
