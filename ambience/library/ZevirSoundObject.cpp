/*
 * Builds the select list for a sound row and turns the current row of such a statement into the
 * JSON object the page receives. The select list and the column positions form one contract: rows
 * are read by position, so both must change together. A context made once per query carries the
 * values shared by its rows, and each row then combines its columns with that context. Peaks, the
 * bulkiest field, are parsed straight from SQLite's buffer, with a quick path for plain decimals.
 */
#include "ambience/library/ZevirSoundObject.h"

#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace deze::ambience
{
namespace
{
// Zero-based result positions, in the order zevirSoundColumnsSql writes them. Inserting a column
// in one place only would shift every later read, for example downloads at 11 and the sound group
// at 14.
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

// A plain decimal field ("0.307", "-12", "5.") read exactly: at most 15 digits make a
// mantissa below 2^53 and a power of ten up to 10^15, both exact doubles, so their quotient
// is the correctly rounded value the framework's reader gives too. Anything else (blanks,
// exponents, more digits, no digit) returns false and is left to that reader.
bool readPlainDecimal (const char* p, double& value)
{
    bool negative = false;
    // Either sign is stepped over; only "-" marks the number as negative.
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    std::int64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool afterPoint = false;
    for (;; ++p)
    {
        if (*p >= '0' && *p <= '9')
        {
            // Leading zeros count as digits too. The limit also bounds the decimals, which keeps
            // the index into the table of powers at 15 or less.
            if (++digits > 15)
                return false;
            mantissa = mantissa * 10 + (*p - '0');
            decimals += afterPoint ? 1 : 0;
        }
        else if (*p == '.' && !afterPoint)
            afterPoint = true;
        else
            break;
    }
    // A negative zero is left to the framework's reader, whose sign of zero depends on the
    // digits' layout.
    if (digits == 0 || (negative && mantissa == 0) || (*p != ',' && *p != 0))
        return false;
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // For "0.307" the mantissa is 307 with 3 decimals, so the result is 307 / 1000. "5." has no
    // decimals and is divided by 1.
    value = static_cast<double> (mantissa) / powers[decimals];
    if (negative)
        value = -value;
    return true;
}

// The pointer belongs to the statement and lasts only until the row is stepped, the statement
// reset or finalised, or the column converted; use it at once or copy it. NULL reads as empty
// text.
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
// Built once because making a juce::Identifier looks its name up in a shared string pool, which
// would otherwise be repeated for every key of every row.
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
    // A column the catalog lacks is replaced by a constant, so the row keeps its 15 columns and
    // the positions after it stay valid.
    sql << (state.hasInsTags ? ", s.ins_tags" : ", ''");
    sql << (state.hasGenreTags ? ", s.genre_tags" : ", ''");
    sql << (state.hasSoundGroup ? ", s.sound_group" : ", 'zevir'");
    return sql;
}

ZevirRowContext ZevirRowContext::forQuery (SuiteState& state, const juce::File& samplesFolder)
{
    ZevirRowContext context;
    context.samplesFolder = samplesFolder;
    // Fetched before the index mutex is taken, so the two locks are not held together.
    context.mediaEndpoint = state.getMediaEndpoint();
    std::lock_guard<std::mutex> lock (state.localWavIndexMutex);
    // A snapshot: if the index is empty now, rows built with this context skip the lookup even
    // when names are added meanwhile.
    context.anyLocalWav = !state.localWavNames.empty();
    return context;
}

juce::String zevirKeyText (const juce::String& key, const juce::String& scale)
{
    // The scale is ignored without a key, so an empty key with "Minor" gives "C" and not "Cm".
    // Otherwise "A" with "Minor" gives "Am", while "minor" in lower case leaves "A".
    if (key.isEmpty())
        return "C";
    return scale == "Minor" ? key + "m" : key;
}

juce::Array<juce::var> zevirPeaksFromText (const char* text)
{
    juce::Array<juce::var> peaks;
    // Only the exact text "0" means no peaks; "0,0" still gives two zeros.
    if (text == nullptr || *text == 0 || std::strcmp (text, "0") == 0)
        return peaks;

    // Counts fields as commas plus one, to allocate once. "0.1,0.5," has three fields, the last
    // one empty and read as 0, and the loop below adds the same three.
    int fields = 1;
    for (const char* p = text; *p != 0; ++p)
        fields += *p == ',' ? 1 : 0;
    peaks.ensureStorageAllocated (fields);

    // Each field read in place as the framework reads a double: the reading stops at the
    // first character that is no part of a number, so at the latest at the next comma.
    for (const char* piece = text;;)
    {
        // Starts at 0 for each field; the quick reader writes it only on success, and the
        // framework's reader handles whatever it declines.
        double value = 0.0;
        if (!readPlainDecimal (piece, value))
            value = juce::CharacterFunctions::getDoubleValue (juce::CharPointer_UTF8 (piece));
        peaks.add (value);
        const char* end = std::strchr (piece, ',');
        if (end == nullptr)
            break;
        piece = end + 1;
    }
    return peaks;
}

// Makes a new context, and so takes its locks, for each call. Code that walks many rows should
// build one context and use the other overload.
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
    // Skipped when the index was empty at the start of the query; the path then stays empty, but
    // the key is still written.
    if (context.anyLocalWav)
    {
        localWavPath = indexedSoundWavPath (state, context.samplesFolder, idText, storedTitle);
    }

    const auto packTitle = decodeHtmlEntities (textOf (statement, colProductTitle));
    const auto labelName = decodeHtmlEntities (textOf (statement, colLabelName));
    auto soundGroup = textOf (statement, colSoundGroup);
    // Covers rows whose group is NULL or empty; catalogs without the column get the same word from
    // the select list.
    if (soundGroup.isEmpty())
        soundGroup = "zevir";

    const auto imageUrl = context.mediaEndpoint + "/_media/images/card_images/p" + juce::String (productId) + ".webp";
    // A raw pointer until juce::var (product) takes a reference in the property list below; the
    // object is reference-counted, so nothing deletes it by hand.
    auto* product = new juce::DynamicObject();
    product->getProperties() = juce::NamedValueSet{
        {keys::id, productId}, {keys::title, packTitle}, {keys::label, labelName}, {keys::image, imageUrl}};

    // The properties in their order, set at once (one allocation instead of one per key).
    auto* object = new juce::DynamicObject();
    // Takes the reference at once, so the result owns the object while its properties are filled
    // in.
    juce::var result (object);
    // "key" carries the minor mark while "rootKey" and "rootMidiNote" come from the bare key: "A"
    // in "Minor" gives "Am" but the root "A". This assignment replaces the whole set, so the later
    // additions must follow it.
    object->getProperties() = juce::NamedValueSet{
        {keys::id, id},
        {keys::title, decodeHtmlEntities (storedTitle)},
        {keys::category, textOf (statement, colCategory)},
        {keys::bpm, sqlite3_column_int (statement, colBpm)},
        {keys::key, zevirKeyText (key, textOf (statement, colScale))},
        {keys::rootKey, key.isEmpty() ? juce::String ("C") : key},
        {keys::rootMidiNote, keyNameToMidiNote (key)},
        {keys::downloads, sqlite3_column_int (statement, colDownloads)},
        {keys::audioUrl, context.mediaEndpoint + "/_media/sounds/" + idText + ".mp3"},
        {keys::localWavPath, localWavPath},
        {keys::productId, productId},
        {keys::packTitle, packTitle},
        {keys::labelName, labelName},
        {keys::insTags, textOf (statement, colInsTags)},
        {keys::genreTags, textOf (statement, colGenreTags)},
        {keys::soundGroup, soundGroup},
        {keys::product, juce::var (product)},
    };

    auto& properties = object->getProperties();
    // Parsed from the statement's own text without a copy, which holds because the row is not
    // stepped in between.
    auto peaks = zevirPeaksFromText (rawText (statement, colPeaks));
    if (!peaks.isEmpty())
        properties.set (keys::peaks, std::move (peaks));
    // Set after the peaks so that it stays the last key whether or not peaks were written.
    properties.set (keys::tagsStr, textOf (statement, colTags));
    return result;
}
} // namespace deze::ambience
