#pragma once

// The pieces of the sampler's catalog queries that turn the page's filters into SQL: the
// key, instrument, mood and genre conditions over the alias `s`, the full-text match text,
// the seeded order, and the root note of a key text. Pure functions; no catalog access.
//
// Only fixed fragments, decimal integers and the note names the key filter accepts are
// written into SQL text; free text reaches SQLite as bound parameters.

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** The condition for one note name in upper case ("C#", "A"): the stored key is that name
    alone or with "m", "maj" or "min", or that name followed by a space and more, in any
    letter case. `upperName` is one of the names `keyFilterSql` accepts.
*/
juce::String keyNameClauseSql (const juce::String& upperName);

/** The condition on `s.key` for a key filter from the page: a plain note name ("a", "F#",
    "Db"; a flat and its sharp give the same condition, sharp first), in parentheses. Empty
    text, "all", "any", a name with a mode ("Am") or anything else give no condition (the
    empty text).
*/
juce::String keyFilterSql (const juce::String& key);

/** The condition of an instrument category ("lush_pads", "Plucks & Bells", "bass", ...),
    never empty: "1=1" for a category outside the table ("all" included). Words are looked
    for in `ins_tags` when the catalog has it (else in `tags`); the vocal category also
    takes `sound_group` = 'vocal' when the catalog has that column. Some conditions end in
    AND terms: callers put it in parentheses.
*/
juce::String instrumentCategoryFilterSql (bool hasInsTags, bool hasSoundGroup, const juce::String& category);

/** The same with the schema flags of the open catalog (caller holds `catalogMutex`). */
juce::String instrumentCategoryFilterSql (const SuiteState& state, const juce::String& category);

/** The condition of a mood ("warm", "dark", "dreamy", "bright", "analog", "aggressive"),
    or the empty text for any other mood.
*/
juce::String moodFilterSql (const juce::String& mood);

/** The condition of a genre: a fixed condition for "dnb", "lofi", "ambient", "synthwave",
    "trap" and "house" (any letter case; words looked for in `genre_tags` when the catalog
    has it, else in `tags`), no condition (the empty text) for "", "all" and "any", and for
    any other genre a condition of three LIKE patterns whose texts ("%" + genre + "%") are
    appended to `textParams`.
*/
juce::String genreFilterSql (bool hasGenreTags, const juce::String& genre, juce::StringArray& textParams);

/** The same with the schema flags of the open catalog (caller holds `catalogMutex`). */
juce::String genreFilterSql (const SuiteState& state, const juce::String& genre, juce::StringArray& textParams);

/** The FTS5 match text of a free-text search: each word (split at spaces, a run between
    double quotes kept as one word, cut down to letters, digits, "_" and "-"; a word with no
    letter or digit is dropped) as a quoted prefix phrase, plurals of four or more
    letters searched by their stem (not words ending in "ss", "us", "is" or "keys"), joined
    with " AND ". The empty text when no word is left.
*/
juce::String sanitizeFtsTokens (const juce::String& text);

/** The root MIDI note of a key text: the note name gives the pitch class (a mode after it
    changes nothing, middle C 60 is the default); an octave number after the name places
    it, octave 3 holding middle C, limited to 12 .. 108. Text that starts with no note name
    gives 60.
*/
int keyStringToMidiNote (const juce::String& keyText);

/** The seed of a seeded order: the requested seed, or a random one from 1 to 999999 when
    the request gave 0 (or none); a negative seed counts by its size. Then taken modulo
    2147483647, where 0 becomes 1337. Any thread (reads the shared system random generator
    for the draw).
*/
juce::int64 normaliseSearchSeed (juce::int64 requested);

/** The ORDER BY text of the seeded random order ("(((s.id * 1103515245 + seed) & ...) ASC,
    s.id ASC"): the same order for the same seed and rows.
*/
juce::String seededOrderSql (juce::int64 seed);

/** The filter conditions of a tonal one-shot query that follow its own clauses, and the
    texts they bind.
*/
struct TonalFilterClauses
{
    juce::StringArray clauses;
    juce::StringArray textParams;
};

/** Appends, in this order, the instrument category's condition (in parentheses; not for
    "", "all" or "any"), the mood's, the key's and the genre's, each when it has one. The
    texts keep their letter case; each filter trims and folds its own. Caller holds
    `catalogMutex` (reads the schema flags).
*/
void appendTonalFilterClauses (const SuiteState& state, const juce::String& category, const juce::String& mood,
                               const juce::String& key, const juce::String& genre, TonalFilterClauses& out);
} // namespace deze::sampler
