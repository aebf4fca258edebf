#pragma once

// The sound object of every sampler catalog reply that lists sounds (searches, lookups by
// id, the patch inspirer's picks) and the select list its rows come from.

#include <juce_core/juce_core.h>

struct sqlite3_stmt;

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** The select list of a sampler sound row (alias `s`), 15 columns: id, title, category, bpm,
    key, scale, product_id, product_title, label_name, tags, peaks, downloads, then
    ins_tags, genre_tags and sound_group, each replaced by '' when the catalog lacks it.
    Caller holds `catalogMutex` (reads the schema flags).
*/
juce::String samplerSoundSelectColumns (const SuiteState& state);

/** What every row of one query shares: the samples folder (from a settings copy taken
    before `catalogMutex`) and the media host's base address (scheme and host).
*/
struct SoundObjectContext
{
    juce::File samplesFolder;
    juce::String mediaBase;

    /** The samples folder and media host of the state's settings. Takes `settingsMutex`
        briefly: call it before taking `catalogMutex`.
    */
    static SoundObjectContext of (SuiteState& state);
};

/** The sound object of the current row of `statement` (select list
    `samplerSoundSelectColumns`; later columns are ignored): its texts, "key" with "m" for
    the scale "Minor", "rootMidiNote", the preview and artwork addresses on the media host,
    "localWavPath" when the sound's WAV file lies in the samples folder (a folder of that
    name does not count), the nested "product" and "peaks" when the row has a waveform.
    Does not step the statement. One file-attribute query; no file is opened.
*/
juce::var samplerSoundRowToJson (sqlite3_stmt* statement, const SoundObjectContext& context);
} // namespace deze::sampler
