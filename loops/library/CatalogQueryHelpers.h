#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct sqlite3_stmt;

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** The address of the media host that serves sound previews and pack images. */
extern const char* const mediaHostAddress;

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

/** The select list of a sound row (alias `s`), in the column order `soundRowToJson`
    reads; optional columns the catalog lacks are replaced by literals. Caller holds
    `catalogMutex`.
*/
juce::String soundSelectColumns (const SuiteState& state);

/** A sound whose duration must be read from its local WAV once the catalog lock is
    released: the object's "duration" is filled in by `resolvePendingDurations`.
*/
struct PendingDuration
{
    juce::var sound;
    juce::File wav;
    int soundId = 0;
};

/** The sound object the page receives for the current row of `statement`, whose select
    list is `soundSelectColumns`. `samplesFolder` comes from a settings copy the caller
    took. The row's duration comes from the state's duration cache; a local sound without a
    cached duration has its WAV header read, at once when `deferred` is null, otherwise
    later by `resolvePendingDurations` (catalog queries pass a list, so no file is read
    while they hold `catalogMutex`). Takes `durationsMutex` and `localWavIndexMutex`
    briefly, one at a time.
*/
juce::var soundRowToJson (SuiteState& state, sqlite3_stmt* statement, const juce::File& samplesFolder,
                          std::vector<PendingDuration>* deferred = nullptr);

/** Reads the WAV durations of deferred sounds, sets their "duration" and caches a length
    above 0.05 s in memory (the duration file is not written). Worker threads, without
    `catalogMutex`.
*/
void resolvePendingDurations (SuiteState& state, std::vector<PendingDuration>& pending);

/** A snapshot of the catalog's readiness for the page. */
struct CatalogStatus
{
    bool isReady = false;
    bool isUpdating = false;
    int soundCount = 0;
    int packCount = 0;
    juce::String version;
    float progress = 0.0f;
    juce::String message;
};

/** The catalog's status, opening the database first when it is closed, no update runs and
    "catalog.db" is larger than 1 MiB. Locks `catalogMutex` itself: any thread that holds
    none of the state's mutexes; waits while a query holds the catalog.
*/
CatalogStatus catalogStatus (SuiteState& state);
} // namespace deze::loops
