#pragma once

// The catalog layer: the text pieces of a search (entity decoding, full-text match
// expressions, instrument-role conditions). Pure functions; no catalog access.

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
/** Texts of the catalog carry HTML entities: decodes the few the catalog uses, "&amp;"
    first (so "&amp;lt;" ends as "<"). A text without "&" comes back unchanged.
*/
juce::String decodeHtmlEntities (const juce::String& text);

/** The FTS5 match expression of a free-text search: one term per word (a run between
    double quotes is one word), each a quoted prefix term of the word's letters, digits,
    "_" and "-"; synonym groups for the common instrument words; plural words searched by
    their singular. Terms are joined with " AND ". Words with no letter or digit give no
    term; no term gives the empty text. Every term is quoted, so the result is safe to bind
    as a MATCH value whatever the user typed.
*/
juce::String buildFtsMatchQuery (const juce::String& text);

/** The FTS5 match expression of a free-text search without synonyms: the words of
    `buildFtsMatchQuery` (split at spaces, a double-quoted run kept as one word, cleaned to
    letters, digits, "_" and "-", a word without a letter or digit dropped), each a quoted
    prefix term ("Pads" gives "Pad"*; "bass", "virus", "analysis" and "gas" keep their "s"),
    joined with " AND "; the empty text when no word remains. Safe to bind as a MATCH value.
*/
juce::String sanitiseFtsToken (const juce::String& text);

/** The FTS5 match expression of a pack search: each word (split at spaces, a double-quoted
    run kept as one word) cleaned to letters, digits, "_" and "-" and written as a quoted
    prefix term as typed (no synonyms, no singular forms), joined with " AND ". A word with
    no letter or digit is dropped: a lone "-" would give a term that matches no pack. The
    empty text when no word remains. Safe to bind as a MATCH value.
*/
juce::String packMatchText (const juce::String& query);

/** The MIDI note (C4 = 60) of a catalog key name, always in 60..71: trimmed and read
    without letter case, a sharp or flat prefix first ("C#"/"Db" 61 ... "A#"/"Bb" 70), else
    the first letter ("C" 60 ... "B" 71); anything else, and the empty text, 60. Text after
    the note ("m", " minor") does not matter; "Cb", "Fb", "E#", "B#" take their letter's note.
*/
int keyNameToMidiNote (const juce::String& keyName);

/** One test of an instrument role's condition: `column` LIKE `pattern` (a fixed pattern). */
struct RoleFilterTerm
{
    const char* column; // a column of `sounds`
    const char* pattern;
};

/** The tests of an instrument role's condition (any one of them true), read without letter
    case and surrounding spaces; empty when the role has none. Any thread.
*/
const std::vector<RoleFilterTerm>& roleFilterTerms (const juce::String& role);

/** The fixed SQL condition over the alias `s` for an instrument role (its
    `roleFilterTerms` joined with " OR " in parentheses), or the empty text when the role has
    none. Nothing of the role text is spliced into the condition.
*/
juce::String roleFilterSql (const juce::String& role);
} // namespace deze
