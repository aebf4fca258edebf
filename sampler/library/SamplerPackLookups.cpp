/*
 * Answers pack and sound lookups on the SQLite catalog with JSON-like replies: sounds by id, a
 * paged pack search, the tonal one-shots of one pack, and the packs that hold given sounds. A pack
 * search runs in stages: the arguments become a request, the request becomes a plan of two SQL
 * texts with their bound values, and the plan is run as a count and then a page. The public
 * queries take the catalog lock and check that the catalog is ready before preparing a statement.
 * Search words are bound as parameters, while ids are written into the SQL as integers.
 */
#include "sampler/library/SamplerPackLookups.h"

#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerSoundObject.h"
#include "sampler/library/SamplerSoundSearch.h"
#include "sampler/library/SoundWavName.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogReadConnection.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace deze::sampler
{
// Has no slash at its end: packObject appends a path that starts with one.
const char* const samplerMakerSiteAddress = "https://dezeaudio.com";

namespace
{
constexpr int maximumLimit = 200;
// A longer list of recent packs gets no CASE order, which would need one branch per id, and falls
// back to the order by downloads.
constexpr size_t maximumListOrderIds = 200;
// Counts accepted ids; the ones after the cap are left out without an error.
constexpr size_t maximumPackIdsForSounds = 1500;
// Covers both spellings in both columns and has no placeholders, so it adds nothing to the plan's
// values. It relies on the packs table having the alias `p`.
constexpr const char* lofiCondition =
    "(p.genres LIKE '%Lofi%' OR p.genres LIKE '%Lo-Fi%' OR p.tags LIKE '%Lofi%' OR p.tags LIKE '%Lo-Fi%')";

juce::var errorReply (const juce::String& message)
{
    return makeObject ({{"success", false}, {"error", message}});
}

// The engine's message belongs to the connection and may be replaced by the next call on it, so it
// is copied at once, while the caller still has the connection to itself.
juce::String lastError (sqlite3* db)
{
    return juce::String::fromUTF8 (sqlite3_errmsg (db));
}

juce::int64 integer64Of (const juce::var& v)
{
    if (v.isDouble())
    {
        const double d = static_cast<double> (v);
        // Converting a non-finite or too large double to an integer is undefined, so these are
        // turned away first; the bound lies a little under the largest 64-bit value.
        if (!std::isfinite (d) || std::abs (d) >= 9.0e18)
            return 0;
        return static_cast<juce::int64> (d);
    }
    if (v.isInt() || v.isInt64() || v.isBool())
        return static_cast<juce::int64> (v);
    return v.toString().trim().getLargeIntValue();
}

// Keeps the order and the duplicates of the list and drops what is not above zero: 5, "7", -1, 0,
// 5 becomes 5, 7, 5.
std::vector<juce::int64> positiveIds (const juce::Array<juce::var>& values, size_t maximum)
{
    std::vector<juce::int64> ids;
    for (const auto& v : values)
    {
        // The cap is tested against the ids accepted so far, so rejected entries do not use it up.
        if (ids.size() >= maximum)
            break;
        if (const auto id = integer64Of (v); id > 0)
            ids.push_back (id);
    }
    return ids;
}

// The reply for a request that can match nothing by its form. It reports 0 pages, whereas a search
// that ran and found nothing reports 1.
juce::var emptyPage (const PackSearchRequest& r)
{
    return makeObject ({{"success", true},
                        {"packs", juce::Array<juce::var>()},
                        {"total", 0},
                        {"page", r.page},
                        {"limit", r.limit},
                        {"pages", 0},
                        {"totalPages", 0},
                        {"hasMore", false}});
}

// The pack object of the current row of the page statement (id, name, slug, label_name,
// count, artwork, tagline, genres, tags, downloads).
juce::var packObject (sqlite3_stmt* row, const juce::String& mediaHost)
{
    // The column numbers here follow the SELECT list of `pageSql` in planPackSearch; a column
    // added or moved there has to be moved here too.
    const int id = sqlite3_column_int (row, 0);
    auto name = catalogColumnText (row, 1);
    if (name.isEmpty())
        name = "Deze Audio Pack";
    auto label = catalogColumnText (row, 3);
    if (label.isEmpty())
        label = "Deze Audio";
    const auto slug = catalogColumnText (row, 2);
    // The card's address is built from the id alone: pack 42 gives "p42.webp" under the media
    // host.
    const auto card = mediaHost + "/_media/images/card_images/p" + juce::String (id) + ".webp";
    const auto artwork = catalogColumnText (row, 5);

    // The catalog's own artwork is offered as the fallback when it is an absolute web address,
    // else the card is repeated. A pack without a slug is linked by its id.
    return makeObject ({
        {"id", id},
        {"name", name},
        {"title", name},
        {"slug", slug},
        {"label", label},
        {"soundCount", sqlite3_column_int (row, 4)},
        {"artwork", card},
        {"image", card},
        {"fallbackArtwork", artwork.startsWithIgnoreCase ("http") ? artwork : card},
        {"tagline", catalogColumnText (row, 6)},
        {"downloads", sqlite3_column_int (row, 9)},
        {"webUrl",
         juce::String (samplerMakerSiteAddress) + "/product-sounds/" + (slug.isNotEmpty() ? slug : juce::String (id))},
        {"genres", parseTextList (catalogColumnText (row, 7))},
        {"tags", parseTextList (catalogColumnText (row, 8))},
    });
}

// Returns the text after ORDER BY, built from fixed pieces and integers; the requested sort word
// is compared but not copied in. Each order ends in the id or ranks by it, so packs with equal
// counts keep their places from page to page.
juce::String packOrderSql (const PackSearchRequest& r, juce::int64 seed, const juce::String& sortCount)
{
    if (r.scope == "recent" && r.sort == "popular" && !r.packIds.empty() && r.packIds.size() <= maximumListOrderIds)
    {
        // Ranks packs by their place in the list: ids 30, 12 give "WHEN 30 THEN 0 WHEN 12 THEN 1",
        // so pack 30 comes first. For a repeated id the first branch wins.
        juce::String order ("CASE p.id");
        for (size_t i = 0; i < r.packIds.size(); ++i)
            order << " WHEN " << r.packIds[i] << " THEN " << static_cast<int> (i);
        return order + " ELSE 999999 END ASC";
    }
    // A shuffle computed from id and seed, so one seed gives the same order on each page. With
    // seed 1337, pack 1 gets 1103516582 % 1000003 = 513273 and pack 2 gets 548002, so pack 1 comes
    // first. The mask keeps the number from being negative, and the id settles equal results.
    if (r.sort == "random" || r.sort == "shuffle")
        return "(((p.id * 1103515245 + " + juce::String (seed) + ") & 2147483647) % 1000003) ASC, p.id ASC";
    if (r.sort == "newest")
        return "p.id DESC";
    if (r.sort == "count" || r.sort == "sounds" || r.sort == "sound_count")
        return sortCount + " DESC, p.downloads DESC, p.id DESC";
    if (r.sort == "az" || r.sort == "alpha" || r.sort == "name")
        return "p.name COLLATE NOCASE ASC, p.id ASC";
    // Serves "popular" outside the recent list and also an unknown sort word.
    return "p.downloads DESC, " + sortCount + " DESC, p.id DESC";
}
} // namespace

//==============================================================================
juce::var querySoundsByIds (SuiteState& state, const std::vector<juce::int64>& requested)
{
    // The reply follows the request's order and duplicates, which SQL would not keep: for 7, 3, 7
    // the statement asks for 3 and 7, and the reply holds 7, 3, 7. Ids without a row are left out,
    // and "total" counts the entries returned.
    std::vector<juce::int64> ids;
    std::copy_if (requested.begin(), requested.end(), std::back_inserter (ids), [] (auto id) { return id > 0; });
    if (ids.empty())
        return makeObject ({{"success", true}, {"total", 0}, {"sounds", juce::Array<juce::var>()}});

    // Built before the catalog lock is taken, and used for the rows read under it.
    const auto context = SoundObjectContext::of (state);
    const auto lock = lockCatalogForWorker (state);
    if (!samplerCatalogReady (state))
        return makeObject (
            {{"success", false}, {"error", "Catalog database not ready"}, {"sounds", juce::Array<juce::var>()}});

    // Ids are integers by construction: written into the statement, they are not bound, so
    // the number of ids is not limited by the engine's count of parameters.
    std::vector<juce::int64> distinct (ids);
    // std::unique removes neighbours only, so the ids have to be sorted first.
    std::sort (distinct.begin(), distinct.end());
    distinct.erase (std::unique (distinct.begin(), distinct.end()), distinct.end());
    CatalogStatement rows (state.catalogDb, "SELECT " + samplerSoundSelectColumns (state) +
                                                " FROM sounds s WHERE s.id IN (" + decimalList (distinct) + ");");
    if (!rows)
        return makeObject (
            {{"success", false}, {"error", lastError (state.catalogDb)}, {"sounds", juce::Array<juce::var>()}});

    std::unordered_map<juce::int64, juce::var> found;
    // Column 0 must be the sound's id: it is the key by which the rows are put back into the
    // requested order.
    while (rows.step())
        found[sqlite3_column_int64 (rows.get(), 0)] = samplerSoundRowToJson (rows.get(), context);

    juce::Array<juce::var> sounds;
    for (const auto id : ids)
        if (const auto it = found.find (id); it != found.end())
            sounds.add (it->second);
    // Taken before the array is moved into the reply.
    const int total = sounds.size();
    return makeObject ({{"success", true}, {"total", total}, {"sounds", std::move (sounds)}});
}

//==============================================================================
PackSearchRequest readPackSearchRequest (const juce::var& args)
{
    const auto* o = args.getDynamicObject();
    PackSearchRequest r;
    if (const auto query = firstPresent (o, {"query", "q", "search"}))
        r.query = query->toString().trim();
    if (const auto genre = firstPresent (o, {"genre"}))
        r.genre = genre->toString().trim();
    if (const auto sort = firstPresent (o, {"sort"}))
        r.sort = sort->toString().trim().toLowerCase();
    if (const auto scope = firstPresent (o, {"scope"}))
        r.scope = scope->toString().trim().toLowerCase();
    // 0, also the result for an absent key, means no filter on a single pack.
    r.packId = varToInt (valueOr (o, "packId", 0));
    r.page = std::max (1, varToInt (valueOr (o, "page", 1)));
    // Brings the limit into 1 to 200, so 0 becomes 1 and 500 becomes 200. The lower bound also
    // keeps the page count's division from dividing by zero.
    r.limit = juce::jlimit (1, maximumLimit, varToInt (valueOr (o, "limit", 48)));
    r.seed = integer64Of (valueOr (o, "seed", 0));
    if (const auto* packIds = valueOr (o, "packIds").getArray())
    {
        // Separates a list that was sent from one that was not: an absent list sets no filter,
        // while a sent list with no valid id leads to an empty page.
        r.hasPackIds = true;
        r.packIds = positiveIds (*packIds, static_cast<size_t> (packIds->size()));
    }
    return r;
}

// Gives a seed from 1 to 2147483646, small enough for the 64-bit arithmetic of the shuffle. A
// request under 1 gets a new random seed per call, so a caller that pages through a shuffle has to
// send the same positive seed each time.
juce::int64 normalisePackSeed (juce::int64 requested)
{
    auto seed =
        requested < 1 ? static_cast<juce::int64> (1 + juce::Random::getSystemRandom().nextInt (999999)) : requested;
    seed = seed % 2147483647;
    // A multiple of 2147483647 leaves the remainder 0, which is replaced so that the result stays
    // positive.
    return seed == 0 ? 1337 : seed;
}

// Builds texts and values without running a statement, so the plan can run on either connection.
// It reads the state's catalog flags, which queryPacks does under the lock.
PackSearchPlan planPackSearch (const SuiteState& state, const PackSearchRequest& r, juce::int64 seed)
{
    PackSearchPlan plan;
    // Either a list was sent and no id in it is valid, or the recent packs are wanted and no list
    // came. Without this, the id filter below would be left out and the search would return
    // unrelated packs.
    if ((r.hasPackIds && r.packIds.empty()) || (!r.hasPackIds && r.scope == "recent"))
    {
        plan.emptyPage = true;
        return plan;
    }

    // The match text can be empty even for a query with characters in it; the search then uses
    // LIKE, so the query is not dropped.
    const auto match = (r.query.isNotEmpty() && state.hasPacksFts) ? packMatchText (r.query) : juce::String();
    plan.fullText = match.isNotEmpty();
    plan.likeMode = r.query.isNotEmpty() && !plan.fullText;

    // In SQLite, CROSS JOIN fixes the order of the loops: the full-text matches are found first
    // and their packs looked up by id.
    const juce::String ftsJoin ("FROM packs_fts f CROSS JOIN packs p ON p.id = f.rowid");
    juce::String from, selectCount, sortCount, packCondition;
    // Picks the source of the tonal counts: a column of the packs table, else the temporary count
    // table, else subqueries over the sounds.
    if (state.samplerCountsFromPacks)
    {
        from = plan.fullText ? ftsJoin : juce::String ("FROM packs p");
        selectCount = sortCount = "p.sampler_count";
        packCondition = "p.sampler_count > 0";
    }
    else if (state.hasSamplerPackCounts)
    {
        from = plan.fullText ? ftsJoin + " CROSS JOIN temp.sampler_pack_counts spc ON spc.product_id = p.id"
                             : juce::String ("FROM packs p JOIN temp.sampler_pack_counts spc ON spc.product_id = p.id");
        selectCount = sortCount = "spc.cnt";
        packCondition = "spc.cnt > 0";
    }
    else
    {
        const auto where = tonalOneShotWhere (state);
        from = plan.fullText ? ftsJoin : juce::String ("FROM packs p");
        selectCount = "(SELECT COUNT(*) FROM sounds s WHERE s.product_id = p.id AND (" + where + "))";
        // Sorting uses the stored total here, which spares the sort a counting subquery per pack.
        // The order can therefore differ from the tonal counts shown.
        sortCount = "p.sound_count";
        packCondition = "EXISTS (SELECT 1 FROM sounds s WHERE s.product_id = p.id AND (" + where + "))";
    }

    // The values must be pushed in the order in which their placeholders are joined. A LIKE search
    // with a genre and a pack id binds 4 + 2 + 1 = 7 values.
    juce::StringArray conditions;
    if (plan.fullText)
    {
        conditions.add ("packs_fts MATCH ?");
        plan.values.push_back (SqlValue::ofText (match));
    }
    // Added in each case, so the WHERE text is not empty, and packs without a tonal one-shot stay
    // out of both the count and the page.
    conditions.add (packCondition);
    if (plan.likeMode)
    {
        conditions.add ("(p.name LIKE ? OR p.label_name LIKE ? OR p.tagline LIKE ? OR p.tags LIKE ?)");
        for (int i = 0; i < 4; ++i)
            plan.values.push_back (SqlValue::ofText ("%" + r.query + "%"));
    }
    if (r.genre.isNotEmpty() && r.genre.toLowerCase() != "all")
    {
        if (r.genre.equalsIgnoreCase ("Lo-Fi") || r.genre.equalsIgnoreCase ("Lofi"))
            conditions.add (lofiCondition);
        else
        {
            conditions.add ("(p.genres LIKE ? OR p.tags LIKE ?)");
            plan.values.push_back (SqlValue::ofText ("%" + r.genre + "%"));
            plan.values.push_back (SqlValue::ofText ("%" + r.genre + "%"));
        }
    }
    if (!r.packIds.empty())
        conditions.add ("p.id IN (" + decimalList (r.packIds) + ")");
    if (r.packId > 0)
    {
        conditions.add ("p.id = ?");
        plan.values.push_back (SqlValue::ofInteger (r.packId));
    }

    const auto where = " WHERE " + conditions.joinIntoString (" AND ");
    // Both statements share the same FROM, WHERE and values, so the total counts the same packs
    // that the pages go through.
    plan.countSql = "SELECT COUNT(*) " + from + where + ";";
    plan.pageSql = "SELECT p.id, p.name, p.slug, p.label_name, " + selectCount +
                   ", p.artwork, p.tagline, p.genres, p.tags, p.downloads " + from + where + " ORDER BY " +
                   packOrderSql (r, seed, sortCount) + " LIMIT " + juce::String (r.limit) + " OFFSET " +
                   juce::String (r.offset()) + ";";
    return plan;
}

namespace
{
// The planned pack search on `db`. The caller holds `catalogMutex`, or `db` is its own.
juce::var packsByStatements (sqlite3* db, const PackSearchPlan& plan, const PackSearchRequest& r,
                             const juce::String& mediaHost)
{
    // A statement that cannot be prepared is reported with the engine's text, not answered
    // as an empty page.
    CatalogStatement count (db, plan.countSql);
    if (!count)
        return errorReply (lastError (db));
    count.bind (plan.values);
    // COUNT(*) gives one row; if the step fails, the total falls back to 0.
    const int total = count.step() ? sqlite3_column_int (count.get(), 0) : 0;

    CatalogStatement rows (db, plan.pageSql);
    if (!rows)
        return errorReply (lastError (db));
    rows.bind (plan.values);
    juce::Array<juce::var> packs;
    while (rows.step())
        packs.add (packObject (rows.get(), mediaHost));

    // Rounds up and gives at least 1: 101 packs at 48 per page make 3 pages.
    const int pages = std::max (1, static_cast<int> (std::ceil (static_cast<double> (total) / r.limit)));
    // Uses the rows really read and must come before the array is moved. At offset 96 with 5 rows,
    // 101 < 101 is false and the paging ends.
    const bool hasMore = r.offset() + packs.size() < total;
    return makeObject ({{"success", true},
                        {"packs", std::move (packs)},
                        {"total", total},
                        {"page", r.page},
                        {"limit", r.limit},
                        {"pages", pages},
                        {"totalPages", pages},
                        {"hasMore", hasMore}});
}
} // namespace

juce::var queryPacks (SuiteState& state, const juce::var& args)
{
    const auto mediaHost = state.getMediaEndpoint();
    // Not const, because the lock may be released early below.
    auto lock = lockCatalogForWorker (state);
    if (!samplerCatalogReady (state) || !state.hasPacksTable)
        return errorReply ("Catalog packs table not ready");

    const auto r = readPackSearchRequest (args);
    // The request and plan are local copies by the time the lock may go, so the search itself
    // needs nothing more from the state.
    const auto plan = planPackSearch (state, r, normalisePackSeed (r.seed));
    if (plan.emptyPage)
        return emptyPage (r);

    // The pack counts come from the catalog warm-up. While it still counts them, the plan
    // counts the tonal one-shots itself, and runs on a read-only connection of its own, off
    // the lock (it never waits for the warm-up).
    if (const auto reader = CatalogReadConnection::openDuringWarmup (state))
    {
        // Released once the private connection is open, so other catalog queries can run during
        // the slower counting. `reader` lives until the reply has been built.
        lock.unlock();
        return packsByStatements (reader->get(), plan, r, mediaHost);
    }
    // The shared connection is used under the lock, which is held until the reply is complete.
    return packsByStatements (state.catalogDb, plan, r, mediaHost);
}

// Accepts a JSON array or a comma-separated text and drops blank items: both ["Trap", "Drill"] and
// Trap, 'Drill' give Trap and Drill.
juce::Array<juce::var> parseTextList (const juce::String& text)
{
    juce::Array<juce::var> items;
    if (text.trim().isEmpty())
        return items;

    juce::var parsed;
    TextGuards::parseJson (text, parsed); // the catalog's text: read through the guard
    // An array is final even when empty; text that does not parse to an array goes on to the comma
    // split.
    if (const auto* array = parsed.getArray())
    {
        for (const auto& element : *array)
            if (const auto item = element.toString().trim(); item.isNotEmpty())
                items.add (item);
        return items;
    }

    juce::StringArray pieces;
    // No quote characters are passed, so a comma inside quotes separates items too.
    pieces.addTokens (text, ",", "");
    for (auto piece : pieces)
    {
        piece = piece.trim();
        // Strips one quote from the front and, when there was one, one from the end. The trim
        // afterwards removes spaces that stood inside the quotes.
        if (piece.startsWithChar ('"') || piece.startsWithChar ('\''))
        {
            piece = piece.substring (1);
            if (piece.endsWithChar ('"') || piece.endsWithChar ('\''))
                piece = piece.dropLastCharacters (1);
        }
        if (const auto item = piece.trim(); item.isNotEmpty())
            items.add (item);
    }
    return items;
}

juce::var queryPackSoundsSummary (SuiteState& state, int packId)
{
    const auto context = SoundObjectContext::of (state);
    const auto lock = lockCatalogForWorker (state);
    if (!samplerCatalogReady (state) || packId < 1)
        return errorReply ("Database not ready or invalid packId");

    // The parentheses keep the whole tonal condition joined to the pack filter, even if it
    // contains an OR.
    CatalogStatement rows (state.catalogDb, "SELECT s.id, s.title, s.category, s.bpm FROM sounds s WHERE "
                                            "s.product_id = ? AND (" +
                                                tonalOneShotWhere (state) + ") ORDER BY s.id ASC;");
    if (!rows)
        return errorReply (lastError (state.catalogDb));
    rows.bind ({SqlValue::ofInteger (packId)});

    juce::Array<juce::var> sounds;
    while (rows.step())
    {
        const int id = sqlite3_column_int (rows.get(), 0);
        const auto title = catalogColumnText (rows.get(), 1);
        const auto wav = soundWavFileIn (context.samplesFolder, juce::String (id), title);
        // The tempo is cut to a whole number, so 127.9 becomes 127. The local path is empty unless
        // the file exists at the time of the call.
        sounds.add (makeObject ({
            {"id", id},
            {"title", title},
            {"category", catalogColumnText (rows.get(), 2)},
            {"bpm", static_cast<int> (sqlite3_column_double (rows.get(), 3))},
            {"audioUrl", context.mediaBase + "/_media/sounds/" + juce::String (id) + ".mp3"},
            {"localWavPath", wav != juce::File() && wav.existsAsFile() ? wav.getFullPathName() : juce::String()},
        }));
    }
    const int count = sounds.size();
    return makeObject ({{"success", true}, {"packId", packId}, {"totalSounds", count}, {"sounds", std::move (sounds)}});
}

// Expects at least one id, which its caller checks. DISTINCT gives a pack once however many of the
// listed sounds it holds.
juce::String packIdsForSoundIdsSql (const SuiteState& state, const std::vector<juce::int64>& ids)
{
    // "NOT INDEXED": the listed sounds are looked up by their id (the table's key), never found
    // by a walk of every one-shot's entry in the suite index on the category.
    return "SELECT DISTINCT s.product_id FROM sounds s NOT INDEXED WHERE s.id IN (" + decimalList (ids) +
           ") AND s.product_id > 0 AND (" + tonalOneShotWhere (state) + ");";
}

// Replies with a bare array, so a wrong argument, a catalog that is not ready and a failed
// statement look the same to the caller as no match.
juce::var queryPackIdsForSoundIds (SuiteState& state, const juce::var& idsArgument)
{
    juce::Array<juce::var> packs;
    const auto* array = idsArgument.getArray();
    if (array == nullptr)
        return packs;
    const auto ids = positiveIds (*array, maximumPackIdsForSounds);
    // Returns before the lock, so an empty list does not wait for other catalog queries.
    if (ids.empty())
        return packs;

    const auto lock = lockCatalogForWorker (state);
    if (!samplerCatalogReady (state))
        return packs;
    CatalogStatement rows (state.catalogDb, packIdsForSoundIdsSql (state, ids));
    if (!rows)
        return packs;
    // The statement already asks for ids above zero, but reading a 64-bit value as int keeps its
    // lower 32 bits; the test drops a result that this turns to zero or below.
    while (rows.step())
        if (const int id = sqlite3_column_int (rows.get(), 0); id >= 1)
            packs.add (id);
    return packs;
}
} // namespace deze::sampler
