#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace deze
{
class SuiteState;
}

namespace deze::loops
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

/** The select list of a sound row (alias `s`), in the column order `soundRowToJson`
    reads; optional columns the catalog lacks are replaced by literals. Caller holds
    `catalogMutex`.
*/
juce::String soundSelectColumns (const SuiteState& state);

/** A JSON value already written as text. JUCE's JSON writer (which the page bridge uses
    for replies) copies the text unchanged, so large replies are written once, straight
    into text, instead of through a tree of vars.
*/
class JsonText : public juce::DynamicObject
{
public:
    explicit JsonText (std::string jsonText)
        : text (std::move (jsonText))
    {
    }
    const std::string& getText() const noexcept { return text; }
    void writeAsJSON (juce::OutputStream& out, int, bool, int) override { out.write (text.data(), text.size()); }
    Ptr clone() override { return new JsonText (text); }

private:
    std::string text;
};

/** One sound row written as the JSON text of its sound object, in two parts around the
    "duration" value so that a duration read later can be put in place; with what the
    search needs to order and choose rows.
*/
struct SoundRowText
{
    int id = 0;
    int productId = 0;
    std::string labelName; // decoded
    std::string head;      // "{" ... "\"duration\": "
    double duration = 0.0;
    std::string tail;  // ", \"product\": " ... without the closing brace
    std::string snake; // the snake-case copies (", \"product_id\": " ...), when asked for
    bool durationPending = false;
    juce::File wav;
};

/** What stays the same for every row of one query: the samples folder the caller took
    from a settings copy, and whether the local WAV index had any entry when it began.
*/
struct SoundRowContext
{
    juce::File samplesFolder;
    bool anyLocalWav = true;
    bool snakeCaseCopies = false;
    bool readDurationsNow = true; // false: mark the row pending instead of reading its WAV

    static SoundRowContext forQuery (SuiteState& state, const juce::File& samplesFolder);
};

/** The samples folder a catalog query passes to its sound rows: the settings' folder when it
    is an absolute path, else the default one. Takes `settingsMutex` briefly; call it before
    taking `catalogMutex`.
*/
juce::File querySamplesFolder (SuiteState& state);

/** Writes the current row of `statement` (select list `soundSelectColumns`) as a sound
    object. A local sound without a cached duration has its WAV header read at once, or
    is marked pending when the context says so (catalog queries: no file is read while
    they hold `catalogMutex`). Takes `durationsMutex` and `localWavIndexMutex` briefly.
*/
void writeSoundRow (SuiteState& state, sqlite3_stmt* statement, const SoundRowContext& context, SoundRowText& row);

/** Reads the WAV header of a pending row and caches a length above 0.05 s in memory (the
    duration file is not written). Without `catalogMutex`.
*/
void resolvePendingDuration (SuiteState& state, SoundRowText& row);

/** Appends the complete JSON object of a row. */
void appendSoundJson (std::string& out, const SoundRowText& row);

/** The sound object the page receives for the current row of `statement`, whose select
    list is `soundSelectColumns`; `samplesFolder` comes from a settings copy the caller
    took. Reads the WAV header of a local sound without a cached duration. Caller holds
    `catalogMutex`.
*/
juce::var soundRowToJson (SuiteState& state, sqlite3_stmt* statement, const juce::File& samplesFolder);

/** How long a query that reads a table of the catalog warm-up (the loop ids of the text
    search and seeded order, the generator's candidates) waits, without `catalogMutex`, for a
    warm-up that is still running; after it the query builds what it lacks itself.
*/
constexpr int catalogWarmupWaitMs = 5000;

/** Locks `catalogMutex` for a catalog query on a worker thread. While `catalogStatus` waits
    for the mutex (the message thread's only wait on the catalog) workers give way, so that
    it waits for the query that holds the catalog and not for queries queued behind it: a
    worker takes the mutex only when it is free and nobody waits in `catalogStatus`, and
    otherwise sleeps 0.5 ms and looks again. Worker threads that hold none of the state's
    mutexes; blocks until the catalog is free.
*/
std::unique_lock<std::mutex> lockCatalogForWorker (SuiteState& state);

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
