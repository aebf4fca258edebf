/*
 * Turns filter texts into SQL conditions on the sounds table, search words into full-text match
 * text, and key texts into MIDI notes. Each filter folds the case of its input and compares it
 * with fixed names, and the match selects a fixed SQL fragment. A genre outside its fixed names is
 * the exception: it becomes `?` marks, with its texts handed back for binding.
 * `appendTonalFilterClauses` gathers the conditions for a caller that joins them with AND, and the
 * seed functions supply a repeatable order for the rows. The schema flags decide which columns a
 * fragment may name.
 */
#include "sampler/library/SamplerSearchFilters.h"

#include "suite/state/SuiteState.h"

#include <initializer_list>
#include <limits>

namespace deze::sampler
{
namespace
{
// Compares whole texts and letter case exactly, so callers trim and fold the text first.
bool isOneOf (const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* word : words)
        if (text == word)
            return true;
    return false;
}

bool isNoFilter (const juce::String& lowerText)
{
    return isOneOf (lowerText, {"", "all", "any"});
}

// The flat and sharp spellings of the five black keys, sharp first.
struct EnharmonicPair
{
    const char* sharp;
    const char* flat;
};
constexpr EnharmonicPair enharmonicPairs[] = {{"C#", "DB"}, {"D#", "EB"}, {"F#", "GB"}, {"G#", "AB"}, {"A#", "BB"}};

// ASCII only: an accented letter counts as neither, so a search word loses it.
bool isLetterOrDigit (juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The words of a search text, as the loop library's search takes them: split at spaces (a
// run between double quotes is one word), each cut down to its letters, digits, "_" and "-".
// A word left with no letter or digit is dropped: the full-text tokenizer reads "-" and "_"
// as separators, so it would be an empty phrase that no row matches.
juce::StringArray searchWords (const juce::String& text)
{
    // Quote marks only switch `quoted` and are not kept, and a space between them is dropped like
    // other punctuation. The text `"sub bass" c#` gives the words `subbass` and `c`. Only an
    // unquoted space ends a word, so `a,b` becomes `ab`.
    juce::StringArray words;
    juce::String word;
    bool quoted = false, hasLetterOrDigit = false;
    const auto endWord = [&]
    {
        if (hasLetterOrDigit)
            words.add (word);
        word.clear();
        hasLetterOrDigit = false;
    };
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
            quoted = !quoted;
        else if (c == ' ' && !quoted)
            endWord();
        else if (isLetterOrDigit (c) || c == '_' || c == '-')
        {
            word += c;
            hasLetterOrDigit = hasLetterOrDigit || isLetterOrDigit (c);
        }
    }
    // The last word has no space after it, and an unclosed quote runs to the end of the text, so
    // both are finished here.
    endWord();
    return words;
}
} // namespace

// `x` is pasted in without escaping, so it must come from the fixed names. For "A" the list holds
// A, AM, AMAJ and AMIN, and the pattern 'A %' takes "A minor"; the space in it keeps "A#" and "Ab"
// out. The result is a bare OR chain, which needs parentheses before it is joined with AND.
juce::String keyNameClauseSql (const juce::String& x)
{
    return "UPPER(TRIM(s.key)) IN ('" + x + "','" + x + "M','" + x + "MAJ','" + x +
           "MIN') OR UPPER(TRIM(s.key)) LIKE '" + x + " %'";
}

juce::String keyFilterSql (const juce::String& key)
{
    const auto k = key.trim().toUpperCase();
    if (isOneOf (k, {"", "ALL", "ANY"}))
        return {};

    // Only the names compared here ever reach the SQL text.
    for (const auto& pair : enharmonicPairs)
        if (k == pair.sharp || k == pair.flat)
            return "(" + keyNameClauseSql (pair.sharp) + " OR " + keyNameClauseSql (pair.flat) + ")";

    // Naturals only. "AM" is two letters long and not in the pair table, so "Am" falls through to
    // no condition.
    if (k.length() == 1 && juce::String ("CDEFGAB").containsChar (k[0]))
        return "(" + keyNameClauseSql (k) + ")";
    return {};
}

