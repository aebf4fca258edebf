/*
 * Turns a search request into a normalised filter, and the filter into conditions in two forms
 * that must agree: SQL text with bound values, and groups of LIKE terms. The reader comes first,
 * because later comparisons rely on its trimming, lower-casing and clamping. The match builder
 * then decides whether full text serves the search, and both condition builders need that same
 * decision, since they leave out the query and category LIKE tests when the match carries them. A
 * separate scorer judges one sound from its peaks, category and title.
 */
#include "ambience/library/ZevirSearchFilters.h"

#include "ambience/library/ZevirCatalog.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <cmath>

namespace deze::ambience
{
namespace
{
juce::String lowerText (const juce::var& value)
{
    return value.toString().trim().toLowerCase();
}

// The seed as the absolute value of its 64-bit integer, modulo 1000000.
int seedFrom (const juce::var& value)
{
    // Doubles take their own path because casting a non-finite or huge one to an integer is
    // undefined. The fraction is cut and the modulo taken first, so -1234567.9 becomes -1234567,
    // then -234567, then 234567.
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);
        return std::isfinite (d) ? static_cast<int> (std::fabs (std::fmod (std::trunc (d), 1000000.0))) : 0;
    }
    // The remainder is taken before the sign is dropped, as the lowest 64-bit value has no
    // positive counterpart.
    const auto remainder = static_cast<juce::int64> (value) % 1000000;
    return static_cast<int> (remainder < 0 ? -remainder : remainder);
}

bool isLoopOrOneShot (const juce::String& value)
{
    return value == "loop" || value == "one-shot";
}
} // namespace

bool isActiveFilterValue (const juce::String& value)
{
    // The comparison is case-sensitive, so "All" would count as active; values from the reader are
    // already lower case.
    return value.isNotEmpty() && value != "all" && value != "any";
}

ZevirSoundFilter readZevirSoundFilter (const juce::var& request)
{
    ZevirSoundFilter f;
    const auto* object = request.getDynamicObject();
    if (object == nullptr)
        return f;

    if (const auto query = firstPresent (object, {"query", "search", "q"}))
        f.query = query->toString().trim();
    if (object->hasProperty ("category"))
        f.category = lowerText (object->getProperty ("category"));

    const auto type = object->hasProperty ("type") ? lowerText (object->getProperty ("type")) : juce::String();
    // Older or simpler requests may put the kind of sound in "category": with category "loop" and
    // no valid type, the type becomes "loop".
    f.type = isLoopOrOneShot (type) ? type : isLoopOrOneShot (f.category) ? f.category : juce::String();

    const auto role = object->hasProperty ("role") ? lowerText (object->getProperty ("role")) : juce::String();
    // The first source that applies wins: a non-empty role, then "zevirCategory" even when it is
    // empty, then the general category. "loop" and "one-shot" are types, not roles, so they leave
    // the default "all" in place.
    if (role.isNotEmpty())
        f.zevirCategory = role;
    else if (object->hasProperty ("zevirCategory"))
        f.zevirCategory = lowerText (object->getProperty ("zevirCategory"));
    else if (!isLoopOrOneShot (f.category))
        f.zevirCategory = f.category;

    if (object->hasProperty ("mood"))
        f.mood = lowerText (object->getProperty ("mood"));

    // An empty "style" counts as absent and lets "genre" decide.
    const auto style = object->hasProperty ("style") ? lowerText (object->getProperty ("style")) : juce::String();
    if (style.isNotEmpty())
        f.style = style;
    else if (object->hasProperty ("genre"))
        f.style = lowerText (object->getProperty ("genre"));

    if (object->hasProperty ("sort"))
        f.sort = lowerText (object->getProperty ("sort"));
    if (object->hasProperty ("soundStyle"))
        f.soundStyle = lowerText (object->getProperty ("soundStyle"));
    // Needs the type resolved above: a one-shot search drops the long-form wish, also when the
    // type came from the category.
    f.longFormOnly = static_cast<bool> (object->getProperty ("longFormOnly")) && f.type != "one-shot";
    if (const auto pack = firstPresent (object, {"packId", "productId"}))
        f.packId = varToInt (*pack);

    f.page = juce::jmax (1, varToInt (object->getProperty ("page")));
    if (object->hasProperty ("limit"))
        f.limit = juce::jlimit (1, 250, varToInt (object->getProperty ("limit")));
    // An explicit offset overrides the page. Otherwise page 3 with a limit of 80 starts at 160, so
    // page and limit must be clamped first; both factors are widened so that a large page number
    // cannot overflow an int.
    f.offset = object->hasProperty ("offset")
                   ? juce::jmax (0, varToInt (object->getProperty ("offset")))
                   : static_cast<juce::int64> (f.page - 1) * static_cast<juce::int64> (f.limit);
    if (object->hasProperty ("seed"))
        f.seed = seedFrom (object->getProperty ("seed"));

    if (const auto* ids = object->getProperty ("ids").getArray())
    {
        // Set even for an empty array or one without a usable id, so that such a list can be told
        // from no list.
        f.hasIdList = true;
        for (const auto& value : *ids)
        {
            // The cap counts accepted ids; entries below 1 are skipped without using up room.
            if (static_cast<int> (f.ids.size()) >= ZevirSoundFilter::maxIds)
                break;
            if (const auto id = varToInt (value); id >= 1)
                f.ids.push_back (id);
        }
    }
    f.skipDomain = static_cast<bool> (object->getProperty ("skipDomain"));
    return f;
}

