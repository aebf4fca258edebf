#pragma once

// The sound object of every drum catalog reply that lists sounds (the one-shot search, the
// lookups by id, the kit generator's picks) and the select list its rows come from.

#include <juce_core/juce_core.h>

struct sqlite3_stmt;

namespace deze
{
class SuiteState;
}

namespace deze::drums
{
/** The thirteen columns every query that feeds `drumSoundRowToJson` selects, in this order
    (alias `s`): id, title, category, bpm, key, scale, product_id, product_title,
    label_name, tags, peaks, downloads, sound_group. */
extern const char* const drumSoundSelectColumns;

/** What every row of one query shares: the samples folder of a settings copy taken before
    `catalogMutex`, and the media host's base address. */
struct DrumSoundContext
{
    juce::File samplesFolder;
    juce::String mediaBase;

    /** Reads both from the state's settings. Takes `settingsMutex` briefly: call it before
        taking `catalogMutex`. Does not create the folder. */
    static DrumSoundContext of (SuiteState& state);
};

/** The sound object of the current row of `statement` (select list
    `drumSoundSelectColumns`): "id", "title", "category", "bpm", "key" ("m" added for the
    scale "Minor", empty for an empty key), "rootKey" ("C" for an empty key), "rootMidiNote",
    "downloads", "audioUrl", "localWavPath" (the sound's WAV in the samples folder when an
    entry that is not a folder lies there), "productId", "packTitle", "labelName",
    "product" {"id", "title", "label", "image"}, "peaks" (only when the text holds values),
    "tagsStr", "role" (`drumRoleOf` the title and sound group: what a pad loaded with the
    sound is labelled). Does not step the statement; one file-attribute query, no lock, never fails.
    The caller holds `catalogMutex`. */
juce::var drumSoundRowToJson (sqlite3_stmt* statement, const DrumSoundContext& context);
} // namespace deze::drums
