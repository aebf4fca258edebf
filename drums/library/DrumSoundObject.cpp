/*
 * Turns one catalog row into the JSON sound object that the drum page works with. A query selects
 * the shared column list, takes one context before it locks the catalog, and passes that context
 * along with each row it steps to. The columns are read by position, so the list and the reader
 * form one contract. Besides copying columns, the reader derives the key names, the media
 * addresses, the role and the path of a local WAV, for which it asks the disk once per row.
 */
#include "drums/library/DrumSoundObject.h"

#include "drums/engine/DrumRoleClassifier.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/catalog/SoundRowJson.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace deze::drums
{
// Positions count from 0, id to sound_group at 12. A column put in the middle shifts the numbers
// used in drumSoundRowToJson and in the id lookup, which reads the scale at 5; one added at the
// end shifts none.
const char* const drumSoundSelectColumns = "s.id, s.title, s.category, s.bpm, s.key, s.scale, s.product_id, "
                                           "s.product_title, s.label_name, s.tags, s.peaks, s.downloads, s.sound_group";

namespace
{
// The keys of the object, made once: a name looked up in JUCE's string pool for every row
// would take the pool's lock each time.
struct Keys
{
    const juce::Identifier id{"id"}, title{"title"}, category{"category"}, bpm{"bpm"}, key{"key"}, rootKey{"rootKey"},
        rootMidiNote{"rootMidiNote"}, downloads{"downloads"}, audioUrl{"audioUrl"}, localWavPath{"localWavPath"},
        productId{"productId"}, packTitle{"packTitle"}, labelName{"labelName"}, product{"product"}, label{"label"},
        image{"image"}, peaks{"peaks"}, tagsStr{"tagsStr"}, role{"role"};
};

const Keys& keys()
{
    // Built on the first call, which C++ makes thread-safe, and constant afterwards, so threads
    // can read it without a lock.
    static const Keys k;
    return k;
}

bool isNonFolderEntry (const juce::File& file)
{
    struct stat info;
    // stat follows links: a link to a file counts, while a dangling link or a missing path fails
    // and gives false.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISDIR (info.st_mode);
}
} // namespace

DrumSoundContext DrumSoundContext::of (SuiteState& state)
{
    return {querySamplesFolder (state), state.getMediaEndpoint()};
}

juce::var drumSoundRowToJson (sqlite3_stmt* row, const DrumSoundContext& context)
{
    const auto& k = keys();
    const int id = sqlite3_column_int (row, 0);
    const auto title = catalogColumnText (row, 1);
    const auto storedKey = catalogColumnText (row, 4);
    const auto scale = catalogColumnText (row, 5);
    const int productId = sqlite3_column_int (row, 6);
    const auto productTitle = catalogColumnText (row, 7);
    const auto labelName = catalogColumnText (row, 8);
    const auto peaks = catalogColumnText (row, 10);

    juce::String localPath;
    // Without a samples folder the disk is not asked, and "localWavPath" is still set, as empty
    // text.
    if (context.samplesFolder != juce::File())
    {
        const auto wav = localWavPathFor (context.samplesFolder, juce::String (id), title);
        if (isNonFolderEntry (wav))
            localPath = wav.getFullPathName();
    }

    auto* object = new juce::DynamicObject();
    // The var takes its reference at once, so the object is freed if a later step throws.
    juce::var result (object);
    object->setProperty (k.id, id);
    object->setProperty (k.title, title);
    object->setProperty (k.category, catalogColumnText (row, 2));
    object->setProperty (k.bpm, sqlite3_column_int (row, 3));
    // Stored "A" with scale "Minor" gives key "Am" and root key "A"; any other spelling of the
    // scale, "minor" included, leaves "A". An empty stored key stays empty here and becomes "C"
    // only in the root key.
    object->setProperty (k.key, storedKey.isNotEmpty() && scale == "Minor" ? storedKey + "m" : storedKey);
    object->setProperty (k.rootKey, storedKey.isNotEmpty() ? storedKey : juce::String ("C"));
    // Takes the stored key, not the "C" put in its place above.
    object->setProperty (k.rootMidiNote, keyNameToMidiNote (storedKey));
    object->setProperty (k.downloads, sqlite3_column_int (row, 11));
    object->setProperty (k.audioUrl, context.mediaBase + "/_media/sounds/" + juce::String (id) + ".mp3");
    object->setProperty (k.localWavPath, localPath);
    object->setProperty (k.productId, productId);
    object->setProperty (k.packTitle, productTitle);
    object->setProperty (k.labelName, labelName);

    auto* product = new juce::DynamicObject();
    product->setProperty (k.id, productId);
    product->setProperty (k.title, productTitle);
    product->setProperty (k.label, labelName);
    // Pack 42 gives a name ending in "p42.webp". The address is built from the id alone, with no
    // check that an image exists.
    product->setProperty (k.image,
                          context.mediaBase + "/_media/images/card_images/p" + juce::String (productId) + ".webp");
    object->setProperty (k.product, juce::var (product));

    // For empty text or "0" the key is left out entirely, so readers must test for its presence.
    if (peaks.isNotEmpty() && peaks != "0")
        object->setProperty (k.peaks, peakValues (peaks));
    object->setProperty (k.tagsStr, catalogColumnText (row, 9));
    // The page hands the role to the lane it loads the sound into, which shows it on its pad.
    const auto* group = reinterpret_cast<const char*> (sqlite3_column_text (row, 12));
    // The group pointer belongs to SQLite and lasts only until the statement moves on, so it is
    // used at once. It is null for a NULL column and is passed on that way.
    object->setProperty (k.role, juce::String (drumRoleOf (title.toRawUTF8(), group)));
    return result;
}
} // namespace deze::drums