//==============================================================================
bool longFormScore (const juce::var& sound, bool swellMode, double& score)
{
    // Cleared first so that every rejection below leaves 0.
    score = 0.0;
    const auto category = lowerText (sound.getProperty ("category", {}));
    const auto title = lowerText (sound.getProperty ("title", {}));
    const auto* peaks = sound.getProperty ("peaks", {}).getArray();
    const int n = peaks != nullptr ? peaks->size() : 0;

    // Too few peaks to judge a shape: a loop passes with a flat 20, anything else is rejected.
    // This also covers missing peaks and keeps the mean below from dividing by zero.
    if (n < 16)
    {
        if (category != "loop")
            return false;
        score = 20.0;
        return true;
    }

    // With 100 peaks, the late half starts at index 50 and the tail at index 66.
    const int half = n / 2, lateStart = (2 * n) / 3;
    int active = 0, early = 0, late = 0, tail = 0;
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double v = std::fabs (static_cast<double> (peaks->getReference (j)));
        sum += v;
        if (v >= 0.05)
        {
            ++active;
            ++(j < half ? early : late);
        }
        // The tail has a lower threshold than the active count, so a fading end of 0.04 still
        // counts as sound here.
        if (j >= lateStart && v >= 0.04)
            ++tail;
    }
    const double mean = sum / n;

    // Swell mode asks for less activity and ignores the tail. Its middle test accepts either half
    // as evidence: 11 early and 5 late peaks fail, 12 early and 4 late pass. Normal mode needs 24
    // active peaks, so a shorter list cannot pass it.
    const bool rejected = swellMode ? (active < 16 || (late < 6 && early < 12) || mean < 0.055)
                                    : (active < 24 || late < 9 || tail < 4 || mean < 0.065);
    if (rejected)
        return false;

    // Late peaks count twice, here and within the active ones. With 30 late, 60 active and a mean
    // of 0.2 the sum is 42 + 72 + 5 = 119; a loop reaches 143, and a matching title word 157.
    score = 1.4 * late + 1.2 * active + 25.0 * mean;
    if (category == "loop")
        score += 24.0;
    // Fragments match inside words, so "ambien" covers both ambient and ambience. The bonus is
    // given once, however many words match.
    for (const auto* word :
         {"drone", "pad", "ambien", "soundscape", "bed", "zevir", "rain", "wind", "vinyl", "texture", "loop"})
        if (title.contains (word))
        {
            score += 14.0;
            break;
        }
    return true;
}

//==============================================================================
ZevirMatch zevirMatchFor (const SuiteState& state, const ZevirSoundFilter& filter)
{
    const auto queryPart = filter.query.isNotEmpty() ? sanitiseFtsToken (filter.query) : juce::String();
    const auto categoryPart = state.hasSoundsFts ? zevirCategoryFtsExpression (filter.zevirCategory) : juce::String();

    // The query part is parenthesised so that the AND applies to it as a whole. Without the
    // full-text table the category part is empty and the text may still hold the query, so callers
    // must go by useFts and not by the text.
    ZevirMatch match;
    if (queryPart.isNotEmpty() && categoryPart.isNotEmpty())
        match.text = "(" + queryPart + ") AND " + categoryPart;
    else
        match.text = queryPart.isNotEmpty() ? queryPart : categoryPart;
    match.useFts = state.hasSoundsFts && match.text.isNotEmpty();
    return match;
}

