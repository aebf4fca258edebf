#pragma once

// The catalog layer: the text pieces of a search (entity decoding, full-text match
// expressions, instrument-role conditions). Pure functions; no catalog access.

#include <juce_core/juce_core.h>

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

/** The fixed SQL condition over the alias `s` for an instrument role, or the empty text
    when the role has none. Nothing of the role text is spliced into the condition.
*/
juce::String roleFilterSql (const juce::String& role);
} // namespace deze