// `t` is the column searched for instrument words. `s.ins_tags` may be named only when the catalog
// has it, as a statement naming a missing column cannot be prepared. The branches are tried in
// order and the first match returns; their patterns match anywhere in the text, and SQLite's LIKE
// ignores ASCII letter case by default.
juce::String instrumentCategoryFilterSql (bool hasInsTags, bool hasSoundGroup, const juce::String& category)
{
    const auto c = category.trim().toLowerCase();
    const juce::String t = hasInsTags ? "s.ins_tags" : "s.tags";

    // The OR group needs its own parentheses because AND binds tighter: without them the NOT LIKE
    // terms would restrict just the last alternative. A title with both "bass" and "vocal" is left
    // out, and so is a row whose title is NULL, since NOT LIKE then yields NULL.
    if (isOneOf (c, {"808_sub", "808 & sub", "808", "bass"}))
        return "(s.title LIKE '%808%' OR s.title LIKE '%sub%' OR s.title LIKE '%bass%' OR s.title LIKE '%reese%' OR " +
               t + " LIKE '%bass%') AND s.title NOT LIKE '%vocal%' AND s.title NOT LIKE '%pad%'";
    if (isOneOf (c, {"plucks_bells", "plucks & bells", "pluck", "bell"}))
        return "(s.title LIKE '%pluck%' OR s.title LIKE '%bell%' OR s.title LIKE '%mallet%' OR s.title LIKE "
               "'%kalimba%' "
               "OR s.title LIKE '%marimba%' OR s.title LIKE '%harp%' OR s.title LIKE '%celesta%' OR s.title LIKE "
               "'%pizz%' OR " +
               t + " LIKE '%pluck%' OR " + t + " LIKE '%bell%')";
    if (isOneOf (c, {"lush_pads", "lush pads", "pad", "pads"}))
        return "(s.title LIKE '%pad%' OR s.title LIKE '%swell%' OR s.title LIKE '%warm%' OR s.title LIKE '%lush%' OR "
               "s.title LIKE '%string%' OR s.title LIKE '%choir%' OR " +
               t + " LIKE '%pad%' OR " + t + " LIKE '%string%') AND s.title NOT LIKE '%808%'";
    if (isOneOf (c, {"keys_lofi", "keys & lo-fi", "keys"}))
        return "(s.title LIKE '%piano%' OR s.title LIKE '%rhodes%' OR s.title LIKE '%epiano%' OR s.title LIKE "
               "'%wurli%' "
               "OR s.title LIKE '%organ%' OR s.title LIKE '%key%' OR s.title LIKE '%clav%' OR " +
               t + " LIKE '%piano%' OR " + t + " LIKE '%keys%')";
    if (isOneOf (c, {"synth_leads", "synth leads", "lead", "synth"}))
        return "(s.title LIKE '%lead%' OR s.title LIKE '%saw%' OR s.title LIKE '%synth%' OR s.title LIKE '%analog%' OR "
               "s.title LIKE '%stab%' OR s.title LIKE '%square%' OR s.title LIKE '%fm%' OR " +
               t + " LIKE '%synth%') AND s.title NOT LIKE '%vocal%'";
    // Two word lists: `s.sound_group` appears only when the column exists, and the other list
    // looks in `s.tags` and for "voice" in titles instead.
    if (isOneOf (c, {"vocal", "vocal instruments", "vox"}))
        return hasSoundGroup ? "(s.sound_group = 'vocal' OR s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR s.title "
                               "LIKE '%choir%' OR s.title LIKE '%chop%')"
                             : "(s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR s.title LIKE '%choir%' OR s.title "
                               "LIKE '%voice%' OR s.title LIKE '%chop%' OR s.tags LIKE '%vocal%')";
    if (isOneOf (c, {"strings_brass", "strings & brass"}))
        return "(s.title LIKE '%string%' OR s.title LIKE '%violin%' OR s.title LIKE '%cello%' OR s.title LIKE "
               "'%brass%' "
               "OR s.title LIKE '%horn%' OR s.title LIKE '%trumpet%' OR s.title LIKE '%flute%' OR s.title LIKE "
               "'%guitar%')";
    if (isOneOf (c, {"chords_stabs", "chords & stabs", "chord"}))
        return "(s.title LIKE '%chord%' OR s.title LIKE '%stab%' OR s.title LIKE '%maj%' OR s.title LIKE '%min7%')";
    if (c == "transient_texture")
        return "(s.title LIKE '%pluck%' OR s.title LIKE '%bell%' OR s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR "
               "s.title LIKE '%attack%' OR s.title LIKE '%breath%' OR s.title LIKE '%key%')";
    // A condition that is true for every row, so a caller can put it in parentheses and join it
    // with AND without testing for empty text.
    return "1=1";
}