ZevirConditions appendZevirSoundConditions (const ZevirSoundFilter& filter, const SuiteState& state, bool useFts)
{
    ZevirConditions c;
    if (!filter.skipDomain)
        c.conditions.add (zevirSoundFilterSql (state, "s"));
    // Naming a pack or typing a query lifts the exclusion, so a long-form search leaves out
    // interface sounds only while browsing.
    if (filter.longFormOnly && filter.packId < 1 && filter.query.isEmpty())
        c.conditions.add (uiSoundExclusionSql (state, "s"));
    // The check admits just two fixed words, which is why the value can stand in the SQL without a
    // placeholder.
    if (isLoopOrOneShot (filter.type))
        c.conditions.add ("s.category = '" + filter.type + "'");

    if (!useFts)
    {
        if (filter.query.isNotEmpty())
        {
            // The query's own "%" and "_" act as wildcards; the value is bound, never spliced.
            c.conditions.add ("(s.title LIKE ? OR s.product_title LIKE ? OR s.label_name LIKE ? OR s.tags LIKE ?)");
            // One value per "?" above. Texts are added in the order of their placeholders, the
            // query before the style, and a change to the column list must change this count too.
            for (int i = 0; i < 4; ++i)
                c.texts.add ("%" + filter.query + "%");
        }
        if (isActiveFilterValue (filter.zevirCategory))
            c.conditions.add ("(" + zevirCategoryLikeSql (state, filter.zevirCategory) + ")");
    }

    // A mood without a profile gives empty text and adds no condition, so it does not empty the
    // result.
    if (isActiveFilterValue (filter.mood))
        if (const auto mood = moodRoleLikeSql (filter.mood, filter.zevirCategory); mood.isNotEmpty())
            c.conditions.add (mood);

    if (isActiveFilterValue (filter.style))
    {
        if (const auto fixed = fixedStyleLikeSql (state, filter.style); fixed.isNotEmpty())
            c.conditions.add (fixed);
        else
        {
            // The genre column the catalog has: a catalog without `genre_tags` still searches.
            const juce::String genre (state.hasGenreTags ? "s.genre_tags" : "s.tags");
            // Without the genre column, tags are tested twice; that keeps four placeholders in
            // either case.
            c.conditions.add ("(" + genre + " LIKE ? OR s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
            for (int i = 0; i < 4; ++i)
                c.texts.add ("%" + filter.style + "%");
        }
    }

    // The integer placeholder follows the text ones, so binding the texts and then the integers
    // matches the order of the "?"s.
    if (filter.packId >= 1)
    {
        c.conditions.add ("s.product_id = ?");
        c.integers.push_back (filter.packId);
    }
    if (!filter.ids.empty())
    {
        juce::StringArray ids;
        // The ids are ints, so they are written as digits: 3 and 17 give "s.id IN (3,17)".
        for (const auto id : filter.ids)
            ids.add (juce::String (id));
        c.conditions.add ("s.id IN (" + ids.joinIntoString (",") + ")");
    }
    return c;
}

// Mirrors appendZevirSoundConditions test by test; a condition changed in one must change in the
// other, or the two forms would select different sounds. Type, pack and ids are kept as plain
// fields and the rest as groups, whose order does not matter because all must hold.
ZevirDescribedConditions describeZevirSoundConditions (const ZevirSoundFilter& filter, const SuiteState& state,
                                                       bool useFts)
{
    ZevirDescribedConditions d;
    // Returns with `described` still false, which tells the caller to use the SQL form.
    if (filter.skipDomain)
        return d;
    d.described = true;
    const auto append = [&d] (ZevirLikeGroups groups)
    {
        for (auto& group : groups)
            d.groups.push_back (std::move (group));
    };
    // Makes one group with the same pattern for each column, the counterpart of a parenthesised OR
    // list. The pattern is held as a value here, so nothing needs binding.
    const auto anyColumn = [] (std::initializer_list<const char*> columns, const juce::String& pattern)
    {
        ZevirLikeGroup group;
        for (const auto* column : columns)
            group.push_back ({column, pattern});
        return ZevirLikeGroups{group};
    };

    if (filter.longFormOnly && filter.packId < 1 && filter.query.isEmpty())
        append (uiSoundExclusionGroups (state));
    if (isLoopOrOneShot (filter.type))
        d.type = filter.type;
    if (!useFts)
    {
        if (filter.query.isNotEmpty())
            append (anyColumn ({"title", "product_title", "label_name", "tags"}, "%" + filter.query + "%"));
        if (isActiveFilterValue (filter.zevirCategory))
            append (zevirCategoryLikeGroups (state, filter.zevirCategory));
    }
    if (isActiveFilterValue (filter.mood))
        append (moodRoleLikeGroups (filter.mood, filter.zevirCategory));
    if (isActiveFilterValue (filter.style))
    {
        if (auto fixed = fixedStyleLikeGroups (state, filter.style); !fixed.empty())
            append (std::move (fixed));
        else
            append (anyColumn ({state.hasGenreTags ? "genre_tags" : "tags", "tags", "title", "product_title"},
                               "%" + filter.style + "%"));
    }
    // Any pack id below 1 becomes 0, meaning no pack restriction.
    d.packId = filter.packId >= 1 ? filter.packId : 0;
    d.hasIds = filter.hasIdList;
    d.ids = filter.ids;
    return d;
}
} // namespace deze::ambience
