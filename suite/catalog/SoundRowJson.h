#pragma once

// The catalog layer: a row of `sounds` written as the sound object every product's page
// receives, straight into JSON text.

#include <juce_core/juce_core.h>

#include <string>

struct sqlite3_stmt;

namespace deze
{
class SuiteState;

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

/** A catalog row's `peaks` text ("0.1,0.5,...") as an array of numbers. Every comma
    separates two pieces, so ",," and a trailing "," give pieces of 0.
*/
juce::var peakValues (const juce::String& text);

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
} // namespace deze
