#include "ambience/library/ZevirSoundObject.h"

#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace deze::ambience
{
namespace
{
enum Column
{
    colId,
    colTitle,
    colCategory,
    colBpm,
    colKey,
    colScale,
    colProductId,
    colProductTitle,
    colLabelName,
    colTags,
    colPeaks,
    colDownloads,
    colInsTags,
    colGenreTags,
    colSoundGroup
};

const char* rawText (sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    return text != nullptr ? text : "";
}

juce::String textOf (sqlite3_stmt* statement, int column)
{
    return juce::String::fromUTF8 (rawText (statement, column));
}

namespace keys
{
const juce::Identifier id ("id"), title ("title"), category ("category"), bpm ("bpm"), key ("key"), rootKey ("rootKey"),
    rootMidiNote ("rootMidiNote"), downloads ("downloads"), audioUrl ("audioUrl"), localWavPath ("localWavPath"),
    productId ("productId"), packTitle ("packTitle"), labelName ("labelName"), insTags ("insTags"),
    genreTags ("genreTags"), soundGroup ("soundGroup"), product ("product"), label ("label"), image ("image"),
    peaks ("peaks"), tagsStr ("tagsStr");
}
} // namespace

juce::String zevirSoundColumnsSql (const SuiteState& state)
{
    juce::String sql ("s.id, s.title, s.category, s.bpm, s.key, s.scale, s.product_id, s.product_title, "
                      "s.label_name, s.tags, s.peaks, s.downloads");
    sql << (state.hasInsTags ? ", s.ins_tags" : ", ''");
    sql << (state.hasGenreTags ? ", s.genre_tags" : ", ''");
    sql << (state.hasSoundGroup ? ", s.sound_group" : ", 'zevir'");
    return sql;
}

ZevirRowContext ZevirRowContext::forQuery (SuiteState& state, const juce::File& samplesFolder)
{
    ZevirRowContext context;
    context.samplesFolder = samplesFolder;
    context.mediaEndpoint = state.getMediaEndpoint();
    std::lock_guard<std::mutex> lock (state.localWavIndexMutex);
    context.anyLocalWav = !state.localWavNames.empty();
    return context;
}

juce::String zevirKeyText (const juce::String& key, const juce::String& scale)
{
    if (key.isEmpty())
        return "C";
    return scale == "Minor" ? key + "m" : key;
}

juce::Array<juce::var> zevirPeaksFromText (const char* text)
{
    juce::Array<juce::var> peaks;
    if (text == nullptr || *text == 0 || std::strcmp (text, "0") == 0)
        return peaks;

    juce::String field;
    for (const char* piece = text;;)
    {
        const char* end = piece;
        while (*end != 0 && *end != ',')
            ++end;
        field = juce::String::fromUTF8 (piece, static_cast<int> (end - piece));
        peaks.add (field.getDoubleValue());
        if (*end == 0)
            break;
        piece = end + 1;
    }
    return peaks;
}

juce::var zevirSoundRowToJson (SuiteState& state, sqlite3_stmt* statement, const juce::File& samplesFolder)
{
    return zevirSoundRowToJson (state, statement, ZevirRowContext::forQuery (state, samplesFolder));
}

juce::var zevirSoundRowToJson (SuiteState& state, sqlite3_stmt* statement, const ZevirRowContext& context)
{
    const int id = sqlite3_column_int (statement, colId);
    const int productId = sqlite3_column_int (statement, colProductId);
    const auto storedTitle = textOf (statement, colTitle);
    const auto key = textOf (statement, colKey);
    const juce::String idText (id);

    // The WAV's name comes from the title as stored, before entities are decoded.
    juce::String localWavPath;
    if (context.anyLocalWav)
    {
        const auto wavName = localWavFileName (idText, storedTitle);
        if (state.isLocalWavIndexed (wavName))
            localWavPath = localWavPathFor (context.samplesFolder, idText, storedTitle).getFullPathName();
    }

    const auto packTitle = decodeHtmlEntities (textOf (statement, colProductTitle));
    const auto labelName = decodeHtmlEntities (textOf (statement, colLabelName));
    auto soundGroup = textOf (statement, colSoundGroup);
    if (soundGroup.isEmpty())
        soundGroup = "zevir";

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty (keys::id, id);
    object->setProperty (keys::title, decodeHtmlEntities (storedTitle));
    object->setProperty (keys::category, textOf (statement, colCategory));
    object->setProperty (keys::bpm, sqlite3_column_int (statement, colBpm));
    object->setProperty (keys::key, zevirKeyText (key, textOf (statement, colScale)));
    object->setProperty (keys::rootKey, key.isEmpty() ? juce::String ("C") : key);
    object->setProperty (keys::rootMidiNote, keyNameToMidiNote (key));
    object->setProperty (keys::downloads, sqlite3_column_int (statement, colDownloads));
    object->setProperty (keys::audioUrl, context.mediaEndpoint + "/_media/sounds/" + idText + ".mp3");
    object->setProperty (keys::localWavPath, localWavPath);
    object->setProperty (keys::productId, productId);
    object->setProperty (keys::packTitle, packTitle);
    object->setProperty (keys::labelName, labelName);
    object->setProperty (keys::insTags, textOf (statement, colInsTags));
    object->setProperty (keys::genreTags, textOf (statement, colGenreTags));
    object->setProperty (keys::soundGroup, soundGroup);

    auto* product = new juce::DynamicObject();
    product->setProperty (keys::id, productId);
    product->setProperty (keys::title, packTitle);
    product->setProperty (keys::label, labelName);
    product->setProperty (keys::image,
                          context.mediaEndpoint + "/_media/images/card_images/p" + juce::String (productId) + ".webp");
    object->setProperty (keys::product, juce::var (product));

    auto peaks = zevirPeaksFromText (rawText (statement, colPeaks));
    if (!peaks.isEmpty())
        object->setProperty (keys::peaks, std::move (peaks));
    object->setProperty (keys::tagsStr, textOf (statement, colTags));
    return result;
}
} // namespace deze::ambience