juce::String instrumentCategoryFilterSql (const SuiteState& state, const juce::String& category)
{
    return instrumentCategoryFilterSql (state.hasInsTags, state.hasSoundGroup, category);
}

// Unlike the instrument categories, an unknown mood gives empty text, which the caller must test
// before joining. Each condition is one parenthesised OR group, so it can go into an AND list as
// it is.
juce::String moodFilterSql (const juce::String& mood)
{
    const auto m = mood.trim().toLowerCase();
    if (m == "warm")
        return "(s.title LIKE '%warm%' OR s.title LIKE '%lush%' OR s.title LIKE '%soft%' OR s.title LIKE '%velvet%' OR "
               "s.title LIKE '%mellow%' OR s.tags LIKE '%Chillout%' OR s.tags LIKE '%Ambient%')";
    if (m == "dark")
        return "(s.title LIKE '%dark%' OR s.title LIKE '%deep%' OR s.title LIKE '%noir%' OR s.title LIKE '%horror%' OR "
               "s.title LIKE '%minor%' OR s.title LIKE '%shadow%' OR s.tags LIKE '%Techno%' OR s.tags LIKE '%Trap%')";
    if (m == "dreamy")
        return "(s.title LIKE '%dream%' OR s.title LIKE '%ethereal%' OR s.title LIKE '%air%' OR s.title LIKE '%space%' "
               "OR s.title LIKE '%cosmic%' OR s.title LIKE '%celestial%' OR s.title LIKE '%shimmer%' OR s.tags LIKE "
               "'%Ambient%')";
    if (m == "bright")
        return "(s.title LIKE '%bright%' OR s.title LIKE '%glass%' OR s.title LIKE '%crystal%' OR s.title LIKE "
               "'%bell%' "
               "OR s.title LIKE '%happy%' OR s.title LIKE '%spark%' OR s.tags LIKE '%Pop%' OR s.tags LIKE '%House%')";
    if (m == "analog")
        return "(s.title LIKE '%analog%' OR s.title LIKE '%vintage%' OR s.title LIKE '%tape%' OR s.title LIKE "
               "'%retro%' "
               "OR s.title LIKE '%warm%' OR s.title LIKE '%juno%' OR s.title LIKE '%moog%' OR s.tags LIKE "
               "'%Synthwave%')";
    if (m == "aggressive")
        return "(s.title LIKE '%hard%' OR s.title LIKE '%heavy%' OR s.title LIKE '%dist%' OR s.title LIKE '%dirty%' OR "
               "s.title LIKE '%acid%' OR s.title LIKE '%growl%' OR s.title LIKE '%reese%' OR s.tags LIKE '%Dubstep%' "
               "OR "
               "s.tags LIKE '%Trap%')";
    return {};
}

