#pragma once

// "Deze Zevir": one catalog sound as the object its page receives (the sound search, the
// lookup by id and the soundscape generator all describe their sounds with it).

#include <juce_core/juce_core.h>

struct sqlite3_stmt;

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** The select list of an ambience sound row over the alias `s`, in the order
    `zevirSoundRowToJson` reads it: "s.id, s.title, s.category, s.bpm, s.key, s.scale,
    s.product_id, s.product_title, s.label_name, s.tags, s.peaks, s.downloads", then
    ", s.ins_tags" or ", ''", ", s.genre_tags" or ", ''", ", s.sound_group" or ", 'zevir'"
    as the open catalog has those columns. Reads the schema flags: the caller holds
    `catalogMutex`. A query puts it first in its SELECT.
*/
juce::String zevirSoundColumnsSql (const SuiteState& state);

/** What stays the same for every row of one query: the samples folder (from a settings
    copy), the media endpoint, and whether the local WAV index held any name when the query
    began (an empty index spares the lookups).
*/
struct ZevirRowContext
{
    juce::File samplesFolder;
    juce::String mediaEndpoint;
    bool anyLocalWav = true;

    /** Takes the media endpoint's and the WAV index's mutexes briefly; callable with
        `catalogMutex` held (their lock order allows it). */
    static ZevirRowContext forQuery (SuiteState& state, const juce::File& samplesFolder);
};

/** The sound object of the current row of `statement`, whose SELECT begins with
    `zevirSoundColumnsSql`: "id", "title" (entities decoded), "category", "bpm", "key"
    ("C" when empty; "m" added for the scale "Minor"), "rootKey", "rootMidiNote",
    "downloads", "audioUrl", "localWavPath" (only when the local WAV index holds the sound's
    WAV name), "productId", "packTitle", "labelName", "insTags", "genreTags", "soundGroup"
    ("zevir" when empty), "product" {id, title, label, image}, "peaks" (left out for an
    empty text or "0") and "tagsStr", in this order. Never fails: NULL columns read as ""
    and 0. Worker threads with `catalogMutex` held; takes the WAV index mutex briefly.
*/
juce::var zevirSoundRowToJson (SuiteState& state, sqlite3_stmt* statement, const ZevirRowContext& context);

/** The same with a context made for this one row. */
juce::var zevirSoundRowToJson (SuiteState& state, sqlite3_stmt* statement, const juce::File& samplesFolder);

/** The key text of a sound: "C" for an empty key, the key followed by "m" when the scale is
    exactly "Minor", else the key as stored. Pure.
*/
juce::String zevirKeyText (const juce::String& key, const juce::String& scale);

/** The `peaks` text as numbers: split at every ",", each field read as the framework reads
    a double (0 when it holds no number). Empty for an empty text or exactly "0". Pure.
*/
juce::Array<juce::var> zevirPeaksFromText (const char* text);
} // namespace deze::ambience
