/*
 * Turns one SQLite row of a sampler sound into the object a catalog reply carries. The select list
 * and the row reader form a pair: columns are read by position, so both must change together. What
 * is the same for every row, the samples folder and the media host, is gathered once per query in
 * the context and passed to each call.
 */
#include "sampler/library/SamplerSoundObject.h"

#include "sampler/library/SamplerSearchFilters.h"
#include "sampler/library/SoundWavName.h"
#include "suite/catalog/SoundRowJson.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

namespace deze::sampler
{
namespace
{
// The keys of the object, made once: a name looked up in JUCE's string pool for every row
// would take the pool's lock each time.
struct Keys
{
    const juce::Identifier id{"id"}, title{"title"}, category{"category"}, bpm{"bpm"}, key{"key"}, scale{"scale"},
        rootKey{"rootKey"}, rootMidiNote{"rootMidiNote"}, downloads{"downloads"}, audioUrl{"audioUrl"},
        previewUrl{"preview_url"}, artworkUrl{"artwork_url"}, localWavPath{"localWavPath"},
        localWavPathSnake{"local_wav_path"}, productId{"product_id"}, productTitle{"product_title"},
        packTitle{"packTitle"}, labelName{"labelName"}, labelNameSnake{"label_name"}, tagsStr{"tagsStr"}, tags{"tags"},
        insTags{"insTags"}, genreTags{"genreTags"}, soundGroup{"soundGroup"}, product{"product"}, label{"label"},
        image{"image"}, peaks{"peaks"};
};

const Keys& keys()
{
    // Built on the first call, which C++ makes thread-safe, and then shared by all rows.
    static const Keys k;
    return k;
}

} // namespace

juce::String samplerSoundSelectColumns (const SuiteState& state)
{
    // The order here is the index used in samplerSoundRowToJson: s.id is 0, s.downloads is 11. The
    // search also appends its total as column 15, so a new column here would shift that too.
    juce::String columns ("s.id, s.title, s.category, s.bpm, s.key, s.scale, s.product_id, s.product_title, "
                          "s.label_name, s.tags, s.peaks, s.downloads");
    // An absent column is replaced by an empty text instead of being left out, which keeps the
    // three at 12, 13 and 14 whatever the catalog's schema.
    columns << (state.hasInsTags ? ", s.ins_tags" : ", ''") << (state.hasGenreTags ? ", s.genre_tags" : ", ''")
            << (state.hasSoundGroup ? ", s.sound_group" : ", ''");
    return columns;
}

SoundObjectContext SoundObjectContext::of (SuiteState& state)
{
    return {querySamplesFolder (state), state.getMediaEndpoint()};
}

juce::var samplerSoundRowToJson (sqlite3_stmt* row, const SoundObjectContext& context)
{
    const auto& k = keys();
    const int id = sqlite3_column_int (row, 0);
    const auto title = catalogColumnText (row, 1);
    const auto storedKey = catalogColumnText (row, 4);
    const auto scale = catalogColumnText (row, 5);
    const int productId = sqlite3_column_int (row, 6);
    const auto productTitle = catalogColumnText (row, 7);
    const auto labelName = catalogColumnText (row, 8);
    const auto tags = catalogColumnText (row, 9);
    const auto peaks = catalogColumnText (row, 10);

    // Built from the folder's path: getChildFile would read a title beginning with "~" as
    // the home folder.
    juce::String localPath;
    // A default File means no folder is set; localPath then stays empty and the disk is not asked.
    if (context.samplesFolder != juce::File())
    {
        const auto wav = soundWavFileIn (context.samplesFolder, juce::String (id), title);
        if (wav.existsAsFile())
            localPath = wav.getFullPathName();
    }

    // Both addresses are composed from ids alone, without asking whether the media exists: sound
    // 12 of product 5 gives "/_media/sounds/12.mp3" and "/p5.webp".
    const auto preview = context.mediaBase + "/_media/sounds/" + juce::String (id) + ".mp3";
    const auto artwork = context.mediaBase + "/_media/images/card_images/p" + juce::String (productId) + ".webp";

    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the object, so the raw pointer stays valid while result
    // lives.
    juce::var result (object);
    object->setProperty (k.id, id);
    object->setProperty (k.title, title);
    object->setProperty (k.category, catalogColumnText (row, 2));
    object->setProperty (k.bpm, sqlite3_column_int (row, 3));
    // Stored "A" with scale "Minor" becomes "Am"; "rootKey" below keeps the plain "A". The
    // comparison is exact, and an empty key stays empty instead of becoming "m".
    object->setProperty (k.key, storedKey.isNotEmpty() && scale == "Minor" ? storedKey + "m" : storedKey);
    object->setProperty (k.scale, scale);
    object->setProperty (k.rootKey, storedKey);
    object->setProperty (k.rootMidiNote, keyStringToMidiNote (storedKey));
    object->setProperty (k.downloads, sqlite3_column_int (row, 11));
    object->setProperty (k.audioUrl, preview);
    object->setProperty (k.previewUrl, preview);
    object->setProperty (k.artworkUrl, artwork);
    object->setProperty (k.localWavPath, localPath);
    object->setProperty (k.localWavPathSnake, localPath);
    object->setProperty (k.productId, productId);
    object->setProperty (k.productTitle, productTitle);
    object->setProperty (k.packTitle, productTitle);
    object->setProperty (k.labelName, labelName);
    object->setProperty (k.labelNameSnake, labelName);
    object->setProperty (k.tagsStr, tags);
    object->setProperty (k.tags, tags);
    object->setProperty (k.insTags, catalogColumnText (row, 12));
    object->setProperty (k.genreTags, catalogColumnText (row, 13));
    object->setProperty (k.soundGroup, catalogColumnText (row, 14));

    auto* product = new juce::DynamicObject();
    product->setProperty (k.id, productId);
    product->setProperty (k.title, productTitle);
    product->setProperty (k.label, labelName);
    product->setProperty (k.image, artwork);
    // The nested var owns product from here on.
    object->setProperty (k.product, juce::var (product));

    // Without a waveform, stored as an empty text or "0", the property is left out, not set to an
    // empty list.
    if (peaks.isNotEmpty() && peaks != "0")
        object->setProperty (k.peaks, peakValues (peaks));
    return result;
}
} // namespace deze::sampler
