#pragma once

// "Deze Zevir": the filters of an ambience sound search. The request object read into a
// filter record, and the SQL conditions and full-text expressions the filters add. Every
// builder is a pure text function of its arguments and of the open catalog's schema flags;
// none touches the database. Category, mood, style and sound-style values only choose among
// fixed fragments; the free-text query and a free style word travel as bound parameters.

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** The filter of one sound search, read from the page's request by `readZevirSoundFilter`. */
struct ZevirSoundFilter
{
    juce::String query;                 // trimmed, case kept
    juce::String category = "all";      // trimmed, lower case
    juce::String type;                  // "loop", "one-shot" or empty
    juce::String zevirCategory = "all"; // the role the search narrows to
    juce::String mood = "all";
    juce::String style = "all";
    juce::String sort = "popular";
    juce::String soundStyle;
    bool longFormOnly = false;
    int packId = 0;
    int page = 1;           // 1 or more
    int limit = 80;         // 1..250
    juce::int64 offset = 0; // 0 or more
    int seed = 48271;       // 0..999999
    bool hasIdList = false; // "ids" was an array
    std::vector<int> ids;   // its ids of 1 or more, at most 4096
    bool skipDomain = false;

    static constexpr int maxIds = 4096;
};

/** One term of a condition over the `sounds` table: "column LIKE 'pattern'" (SQLite's LIKE:
    "%" and "_" wildcards, ASCII letter case ignored), "NOT LIKE" when `negated`, with "\" as
    the ESCAPE character when `escaped`; or "category = 'loop'" when `loopCategory`. A term on
    a NULL value is never true.
*/
struct ZevirLikeTerm
{
    juce::String column; // a column of `sounds`, without a table alias
    juce::String pattern;
    bool negated = false, escaped = false, loopCategory = false;
};

/** A condition as groups that all hold, each holding when one of its terms is true. */
using ZevirLikeGroup = std::vector<ZevirLikeTerm>;
using ZevirLikeGroups = std::vector<ZevirLikeGroup>;

/** The SQL text of `groups` over the table named by `alias` (a fixed alias of the caller):
    the groups joined with " AND ", a group of several terms in parentheses with " OR ", the
    patterns written in as literals (only fixed words go this way). Empty for no group. Pure.
*/
juce::String zevirLikeGroupsSql (const ZevirLikeGroups& groups, const juce::String& alias);

/** Whether a category, mood or style value narrows the search: not empty, "all" or "any". */
bool isActiveFilterValue (const juce::String& value);

/** Reads a request (a JSON object; anything else has no keys) into a filter: every key is
    optional, values are normalised and clamped, nothing is refused. Pure.
*/
ZevirSoundFilter readZevirSoundFilter (const juce::var& request);

/** The FTS5 expression of an ambience category over the title (and product title), or the
    empty text for "all", "any", an empty or an unknown value. Pure.
*/
juce::String zevirCategoryFtsExpression (const juce::String& category);

/** The LIKE condition of an ambience category (title, product title and tag-column words,
    then its title exclusions), "1=1" for a value it does not know. Reads `hasInsTags`.
*/
juce::String zevirCategoryLikeSql (const SuiteState& state, const juce::String& category);
ZevirLikeGroups zevirCategoryLikeGroups (const SuiteState& state, const juce::String& category); // none: "1=1"

/** The LIKE list over title and product title of a mood profile for a role, or the empty
    text for a mood outside the profiles. Pure.
*/
juce::String moodRoleLikeSql (const juce::String& mood, const juce::String& role);
ZevirLikeGroups moodRoleLikeGroups (const juce::String& mood, const juce::String& role);

/** The condition that leaves out interface and other unsuitable sounds for the table named
    by `alias` (a fixed alias of the caller): 50 title, 9 product-title and, with `ins_tags`,
    8 tag patterns. A "_" in a pattern matches only itself. Reads `hasInsTags`.
*/
juce::String uiSoundExclusionSql (const SuiteState& state, const juce::String& alias);
ZevirLikeGroups uiSoundExclusionGroups (const SuiteState& state);

/** The fixed condition of the styles "dark", "lofi" and "organic" (empty for other values),
    naming the genre column the open catalog has. Reads `hasGenreTags`.
*/
juce::String fixedStyleLikeSql (const SuiteState& state, const juce::String& style);
ZevirLikeGroups fixedStyleLikeGroups (const SuiteState& state, const juce::String& style);

/** The soundscape generator's LIKE condition of a sound style, falling back to the role;
    empty for "foley_oneshots". Reads `hasInsTags` and `hasGenreTags`.
*/
juce::String soundStyleLikeSql (const SuiteState& state, const juce::String& soundStyle, const juce::String& role);
ZevirLikeGroups soundStyleLikeGroups (const SuiteState& state, const juce::String& soundStyle,
                                      const juce::String& role);

/** The soundscape generator's FTS5 expression of a sound style (or of the role as a
    fallback) with its exclusions; empty for "foley_oneshots" and for an unknown style with
    an unknown role. Pure.
*/
juce::String soundStyleFtsExpression (const juce::String& soundStyle, const juce::String& role);

/** Every distinct FTS5 expression that `zevirCategoryFtsExpression` and
    `soundStyleFtsExpression` can return (the fixed ones a warm-up can answer ahead). Pure.
*/
std::vector<juce::String> zevirFixedFtsExpressions();

/** Judges whether a sound object plays as a long, evolving bed from its "category", "title"
    and "peaks"; `score` is set (0 when rejected). Swell mode suits material that builds up
    late. Pure.
*/
bool longFormScore (const juce::var& sound, bool swellMode, double& score);

/** The MATCH text of a search (query words, the category's expression, or both) and
    whether the full-text table serves it. Reads `hasSoundsFts`.
*/
struct ZevirMatch
{
    juce::String text;
    bool useFts = false;
};
ZevirMatch zevirMatchFor (const SuiteState& state, const ZevirSoundFilter& filter);

/** The conditions of a search in order, with the text and integer values of their "?"s. */
struct ZevirConditions
{
    juce::StringArray conditions;
    juce::StringArray texts;
    std::vector<juce::int64> integers;
};

/** The conditions a filter adds over the alias `s`, in the order their placeholders take:
    the ambience domain, the long-form exclusion, the type, the LIKE query and category when
    no full-text match runs, the mood, the style, the pack and the id list. Reads the schema
    flags: the caller holds `catalogMutex`.
*/
ZevirConditions appendZevirSoundConditions (const ZevirSoundFilter& filter, const SuiteState& state, bool useFts);

/** The same conditions as the ambience filter table tests them (the domain is the table's
    own): `described` is false when a condition is one the table does not hold (the domain
    skipped). An id list is held as the only sounds that may answer.
*/
struct ZevirDescribedConditions
{
    bool described = false;
    juce::String type; // "loop", "one-shot" or empty
    int packId = 0;    // 1 or more: that pack only
    ZevirLikeGroups groups;
    bool hasIds = false;
    std::vector<int> ids;
};
ZevirDescribedConditions describeZevirSoundConditions (const ZevirSoundFilter& filter, const SuiteState& state,
                                                       bool useFts);
} // namespace deze::ambience
