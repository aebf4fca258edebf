/*
 * Fills the four lanes of a loop stack with catalog sounds, drawn in an order that depends on the
 * request's seed. The request is completed from a factory preset, then each lane to be filled
 * tries looser and looser filters until a candidate turns up. Candidates come from an in-memory
 * loop table or from a statement, and both paths have to select and order alike. One context
 * carries excluded ids, pack counts and the key from lane to lane, so the lanes run in order,
 * under the catalog lock. The reply is put together after that lock is released.
 */
#include "loops/library/LoopStackGenerator.h"

#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/catalog/SoundRowJson.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <algorithm>
#include <mutex>

namespace deze::loops
{
namespace
{
// Both candidate paths stop at this number, as the statement's LIMIT and as the heap's size, so a
// lane chooses from an equally long list either way.
constexpr int candidatesPerQuery = 36;

struct NamedPreset
{
    const char* id;
    FactoryPreset preset;
};

// In the order they are tried; fourteen ids in twelve rows of genre and tempo.
const NamedPreset factoryPresets[] = {
    {"house_groove", {"House", 124}},     {"techno_warehouse", {"Techno", 130}}, {"liquid_dnb", {"Drum & Bass", 172}},
    {"dnb_roller", {"Drum & Bass", 172}}, {"neuro_dnb", {"Drum & Bass", 174}},   {"uk_garage", {"Garage", 132}},
    {"boombap_crate", {"Hip Hop", 92}},   {"synthwave", {"Synthwave", 118}},     {"synthwave_84", {"Synthwave", 118}},
    {"lofi_chill", {"Lo-Fi", 84}},        {"ambient_drift", {"Ambient", 90}},    {"afro_perc", {"Afro", 116}},
    {"trap_banger", {"Trap", 140}},       {"dub_breakbeat", {"Breakbeat", 128}},
};

bool isAll (const juce::String& text)
{
    return text.equalsIgnoreCase ("all");
}

// The filters one attempt applies, from the context and the attempt's flags.
struct AttemptFilters
{
    bool genre = false;
    std::optional<TempoWindow> tempo;
    bool key = false;
    juce::String keyText;

    AttemptFilters (const LaneQueryContext& context, int lane, bool useGenre, bool useTempo, bool useKey)
    {
        genre = useGenre && context.genre.isNotEmpty() && !isAll (context.genre);
        if (useTempo)
            tempo = loopStackTempoWindow (context.targetBpm);
        // Only lanes 2 and 3 are held to a key. The cut at the first small "m" also turns "A
        // minor" into "A"; a text that begins with "m" leaves nothing, and the filter then stays
        // off instead of looking for an empty key.
        if (useKey && (lane == 2 || lane == 3) && context.key.isNotEmpty() && !isAll (context.key))
        {
            // "F#m" looks for rows whose key column holds "F#".
            keyText = context.key.upToFirstOccurrenceOf ("m", false, false).trim().replaceCharacter ('\'', ' ');
            key = keyText.isNotEmpty();
        }
    }
};

// The genre as the genre condition matches it: its single quotes read as spaces.
juce::String genreText (const LaneQueryContext& context)
{
    return context.genre.replaceCharacter ('\'', ' ');
}

// Shifts the pseudo-random order by seed and lane, so that one seed orders the lanes differently
// and a repeated seed repeats the order. Seed 1 and lane 2 give 131 + 19946 = 20077. The sum is
// made in 64 bits because a large seed times 131 does not fit an int.
juce::int64 orderTerm (const LaneQueryContext& context, int lane)
{
    return static_cast<juce::int64> (context.seed) * 131 + static_cast<juce::int64> (lane) * 9973;
}

struct Candidate
{
    juce::int64 order;
    int id;
    int productId;

