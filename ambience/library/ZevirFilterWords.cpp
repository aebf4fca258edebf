// The word lists of the ambience search filters: categories, mood profiles, generator sound
// styles and the interface-sound exclusion, and the SQL and FTS5 texts made from them.

#include "ambience/library/ZevirSearchFilters.h"

#include "suite/state/SuiteState.h"

#include <algorithm>
#include <initializer_list>

namespace deze::ambience
{
namespace
{
using Words = std::initializer_list<const char*>;

// Filter values reach the tables through this step. The look-ups compare exactly and the tables
// hold lower-case names, so " Drones " has to become "drones" before it can match a row. A new
// name added to a table must be lower case too.
juce::String normalised (const juce::String& value)
{
    return value.trim().toLowerCase();
}

// Compares exactly, one name after another. An empty list matches nothing, and no list here holds
// an empty name, so an empty value falls through to the caller's no-match result.
bool isOneOf (const juce::String& value, Words names)
{
    for (const auto* name : names)
        if (value == name)
            return true;
    return false;
}

// A word followed by "*" (a prefix term); a word holding a blank or "-" is written as a
// quoted phrase so that FTS5 reads it as one term.
juce::String ftsTerm (const char* word)
{
    const juce::String w (word);
    // An FTS5 bareword cannot hold a blank or a hyphen, so "sci-fi" becomes "sci-fi"* in quotes
    // while "drone" becomes plain drone*. The star stays outside the quotes: inside them it would
    // be text to tokenize and no longer mark a prefix. A word itself must hold no double quote.
    if (w.containsAnyOf (" -"))
        return "\"" + w + "\"*";
    return w + "*";
}

// Callers put the result in parentheses, so one column filter or NOT covers the whole list. The
// list must not be empty, because FTS5 rejects "()" as a syntax error.
juce::String ftsTerms (Words words)
{
    juce::StringArray terms;
    for (const auto* word : words)
        terms.add (ftsTerm (word));
    return terms.joinIntoString (" OR ");
}

// "column LIKE '%word%'" terms of one column, appended to `terms`.
void addLikeTerms (ZevirLikeGroup& terms, const char* column, Words words)
{
    // An empty list adds nothing, which is how a table row leaves a column out. The words go in
    // without escaping, so a "_" here would match any character; words that need a literal one go
    // through addExclusionTerms.
    for (const auto* word : words)
        terms.push_back ({column, "%" + juce::String (word) + "%"});
}

// Falls back to the plain tags so that the condition never names `ins_tags` while the state's flag
// for it is off. The row's words stay the same and are merely tested against the other column.
const char* tagColumn (const SuiteState& state)
{
    return state.hasInsTags ? "ins_tags" : "tags";
}

// The same fallback for genres. When it applies, genre words and tag words may test the same
// column, so a condition can hold the same term twice; inside an OR group that changes no result.
const char* genreColumn (const SuiteState& state)
{
    return state.hasGenreTags ? "genre_tags" : "tags";
}

//==============================================================================
struct FtsCategory
{
    // `values` are the filter names that select the row, all giving the same expression, and must
    // not be empty since zevirFixedFtsExpressions reads the first one. `included` is looked for in
    // title and product title, `excluded` in the title alone.
    Words values, included, excluded;
};

// The first row whose `values` hold the category wins, so a name belongs in one row only. The
// words are prefixes: "wave" also finds "waves", but not "shockwave" as one token, which a LIKE
// pattern would find.
const FtsCategory ftsCategories[] = {
    {{"drone", "drones", "sub", "bed", "pad", "pads"},
     {"drone", "pad", "bed", "sub", "soundscape", "bowed", "ambient", "zevir"},
     {"kick", "snare", "hat", "clap", "drum", "tambourine", "shaker"}},
    {{"nature", "field", "weather"},
     {"rain", "wind", "water", "ocean", "wave", "forest", "bird", "fire", "storm", "thunder", "weather", "field",
      "nature", "stream", "river"},
     {"kick", "snare", "hat", "clap"}},
    {{"foley", "organic", "scatter"},
     {"foley", "footstep", "wood", "metal", "glass", "paper", "cloth", "click", "crunch", "drop", "organic", "chime",
      "scrape", "rattle", "coin", "door"},
     {"kick", "snare", "hat", "clap"}},
    {{"textures", "texture", "noise"},
     {"texture", "vinyl", "crackle", "tape", "hiss", "static", "hum", "room", "air", "noise", "granular", "glitch",
      "dust", "grit"},
     {"kick", "snare", "hat", "clap"}},
    {{"riser", "risers", "impact", "impacts", "transition", "cinematic"},
     {"riser", "impact", "sweep", "whoosh", "swoosh", "braam", "boom", "swell", "hit", "uplift", "downlift", "reverse",
      "transition", "trailer"},
     {"kick", "snare", "hat", "clap"}},
    {{"scifi", "sci-fi", "dark", "horror"},
     {"cyber", "horror", "dark", "eerie", "tension", "alien", "space", "cosmic", "industrial", "scifi", "sci-fi",
      "laser", "zap", "monster"},
     {"kick", "snare", "hat", "clap"}},
};

// The LIKE counterpart of FtsCategory, with words per column. `title`, `productTitle` and
// `tagColumn` are alternatives of which one is enough, whereas each word of `exclusions` is a
// condition of its own on the title.
struct LikeCategory
{
    Words values, title, productTitle, tagColumn, exclusions;
};

// These lists are kept apart from ftsCategories and differ from them in places: "sci" here stands
// where the other table has "scifi" and "sci-fi", since a substring test finds both. A word
// changed in one table does not change the other.
const LikeCategory likeCategories[] = {
    {{"drone", "drones", "sub", "bed", "pad", "pads"},
     {"drone", "pad", "bed", "sub", "soundscape", "bowed", "zevir", "ambien"},
     {},
     {"drone", "pad"},
     {"kick", "snare", "hat", "riser", "click"}},
    {{"nature", "field", "weather"},
     {"rain", "wind", "water", "ocean", "forest", "bird", "fire", "thunder", "storm", "room", "field", "city", "air",
      "nature"},
     {"field", "nature"},
     {"nature"},
     {"kick", "snare"}},
    {{"textures", "texture", "noise"},
     {"texture", "vinyl", "crackle", "tape", "hiss", "static", "hum", "noise", "granular", "glitch", "dust"},
     {},
     {"noise"},
     {"kick", "snare"}},
    {{"foley", "organic", "scatter"},
     {"foley", "footstep", "glass", "metal", "wood", "drop", "click", "crunch", "paper", "cloth", "organic", "texture",
      "scrape", "rattle", "chime", "glitch"},
     {"foley"},
     {"foley"},
     {"kick", "snare"}},
    {{"riser", "risers", "impact", "impacts", "transition", "cinematic"},
     {"riser", "impact", "sweep", "whoosh", "braam", "downlift", "uplift", "swell", "boom", "reverse", "rev",
      "transition", "hit", "cinematic"},
     {},
     {"riser", "impact"},
     {"kick", "hat"}},
    {{"scifi", "sci-fi", "dark", "horror"},
     {"cyber", "horror", "dark", "eerie", "tension", "alien", "space", "sci", "industrial"},
     {"horror", "sci"},
     {},
     {"kick", "hat"}},
};

//==============================================================================
struct MoodCell
{
    // Both lists feed a single OR group, so a product title word widens the match and does not
    // narrow it. An empty `productTitle` leaves the title words alone.
    Words title, productTitle;
};

// One mood, with a cell of words for each role. `names` holds the long and the short name of the
// mood; either selects the profile.
struct MoodProfile
{
    Words names;
    // `other` answers for a role that is none of the four before it, an empty role included, so a
    // known mood always yields a condition.
    MoodCell drone, nature, foley, riser, other;
};

const MoodProfile moodProfiles[] = {
    {{"aetherium_horizon", "aetherium"},
     {{"pad", "drone", "warm", "ethereal", "ambient", "zevir"}, {}},
     {{"shimmer", "air", "wind", "celestial", "crystal", "ethereal", "pad"}, {}},
     {{"chime", "glass", "water", "wood", "organic", "foley", "drop"}, {}},
     {{"swell", "riser", "sub", "cinematic", "sweep", "whoosh"}, {}},
     {{"ethereal", "ambient", "pad", "shimmer", "drone", "cinematic"}, {}}},
    {{"cyberpunk_rain", "cyberpunk"},
     {{"cyber", "sci", "synth", "dark", "drone", "neon"}, {}},
     {{"rain", "city", "storm", "thunder", "noise"}, {}},
     {{"metal", "glitch", "electric", "drop", "foley"}, {}},
     {{"riser", "cyber", "sci", "whoosh", "sweep"}, {}},
     {{"cyber", "sci", "rain", "dark"}, {"cyber", "sci"}}},
    {{"horror_tension", "horror"},
     {{"horror", "dark", "tension", "bowed", "eerie", "drone"}, {}},
     {{"wind", "howl", "room", "whisper", "air"}, {}},
     {{"creak", "metal", "scrape", "glass", "bone", "foley"}, {}},
     {{"impact", "scream", "riser", "boom", "hit"}, {}},
     {{"horror", "dark", "tension", "eerie"}, {"horror", "dark"}}},
    {{"deep_space", "space"},
     {{"space", "cosmic", "drone", "pad", "sub", "ethereal"}, {}},
     {{"air", "wind", "static", "noise", "radio"}, {}},
     {{"shimmer", "crystal", "glitch", "chime", "texture"}, {}},
     {{"swell", "sweep", "whoosh", "riser"}, {}},
     {{"space", "cosmic", "sci", "ethereal"}, {"space", "ambient"}}},
    {{"lofi_vinyl", "lofi"},
     {{"warm", "lofi", "lo-fi", "pad", "ambien", "chords"}, {}},
     {{"vinyl", "crackle", "tape", "rain", "hiss", "dust"}, {}},
     {{"foley", "paper", "wood", "click", "crunch", "organic"}, {}},
     {{"reverse", "swell", "sweep", "tape"}, {}},
     {{"vinyl", "tape", "lofi", "lo-fi"}, {"lofi", "lo-fi"}}},
    {{"organic_forest", "forest"},
     {{"organic", "warm", "ambien", "pad", "drone"}, {}},
     {{"forest", "bird", "water", "stream", "wind", "leaves", "nature"}, {}},
     {{"wood", "drop", "footstep", "leaves", "chime", "organic"}, {}},
     {{"swell", "wind", "sweep", "whoosh"}, {}},
     {{"forest", "nature", "organic", "water", "bird"}, {}}},
    {{"trailer_braam", "trailer"},
     {{"braam", "sub", "cinematic", "drone", "low"}, {}},
     {{"rumble", "thunder", "fire", "wind", "storm"}, {}},
     {{"metal", "impact", "debris", "glass", "foley"}, {}},
     {{"braam", "impact", "riser", "boom", "downlift"}, {}},
     {{"cinematic", "braam", "trailer", "impact"}, {"cinematic"}}},
    {{"arctic_wind_glass", "arctic"},
     {{"ice", "cold", "glass", "crystal", "shimmer", "pad", "drone"}, {}},
     {{"wind", "blizzard", "snow", "storm", "air", "howl"}, {}},
     {{"glass", "ice", "chime", "crystal", "bell", "crack"}, {}},
     {{"wind", "swell", "sweep", "whoosh", "shimmer"}, {}},
     {{"wind", "ice", "glass", "crystal", "cold"}, {}}},
    {{"subterranean_cavern", "cavern"},
     {{"cave", "cavern", "deep", "sub", "rumble", "dark", "drone"}, {}},
     {{"water", "drip", "cave", "underground", "rumble", "stream"}, {}},
     {{"drop", "stone", "rock", "water", "echo", "foley"}, {}},
     {{"boom", "rumble", "swell", "impact", "deep"}, {}},
     {{"cave", "deep", "rumble", "water", "dark"}, {}}},
    {{"cathedral_shimmer_drone", "cathedral"},
     {{"choir", "organ", "pad", "shimmer", "ethereal", "drone", "ambien"}, {}},
     {{"air", "room", "hall", "wind", "zevir", "ambien"}, {}},
     {{"chime", "bell", "glass", "shimmer", "texture", "harmonic"}, {}},
     {{"swell", "pad", "shimmer", "sweep", "ethereal"}, {}},
     {{"pad", "shimmer", "ethereal", "choir", "drone"}, {}}},
    {{"industrial_foundry", "industrial"},
     {{"industrial", "metal", "machine", "hum", "engine", "drone", "dark"}, {}},
     {{"factory", "steam", "hum", "noise", "static", "fire"}, {}},
     {{"metal", "scrape", "clank", "chain", "gear", "industrial"}, {}},
     {{"metal", "impact", "industrial", "riser", "braam"}, {}},
     {{"industrial", "metal", "machine", "mechanical"}, {"industrial"}}},
    {{"coastal_night_tide", "coastal"},
     {{"warm", "pad", "ambien", "night", "calm", "drone"}, {}},
     {{"ocean", "sea", "wave", "beach", "water", "wind", "night"}, {}},
     {{"water", "wood", "drop", "sand", "chime", "organic"}, {}},
     {{"wave", "swell", "wind", "sweep", "whoosh"}, {}},
     {{"ocean", "wave", "sea", "water", "night"}, {}}},
    {{"scifi_warp_core", "warp_core"},
     {{"sci", "space", "engine", "reactor", "synth", "drone", "hum"}, {}},
     {{"static", "radio", "hum", "air", "noise", "electric"}, {}},
     {{"glitch", "electric", "sci", "cyber", "laser", "texture"}, {}},
     {{"riser", "whoosh", "sweep", "sci", "swell"}, {}},
     {{"sci", "space", "cyber", "futur"}, {"sci"}}},
};

//==============================================================================
// Interface and unsuitable sounds: title, product title and instrument-tag words.
const Words exclusionTitleWords = {
    "click",  "beep",   "button",      "menu",      "uialert",   "ui_",    "ui ",       "notify",   "alert",  "popup",
    "switch", "stab",   "single shot", "one shot",  "oneshot",   "1shot",  "punch",     "slap",     "kick",   "snare",
    "clap",   "hat",    "rim",         "coin",      "blip",      "zap",    "laser",     "footstep", "door",   "gun",
    "rifle",  "pistol", "weap",        "gore",      "bullet",    "reload", "explosion", "dialogue", "spoken", "phrase",
    "voice",  "vocal",  "henchman",    "announcer", "countdown", "laugh",  "cough",     "grunt",    "_hit",   " hit"};
const Words exclusionProductWords = {"interface", "button",   "weap",   "gun",  "gore",
                                     "voice",     "dialogue", "comedy", "fight"};
// Tested against `ins_tags` alone: uiSoundExclusionGroups drops these words when that column is
// unavailable and does not turn to `tags`, unlike the tag words that go through tagColumn.
const Words exclusionInsTagWords = {"button", "weapons", "shooting", "gun", "fight", "spoken", "phrases", "voice"};

// "alias.column NOT LIKE '%word%'", each a group of its own; a "_" of the word is escaped, so
// that it matches only itself ("ui_" must not leave out "Quiet Field", nor "_hit" "White Noise").
void addExclusionTerms (ZevirLikeGroups& groups, const char* column, Words words)
{
    // One group per word, because groups are joined with AND: a sound has to avoid all of the
    // words. In a single group the terms would be joined with OR, and a title holding "click"
    // would still pass by not holding "beep".
    for (const auto* word : words)
    {
        const juce::String w (word);
        ZevirLikeTerm term{column, "%" + w.replace ("_", "\\_") + "%"};
        term.negated = true;
        // Ties the pattern to its ESCAPE clause. "ui_" becomes %ui\_% and needs the flag, without
        // which SQLite would take the backslash as an ordinary character; "click" becomes %click%
        // and needs none.
        term.escaped = w.containsChar ('_');
        groups.push_back ({term});
    }
}

//==============================================================================
struct SoundStyleLike
{
    // The key a normalised sound style or role is compared with. The four word lists are merged
    // into one OR group by soundStyleLike, so a hit in any of the columns is enough.
    const char* name;
    Words title, productTitle, tagWords, genreWords;
};

const SoundStyleLike soundStyles[] = {
    {"drones_pads",
     {"drone", "pad", "bed", "soundscape", "bowed", "chord", "ambient", "zevir", "ethereal", "warm"},
     {},
     {"drone", "pad"},
     {}},
    {"nature_field",
     {"rain", "wind", "water", "ocean", "forest", "storm", "thunder", "stream", "river", "field", "nature", "weather",
      "fire", "waves"},
     {"field", "nature"},
     {"nature"},
     {}},
    {"textures_lofi",
     {"vinyl", "crackle", "tape", "hiss", "static", "hum", "room", "air", "noise", "texture", "granular", "dust",
      "lofi", "lo-fi"},
     {},
     {"noise"},
     {}},
    {"dark_scifi",
     {"dark", "horror", "eerie", "tension", "space", "cosmic", "cyber", "alien", "industrial", "sci", "dystop", "abyss",
      "void"},
     {},
     {},
     {"dark", "horror"}},
    {"swells_cinematic",
     {"swell", "sweep", "riser", "braam", "reverse", "uplift", "downlift", "whoosh", "transition", "cinematic",
      "trailer"},
     {},
     {"riser"},
     {}},
};

// Consulted when the sound style matches no row of soundStyles, so a role never narrows a style
// that was recognised.
const SoundStyleLike roleStyles[] = {
    {"drone", {"drone", "pad", "bed", "soundscape", "bowed", "ambient", "zevir"}, {}, {"drone", "pad"}, {}},
    {"nature", {"rain", "wind", "water", "ocean", "forest", "storm", "field", "nature", "waves"}, {}, {}, {}},
    {"foley",
     {"texture", "vinyl", "crackle", "tape", "hiss", "static", "room", "granular", "organic", "ambient", "noise",
      "zevir"},
     {},
     {},
     {}},
    {"riser", {"swell", "sweep", "riser", "braam", "reverse", "uplift", "downlift", "whoosh", "ambient"}, {}, {}, {}},
};

// The full-text form of a style or role: one list of words, looked for in title and product title.
// Tag and genre words have no counterpart here.
struct SoundStyleFts
{
    const char* name;
    Words terms;
};

// The words and their order make up the text of the expression, and the filter table keeps its
// fixed matches under that text. An edit here therefore yields a different expression, whose
// matches have to be read anew.
const SoundStyleFts soundStyleFts[] = {
    {"drones_pads", {"drone", "pad", "bed", "soundscape", "bowed", "chord", "ambient", "zevir", "ethereal"}},
    {"nature_field",
     {"rain", "wind", "water", "ocean", "forest", "storm", "thunder", "stream", "river", "field", "nature", "weather",
      "fire", "waves"}},
    {"textures_lofi",
     {"vinyl", "crackle", "tape", "hiss", "static", "hum", "room", "air", "noise", "texture", "granular", "dust",
      "lofi", "lo-fi"}},
    {"dark_scifi",
     {"dark", "horror", "eerie", "tension", "space", "cosmic", "cyber", "alien", "industrial", "scifi", "sci-fi",
      "dystop", "abyss", "void"}},
    {"swells_cinematic",
     {"swell", "sweep", "riser", "braam", "reverse", "uplift", "downlift", "transition", "cinematic", "trailer"}},
};

const SoundStyleFts roleFts[] = {
    {"drone", {"drone", "pad", "bed", "soundscape", "bowed", "ambient", "zevir"}},
    {"nature", {"rain", "wind", "water", "ocean", "forest", "storm", "field", "nature", "waves"}},
    {"foley",
     {"texture", "vinyl", "crackle", "tape", "hiss", "static", "room", "granular", "organic", "ambient", "noise",
      "zevir"}},
    {"riser", {"swell", "sweep", "riser", "braam", "reverse", "uplift", "downlift", "transition", "ambient"}},
};

// The generator's 52 exclusions; the two "shot" words are exact phrases (no prefix).
const char* const soundStyleFtsExclusion =
    "NOT (click* OR beep* OR button* OR menu* OR uialert* OR interface* OR notify* OR alert* OR popup* OR switch* OR "
    "stab* OR \"single shot\" OR \"one shot\" OR oneshot* OR 1shot* OR punch* OR slap* OR kick* OR snare* OR clap* OR "
    "hat* OR rim* OR coin* OR blip* OR zap* OR laser* OR footstep* OR door* OR gun* OR rifle* OR pistol* OR weap* OR "
    "gore* OR bullet* OR reload* OR explosion* OR dialogue* OR spoken* OR phrase* OR voice* OR vocal* OR speech* OR "
    "henchman* OR announcer* OR countdown* OR laugh* OR cough* OR grunt* OR comedy* OR fight* OR shooting* OR drum*)";

// Puts the words of the four columns into one group. For "dark_scifi" that is 13 title terms and 2
// genre terms, 15 alternatives in all, the last two on `tags` when there is no genre column.
ZevirLikeGroups soundStyleLike (const SuiteState& state, const SoundStyleLike& style)
{
    ZevirLikeGroup terms;
    addLikeTerms (terms, "title", style.title);
    addLikeTerms (terms, "product_title", style.productTitle);
    addLikeTerms (terms, tagColumn (state), style.tagWords);
    addLikeTerms (terms, genreColumn (state), style.genreWords);
    return {terms};
}
} // namespace

//==============================================================================
juce::String zevirLikeGroupsSql (const ZevirLikeGroups& groups, const juce::String& alias)
{
    // Writes one term. The pattern goes between single quotes unchanged, so it must hold no single
    // quote itself; the word lists above hold none. On a NULL column both LIKE and NOT LIKE give
    // NULL, which a WHERE clause does not accept as a match.
    const auto termSql = [&alias] (const ZevirLikeTerm& term)
    {
        // Has to come first: a loop term is built without column or pattern, and its other fields
        // are ignored, `negated` included.
        if (term.loopCategory)
            return alias + ".category = 'loop'";
        return alias + "." + term.column + (term.negated ? " NOT LIKE '" : " LIKE '") + term.pattern + "'" +
               (term.escaped ? " ESCAPE '\\'" : "");
    };
    juce::StringArray parts;
    for (const auto& group : groups)
    {
        juce::StringArray terms;
        for (const auto& term : group)
            terms.add (termSql (term));
        // AND binds tighter than OR in SQL, so a group of several terms needs its parentheses, or
        // the next group would attach to its last term alone. A group must hold at least one term;
        // an empty one would leave an AND without an operand.
        parts.add (group.size() > 1 ? "(" + terms.joinIntoString (" OR ") + ")" : terms.joinIntoString ({}));
    }
    // No groups give an empty text, not a true condition. A caller that appends the result after
    // an AND has to deal with that case first.
    return parts.joinIntoString (" AND ");
}

//==============================================================================
juce::String zevirCategoryFtsExpression (const juce::String& category)
{
    const auto value = normalised (category);
    if (!isActiveFilterValue (value))
        return {};
    // "Drones" selects the first row and gives title or product title words drone*, pad* and so
    // on, NOT title words kick*, snare* and so on. A sound whose product title alone says "kick"
    // is kept. An inactive or unknown category gives an empty text.
    for (const auto& row : ftsCategories)
        if (isOneOf (value, row.values))
            return "(({title product_title} : (" + ftsTerms (row.included) + ")) NOT ({title} : (" +
                   ftsTerms (row.excluded) + ")))";
    return {};
}

// The first group holds the alternatives, followed by one negated group per excluded word.
// "nature" gives 3 groups: one of 17 terms (14 title, 2 product title, 1 tag), then title NOT LIKE
// for "kick" and for "snare". An unknown category gives no groups.
ZevirLikeGroups zevirCategoryLikeGroups (const SuiteState& state, const juce::String& category)
{
    const auto value = normalised (category);
    for (const auto& row : likeCategories)
    {
        if (!isOneOf (value, row.values))
            continue;
        ZevirLikeGroup terms;
        addLikeTerms (terms, "title", row.title);
        addLikeTerms (terms, "product_title", row.productTitle);
        addLikeTerms (terms, tagColumn (state), row.tagColumn);
        ZevirLikeGroups groups{terms};
        for (const auto* word : row.exclusions)
        {
            ZevirLikeTerm exclusion{"title", "%" + juce::String (word) + "%"};
            exclusion.negated = true;
            groups.push_back ({exclusion});
        }
        return groups;
    }
    return {};
}

juce::String zevirCategoryLikeSql (const SuiteState& state, const juce::String& category)
{
    const auto groups = zevirCategoryLikeGroups (state, category);
    // An unknown or empty category becomes a condition that is always true, so the result can be
    // joined with AND as it is. The other functions here that write SQL from groups have no such
    // substitute.
    return groups.empty() ? juce::String ("1=1") : zevirLikeGroupsSql (groups, "s");
}

ZevirLikeGroups moodRoleLikeGroups (const juce::String& mood, const juce::String& role)
{
    const auto m = normalised (mood);
    const auto r = normalised (role);
    for (const auto& profile : moodProfiles)
    {
        if (!isOneOf (m, profile.names))
            continue;
        // The branches are all cells of the same type, so the reference binds to the table's own
        // cell without a copy. Mood "Space" with role "Drone" picks the `drone` cell of
        // "deep_space", 6 title words; role "pad" would pick `other`.
        const auto& cell = r == "drone"    ? profile.drone
                           : r == "nature" ? profile.nature
                           : r == "foley"  ? profile.foley
                           : r == "riser"  ? profile.riser
                                           : profile.other;
        ZevirLikeGroup terms;
        addLikeTerms (terms, "title", cell.title);
        addLikeTerms (terms, "product_title", cell.productTitle);
        return {terms};
    }
    return {};
}

juce::String moodRoleLikeSql (const juce::String& mood, const juce::String& role)
{
    // An unknown mood gives an empty text, which the caller must not join with AND.
    return zevirLikeGroupsSql (moodRoleLikeGroups (mood, role), "s");
}

// Yields 59 groups of one term each (50 title words, 9 product title words), or 67 with the 8
// words for `ins_tags`. Since they are joined with AND, one hit is enough to leave a sound out.
ZevirLikeGroups uiSoundExclusionGroups (const SuiteState& state)
{
    ZevirLikeGroups groups;
    addExclusionTerms (groups, "title", exclusionTitleWords);
    addExclusionTerms (groups, "product_title", exclusionProductWords);
    if (state.hasInsTags)
        addExclusionTerms (groups, "ins_tags", exclusionInsTagWords);
    return groups;
}

juce::String uiSoundExclusionSql (const SuiteState& state, const juce::String& alias)
{
    // The outer parentheses let the caller use the whole chain of ANDs as a single operand. The
    // word lists are never empty, so neither are the parentheses.
    return "(" + zevirLikeGroupsSql (uiSoundExclusionGroups (state), alias) + ")";
}

// Builds one OR group for "dark", "lofi" or "organic"; other styles give no groups, hence no
// condition. The braced word lists live only until each call ends, which is enough because
// addLikeTerms copies the words into strings.
ZevirLikeGroups fixedStyleLikeGroups (const SuiteState& state, const juce::String& style)
{
    const auto value = normalised (style);
    const auto* genre = genreColumn (state);
    ZevirLikeGroup terms;
    if (value == "dark")
    {
        addLikeTerms (terms, genre, {"dark", "horror", "sci"});
        addLikeTerms (terms, "tags", {"dark", "sci"});
        addLikeTerms (terms, "title", {"dark", "horror", "sci", "cyber"});
    }
    else if (value == "lofi")
    {
        addLikeTerms (terms, genre, {"lofi", "lo-fi", "chill"});
        addLikeTerms (terms, "tags", {"lofi", "vinyl"});
        addLikeTerms (terms, "title", {"lofi", "lo-fi", "vinyl", "tape"});
    }
    else if (value == "organic")
    {
        addLikeTerms (terms, genre, {"field", "nature"});
        addLikeTerms (terms, "tags", {"organic", "foley"});
        addLikeTerms (terms, "title", {"organic", "forest", "rain", "water", "wood"});
    }
    else
        return {};
    return {terms};
}

juce::String fixedStyleLikeSql (const SuiteState& state, const juce::String& style)
{
    return zevirLikeGroupsSql (fixedStyleLikeGroups (state, style), "s");
}

// Decides in a fixed order: "foley_oneshots" gives no condition whatever the role, then a known
// style, then a known role, then the general fallback. Style "dark_scifi" with role "nature"
// therefore uses the style's words alone.
ZevirLikeGroups soundStyleLikeGroups (const SuiteState& state, const juce::String& soundStyle, const juce::String& role)
{
    const auto style = normalised (soundStyle);
    const auto r = normalised (role);
    if (style == "foley_oneshots")
        return {};
    for (const auto& row : soundStyles)
        if (style == row.name)
            return soundStyleLike (state, row);
    for (const auto& row : roleStyles)
        if (r == row.name)
            return soundStyleLike (state, row);
    // The fallback accepts a sound that is in the loop category or has one of 7 words in its
    // title. Both kinds of term share one group, so a one-shot named "Pad" passes as well as a
    // loop of any name.
    ZevirLikeTerm loops;
    loops.loopCategory = true;
    ZevirLikeGroup terms{loops};
    addLikeTerms (terms, "title", {"zevir", "ambien", "drone", "pad", "texture", "soundscape", "bed"});
    return {terms};
}

juce::String soundStyleLikeSql (const SuiteState& state, const juce::String& soundStyle, const juce::String& role)
{
    return zevirLikeGroupsSql (soundStyleLikeGroups (state, soundStyle, role), "s");
}

// Builds the texts with the same functions that answer a single category, style or role. The
// filter table looks its fixed matches up by expression text, so a difference of one blank would
// miss them; do not write these expressions out by hand.
std::vector<juce::String> zevirFixedFtsExpressions()
{
    std::vector<juce::String> expressions;
    const auto add = [&expressions] (const juce::String& expression)
    {
        // Skips empty texts and duplicates, keeping the order of first appearance. The three
        // tables have 6, 5 and 4 rows, so the list holds at most 15 expressions and a linear
        // search is enough.
        if (expression.isNotEmpty() &&
            std::find (expressions.begin(), expressions.end(), expression) == expressions.end())
            expressions.push_back (expression);
    };
    // One name per row is enough, as the other names of the row give the identical expression.
    for (const auto& row : ftsCategories)
        add (zevirCategoryFtsExpression (*row.values.begin()));
    for (const auto& row : soundStyleFts)
        add (soundStyleFtsExpression (row.name, {}));
    // The empty style matches no row of soundStyleFts, which lets the role decide.
    for (const auto& row : roleFts)
        add (soundStyleFtsExpression ({}, row.name));
    return expressions;
}

// Follows the order of soundStyleLikeGroups: "foley_oneshots" gives nothing, a known style comes
// before the role. It has no general fallback, though: when neither is known the result is empty,
// and the caller must not run it as a MATCH.
juce::String soundStyleFtsExpression (const juce::String& soundStyle, const juce::String& role)
{
    const auto style = normalised (soundStyle);
    const auto r = normalised (role);
    if (style == "foley_oneshots")
        return {};
    const SoundStyleFts* chosen = nullptr;
    for (const auto& row : soundStyleFts)
        if (style == row.name)
            chosen = &row;
    // The null test keeps the role from replacing a style already chosen.
    for (const auto& row : roleFts)
        if (chosen == nullptr && r == row.name)
            chosen = &row;
    if (chosen == nullptr)
        return {};
    // NOT is a binary operator in FTS5, so the exclusion needs the word list on its left and
    // cannot stand alone. The column filter covers the left side only: excluded words are looked
    // for in all columns of the full-text table. The outer parentheses keep the expression whole
    // when it is combined with others.
    return "(({title product_title} : (" + ftsTerms (chosen->terms) + ")) " + soundStyleFtsExclusion + ")";
}
} // namespace deze::ambience