juce::String genreFilterSql (bool hasGenreTags, const juce::String& genre, juce::StringArray& textParams)
{
    const auto trimmed = genre.trim();
    const auto g = trimmed.toLowerCase();
    if (isNoFilter (g))
        return {};

    // Without `genre_tags` the fixed conditions below search `s.tags` through `col` too, so they
    // stay valid SQL though some tests then look at the same column.
    const juce::String col = hasGenreTags ? "s.genre_tags" : "s.tags";
    if (g == "dnb")
        return "(" + col +
               " LIKE '%Drum & Bass%' OR s.tags LIKE '%Drum & Bass%' OR s.tags LIKE '%DnB%' OR s.product_title LIKE "
               "'%Drum & Bass%')";
    if (g == "lofi")
        return "(" + col + " LIKE '%Lofi%' OR " + col + " LIKE '%Lo-Fi%' OR " + col +
               " LIKE '%Chill%' OR s.tags LIKE '%lofi%' OR s.tags LIKE '%lo-fi%' OR s.product_title LIKE '%Lofi%' OR "
               "s.product_title LIKE '%Lo-Fi%')";
    if (g == "ambient")
        return "(" + col + " LIKE '%Ambient%' OR " + col +
               " LIKE '%Cinematic%' OR s.tags LIKE '%Ambient%' OR s.tags LIKE '%Cinematic%' OR s.product_title LIKE "
               "'%Ambient%')";
    if (g == "synthwave")
        return "(" + col + " LIKE '%Synthwave%' OR " + col +
               " LIKE '%Pop%' OR s.tags LIKE '%Synthwave%' OR s.tags LIKE '%Retro%' OR s.product_title LIKE "
               "'%Synthwave%')";
    if (g == "trap")
        return "(" + col + " LIKE '%Trap%' OR " + col +
               " LIKE '%Hip Hop%' OR s.tags LIKE '%Trap%' OR s.tags LIKE '%Drill%' OR s.product_title LIKE '%Trap%')";
    if (g == "house")
        return "(" + col +
               " LIKE '%House%' OR s.tags LIKE '%House%' OR s.tags LIKE '%Melodic%' OR s.product_title LIKE '%House%')";

    // Any other genre is free text: it travels as bound patterns only.
    const auto pattern = "%" + trimmed + "%";
    // One pattern for each `?` in the condition returned below. The fixed genres return earlier
    // and add nothing, so the count of texts always equals the count of marks.
    for (int i = 0; i < 3; ++i)
        textParams.add (pattern);
    // Without `genre_tags` the title takes the spare place, which keeps three marks in both forms.
    return hasGenreTags ? "(s.genre_tags LIKE ? OR s.tags LIKE ? OR s.product_title LIKE ?)"
                        : "(s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)";
}

juce::String genreFilterSql (const SuiteState& state, const juce::String& genre, juce::StringArray& textParams)
{
    return genreFilterSql (state.hasGenreTags, genre, textParams);
}

juce::String sanitizeFtsTokens (const juce::String& text)
{
    juce::StringArray terms;
    for (const auto& word : searchWords (text))
    {
        const auto lower = word.toLowerCase();
        // "pads" becomes "pad", and the prefix search then finds both "pad" and "pads". "bass",
        // "chorus" and "keys" stay whole.
        const bool plural = lower.length() >= 4 && lower.endsWith ("s") && !lower.endsWith ("ss") &&
                            !lower.endsWith ("us") && !lower.endsWith ("is") && !lower.endsWith ("keys");
        // The quotes make FTS5 read words such as OR and NOT as text rather than operators. The
        // words hold no quote marks themselves, so nothing needs escaping.
        terms.add ("\"" + (plural ? word.dropLastCharacters (1) : word) + "\"*");
    }
    return terms.joinIntoString (" AND ");
}