    bool operator<(const Candidate& other) const { return order != other.order ? order < other.order : id < other.id; }
};

// The candidates of an attempt through its statement. The genre and key are bound values.
std::vector<Candidate> candidatesFromStatement (SuiteState& state, const LaneQueryContext& context, int lane,
                                                const AttemptFilters& filters)
{
    // A catalog without the optional tag columns reads them as empty texts.
    const juce::String insTags = state.hasInsTags ? "s.ins_tags" : "''";
    const juce::String genreTags = state.hasGenreTags ? "s.genre_tags" : "''";

    juce::StringArray conditions;
    // Bound in the order of the question marks, so values have to be added in step with their
    // conditions: the three genre patterns first, then the key.
    std::vector<SqlValue> values;
    conditions.add ("s.category = 'loop'");
    conditions.add (laneRoleFilterSql (lane, insTags));
    if (filters.genre)
    {
        conditions.add ("(" + genreTags +
                        " LIKE ? ESCAPE '\\' OR s.tags LIKE ? ESCAPE '\\' OR s.product_title LIKE ? " + "ESCAPE '\\')");
        const auto pattern = containsLikePattern (genreText (context));
        for (int i = 0; i < 3; ++i)
            values.push_back (SqlValue::ofText (pattern));
    }
    // Both bounds belong to the range. They are ints, so they go straight into the text and take
    // no place among the bound values.
    if (filters.tempo)
        conditions.add ("s.bpm BETWEEN " + juce::String (filters.tempo->low) + " AND " +
                        juce::String (filters.tempo->high));
    if (filters.key)
    {
        conditions.add ("s.key = ?");
        values.push_back (SqlValue::ofText (filters.keyText));
    }

    // Rows of equal order come in id order, as the loop table gives them.
    const auto sql = "SELECT " + context.columnList + " FROM sounds s WHERE " + conditions.joinIntoString (" AND ") +
                     " ORDER BY (((s.id * 1103515245 + " + juce::String (orderTerm (context, lane)) +
                     ") & 2147483647) % 1000003) ASC, s.id ASC LIMIT " + juce::String (candidatesPerQuery) + ";";

    std::vector<Candidate> candidates;
    CatalogStatement select (state.catalogDb, sql);
    if (!select)
        return candidates;
    select.bind (values);
    // The rows arrive sorted, so the order field stays 0 and is not compared on this path. Columns
    // 0 and 6 of the select list are read as the sound id and the product id.
    while (select.step())
        candidates.push_back ({0, sqlite3_column_int (select.get(), 0), sqlite3_column_int (select.get(), 6)});
    return candidates;
}

// The same candidates from the connection's loop table.
std::vector<Candidate> candidatesFromTable (LaneQueryContext& context, int lane, const AttemptFilters& filters)
{
    const auto& table = *context.table;
    std::vector<Candidate> best;

    int key = LoopCandidateTable::noText;
    if (filters.key)
    {
        key = table.findKey (filters.keyText);
        if (key == LoopCandidateTable::noText)
            return best;
    }
    LoopCandidateTable::GenreMatcher* genre = nullptr;
    if (filters.genre)
    {
        // The matcher stays in the context for later attempts and lanes. It is built from the
        // genre of its first use, so the context's genre must not change after that.
        if (context.genreMatcher == nullptr)
            context.genreMatcher = std::make_unique<LoopCandidateTable::GenreMatcher> (table, genreText (context));
        genre = context.genreMatcher.get();
    }
    const double low = filters.tempo ? filters.tempo->low : 0.0;
    const double high = filters.tempo ? filters.tempo->high : 0.0;
    const auto term = orderTerm (context, lane);

    best.reserve (candidatesPerQuery + 1);
    for (const auto index : table.lanes[static_cast<size_t> (lane)])
    {
        const auto& row = table.rows[index];
        if (filters.tempo && !(row.bpmIsNumber && row.bpm >= low && row.bpm <= high))
            continue;
        if (filters.key && row.key != key)
            continue;
        if (genre != nullptr && !genre->matches (row.genreTexts[0]) && !genre->matches (row.genreTexts[1]) &&
            !genre->matches (row.genreTexts[2]))
            continue;

        // This is the ORDER BY formula of the statement and has to change together with it. The id
        // is widened first because the product would overflow an int. Id 1 with seed 1 in lane 0
        // gives 1103515376, which the mask leaves as it is, and the remainder is 512067.
        const Candidate candidate{((static_cast<juce::int64> (row.id) * 1103515245 + term) & 2147483647) % 1000003,
                                  row.id, row.productId};
        // A max-heap of the best candidates so far. Its front is the worst one kept, so a full
        // heap turns a row away after one comparison and the whole lane never has to be sorted.
        if (best.size() < static_cast<size_t> (candidatesPerQuery))
        {
            best.push_back (candidate);
            std::push_heap (best.begin(), best.end());
        }
        else if (candidate < best.front())
        {
            std::pop_heap (best.begin(), best.end());
            best.back() = candidate;
            std::push_heap (best.begin(), best.end());
        }
    }
    std::sort_heap (best.begin(), best.end());
    return best;
}

const char* const notReady = "Catalog database not ready";
} // namespace

//==============================================================================
LoopStackRequest readLoopStackRequest (const juce::var& request)
{
    const auto* o = request.getDynamicObject();
    LoopStackRequest r;

    // Lower case matters because the preset lookup compares exactly. An absent field keeps its
    // default, so an empty request still names "house_groove".
    if (const auto preset = firstPresent (o, {"preset"}))
        r.preset = preset->toString().trim().toLowerCase();
    if (const auto genre = firstPresent (o, {"genre"}))
        r.genre = genre->toString().trim();
    if (const auto bpm = firstPresent (o, {"targetBpm"}))
        r.targetBpm = varToInt (*bpm);
    if (const auto key = firstPresent (o, {"key"}))
        r.key = key->toString().trim();
    if (const auto slot = firstPresent (o, {"targetSlot"}))
        r.targetSlot = varToInt (*slot);
    if (const auto seed = firstPresent (o, {"seed"}))
        r.seed = varToInt (*seed);

    if (const auto exclude = firstPresent (o, {"excludeIds"}); exclude.has_value() && exclude->isArray())
        for (const auto& id : *exclude->getArray())
            r.excludeIds.push_back (varToInt (id));

    if (const auto locked = firstPresent (o, {"lockedSlots"}); locked.has_value() && locked->isArray())
    {
        const auto& slots = *locked->getArray();
        for (int i = 0; i < 4 && i < slots.size(); ++i)
            r.lockedSlots[static_cast<size_t> (i)] = static_cast<bool> (slots.getReference (i));
    }
    return r;
}

std::optional<FactoryPreset> findFactoryPreset (const juce::String& preset)
{
    for (const auto& row : factoryPresets)
        if (preset == row.id || preset == "factory:" + juce::String (row.id))
            return row.preset;
    return std::nullopt;
}

std::optional<TempoWindow> loopStackTempoWindow (int targetBpm)
{
    if (targetBpm <= 30)
        return std::nullopt;
    // Worked in 64 bits so that adding 18 to a centre near the upper limit of int cannot overflow.
    // A centre of 124 gives 106 to 142, 60 gives 50 to 78, and 31 gives 50 to 50.
    const auto clampBpm = [] (juce::int64 bpm) { return static_cast<int> (juce::jlimit<juce::int64> (50, 220, bpm)); };
    return TempoWindow{clampBpm (static_cast<juce::int64> (targetBpm) - 18),
                       clampBpm (static_cast<juce::int64> (targetBpm) + 18)};
}

// Works in two steps: of the candidates only id and pack are kept, and the full row is read for
// the chosen one alone. Its id, pack and key enter the context after that read, so a failed read
// uses up neither the sound nor its pack and the caller can go on to its next attempt.
std::optional<SoundRowText> queryLaneCandidate (SuiteState& state, LaneQueryContext& context, int lane, bool useGenre,
                                                bool useTempo, bool useKey)
{
    const AttemptFilters filters (context, lane, useGenre, useTempo, useKey);
    const auto candidates = context.table != nullptr ? candidatesFromTable (context, lane, filters)
                                                     : candidatesFromStatement (state, context, lane, filters);

    // Pack diversity is a preference: the first candidate left stands in when every one of
    // them comes from a pack an earlier lane took.
    const Candidate* fallback = nullptr;
    const Candidate* taken = nullptr;
    for (const auto& candidate : candidates)
    {
        if (context.excludedSoundIds.count (candidate.id) > 0)
            continue;
        if (fallback == nullptr)
            fallback = &candidate;
        // A product id below 1 is not counted as a pack, here or below, so such a sound never
        // passes for a repeat. Looking up a new pack adds a zero count, which changes no later
        // choice.
        if (candidate.productId < 1 || context.packUseCounts[candidate.productId] == 0)
        {
            taken = &candidate;
            break;
        }
    }
    if (taken == nullptr)
        taken = fallback;
    if (taken == nullptr)
        return std::nullopt;

    CatalogStatement select (state.catalogDb, "SELECT " + context.columnList +
                                                  " FROM sounds s WHERE s.id = " + juce::String (taken->id) + ";");
    if (!select || !select.step())
        return std::nullopt;
    SoundRowText row;
    writeSoundRow (state, select.get(), context.rowContext, row);
    const auto rootKey = catalogColumnText (select.get(), 4);

    context.excludedSoundIds.insert (row.id);
    if (row.productId > 0)
        ++context.packUseCounts[row.productId];
    // The music lane follows the key of the bass lane when the request named none.
    if (context.key.isEmpty() && (lane == 2 || lane == 3) && rootKey.isNotEmpty())
        context.key = rootKey;
    return row;
}

juce::var generateLoopStackLanes (SuiteState& state, const juce::var& requestValue, LaneCandidateSource source)
{
    LaneQueryContext context;
    context.rowContext = SoundRowContext::forQuery (state, querySamplesFolder (state));
    // Durations that would need a file read stay pending, so that no WAV header is opened while
    // the catalog lock is held.
    context.rowContext.readDurationsNow = false;

    LoopStackRequest request;
    std::array<bool, 4> skipped{};
    std::array<std::optional<SoundRowText>, 4> lanes;

    // The lanes read the connection's candidate table: while the catalog warm-up still
    // builds it, wait for it here, off the catalog lock.
    if (source == LaneCandidateSource::loopTable)
        state.waitForCatalogWarmup (catalogWarmupWaitMs);
    {
        // The lock lasts to the end of this block and covers all the lanes, so reads of the
        // catalog connection and of the loop table belong inside it.
        const auto lock = lockCatalogForWorker (state);
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();
        if (state.catalogDb == nullptr)
            return makeObject ({{"success", false}, {"error", notReady}});

        request = readLoopStackRequest (requestValue);
        if (request.seed < 1)
            request.seed = juce::Random::getSystemRandom().nextInt (899999) + 1;

        // A genre of the request wins over the preset's genre and tempo.
        if (request.genre.isEmpty() || isAll (request.genre))
        {
            // The preset's tempo fills in only when the request has none. With genre "Techno" and
            // no tempo the preset is passed over, the tempo stays 0 and no tempo window applies.
            if (const auto preset = findFactoryPreset (request.preset))
            {
                request.genre = preset->genre;
                if (request.targetBpm < 1)
                    request.targetBpm = preset->bpm;
            }
        }

        context.genre = request.genre;
        context.targetBpm = request.targetBpm;
        context.key = request.key;
        context.seed = request.seed;
        context.columnList = soundSelectColumns (state);
        context.excludedSoundIds.insert (request.excludeIds.begin(), request.excludeIds.end());

        for (int lane = 0; lane < 4; ++lane)
        {
            const auto i = static_cast<size_t> (lane);
            // A target slot passes over the other lanes, so 2 leaves only lane 2 to fill. A
            // skipped lane adds nothing to the pack counts or the key.
            skipped[i] = (request.targetSlot >= 0 && request.targetSlot != lane) || request.lockedSlots[i];
            if (skipped[i])
                continue;

            if (context.table == nullptr && source == LaneCandidateSource::loopTable)
                context.table = loopCandidateTable (state);

            // From strict to loose: the key goes first, then the tempo, then the genre is given up
            // with the tempo back, and at last only category and lane role remain. A candidate
            // from a pack already used still ends the search, so a closer match counts for more
            // than a fresh pack.
            static constexpr bool attempts[][3] = {
                {true, true, true},   {true, true, false},   {true, false, false},
                {false, true, false}, {false, false, false},
            };
            for (const auto& attempt : attempts)
                if ((lanes[i] = queryLaneCandidate (state, context, lane, attempt[0], attempt[1], attempt[2])))
                    break;
        }
    }

    // WAV headers of local sounds without a cached duration are read with the catalog free.
    std::string text = "[";
    // Writes four entries whatever was found, so that an entry's place in the array is its lane: a
    // locked marker, a sound or null.
    for (size_t i = 0; i < 4; ++i)
    {
        if (i > 0)
            text += ", ";
        const auto index = std::to_string (i);
        if (skipped[i])
            text += "{\"trackIndex\": " + index + ", \"locked\": true}";
        else if (auto& row = lanes[i])
        {
            if (row->durationPending)
                resolvePendingDuration (state, *row);
            row->snake =
                ", \"trackIndex\": " + index + ", \"role\": \"" + laneRoles()[i].name + "\", \"locked\": false";
            appendSoundJson (text, *row);
        }
        else
            text += "null";
    }
    text += "]";

    return makeObject ({
        {"success", true},
        {"preset", request.preset},
        {"genre", request.genre},
        {"targetBpm", request.targetBpm},
        {"lanes", juce::var (new JsonText (std::move (text)))},
    });
}
} // namespace deze::loops