int keyStringToMidiNote (const juce::String& keyText)
{
    const auto k = keyText.trim().toUpperCase();
    if (k.isEmpty())
        return 60;

    struct Name
    {
        const char* text;
        int pitchClass;
    };
    static constexpr Name twoLetterNames[] = {{"C#", 1}, {"DB", 1}, {"D#", 3}, {"EB", 3},  {"F#", 6},
                                              {"GB", 6}, {"G#", 8}, {"AB", 8}, {"A#", 10}, {"BB", 10}};
    int pitchClass = -1, nameLength = 0;
    // Two-letter names go first: otherwise "Bb" would be read as the natural B and "C#" as C.
    for (const auto& name : twoLetterNames)
        if (k.startsWith (name.text))
        {
            pitchClass = name.pitchClass;
            nameLength = 2;
            break;
        }
    if (pitchClass < 0)
    {
        // A natural's position in this text is its pitch class.
        const int at = juce::String ("C-D-EF-G-A-B").indexOfChar (k[0]);
        // The "-" fillers stand at the black keys' positions, so a text starting with "-" would be
        // found at 1 and has to be refused separately.
        if (at < 0 || k[0] == '-')
            return 60;
        pitchClass = at;
        nameLength = 1;
    }

    const auto rest = k.substring (nameLength).trim();
    const bool negative = rest.startsWithChar ('-');
    const auto digits = rest.substring (negative ? 1 : 0);
    // No octave follows, as in "F#min", so the note is placed in the octave of middle C: 60 + 6 =
    // 66.
    if (!juce::CharacterFunctions::isDigit (digits[0]))
        return 60 + pitchClass;

    // The octave's digits, read without overflow: any octave past the range lands on a limit.
    juce::int64 octave = 0;
    for (auto p = digits.getCharPointer(); juce::CharacterFunctions::isDigit (*p) && octave < 1000000; ++p)
        octave = octave * 10 + (*p - '0');
    if (negative)
        octave = -octave;
    // "C3" gives 0 + 12 * 5 = 60 and "A#2" gives 10 + 12 * 4 = 58. The limit applies to the
    // finished note, so "A9" (141) becomes 108 and its pitch class is not kept.
    return static_cast<int> (juce::jlimit<juce::int64> (12, 108, pitchClass + 12 * (octave + 2)));
}

juce::int64 normaliseSearchSeed (juce::int64 requested)
{
    constexpr juce::int64 modulus = 2147483647;
    auto seed = requested;
    if (seed == 0)
        seed = 1 + juce::Random::getSystemRandom().nextInt (999999);
    // The remainder first, so that the size of the most negative 64-bit value is never taken.
    seed %= modulus;
    // The remainder keeps the sign of the request, so -5 is still -5 here and becomes 5, giving
    // the same order as a request for 5.
    if (seed < 0)
        seed = -seed;
    // A nonzero multiple of the modulus leaves 0 and gets this fixed seed, so the same request
    // still repeats its order.
    return seed == 0 ? 1337 : seed;
}

juce::String seededOrderSql (juce::int64 seed)
{
    // The mask keeps the low 31 bits, so the remainder is never negative. With seed 1, ids 1, 2
    // and 3 rank 511937, 546666 and 58599 and come out as 3, 1, 2. Different ids can share a rank,
    // and the id then settles their order, which keeps results repeatable.
    return "(((s.id * 1103515245 + " + juce::String (seed) + ") & 2147483647) % 1000003) ASC, s.id ASC";
}

void appendTonalFilterClauses (const SuiteState& state, const juce::String& category, const juce::String& mood,
                               const juce::String& key, const juce::String& genre, TonalFilterClauses& out)
{
    // Tested up front because the category function never returns empty text; a name it doesn't
    // know still adds a harmless "(1=1)".
    if (!isNoFilter (category.trim().toLowerCase()))
        out.clauses.add ("(" + instrumentCategoryFilterSql (state, category) + ")");
    if (const auto m = moodFilterSql (mood); m.isNotEmpty())
        out.clauses.add (m);
    if (const auto k = keyFilterSql (key); k.isNotEmpty())
        out.clauses.add (k);
    // This call also fills `out.textParams`. The clause and its texts belong together: dropping or
    // reordering one without the other would bind texts to the wrong marks.
    if (const auto g = genreFilterSql (state, genre, out.textParams); g.isNotEmpty())
        out.clauses.add (g);
}
} // namespace deze::sampler
