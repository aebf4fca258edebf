#include "suite/catalog/SoundRowJson.h"

#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

namespace deze
{
juce::String soundSelectColumns (const SuiteState& state)
{
    juce::String columns ("s.id, s.title, s.category, s.bpm, s.key, s.scale, s.product_id, s.product_title, "
                          "s.label_name, s.tags, s.peaks, s.downloads, ");
    columns << (state.hasInsTags ? "s.ins_tags" : "''") << ", " << (state.hasGenreTags ? "s.genre_tags" : "''") << ", "
            << (state.hasSoundGroup ? "s.sound_group" : "'loops'");
    return columns;
}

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

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped; other
// characters are written as they are (JSON text is UTF-8).
void appendString (std::string& out, const char* text, size_t length)
{
    out += '"';
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char> (c);
        }
        else if (c < 0x20)
        {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        else
            out += static_cast<char> (c);
    }
    out += '"';
}

void appendString (std::string& out, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    appendString (out, utf8, std::strlen (utf8));
}

// Catalog text as a JSON string: invalid UTF-8 goes through JUCE's decoder first.
void appendColumnString (std::string& out, const char* text)
{
    const auto length = std::strlen (text);
    if (juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length)))
        appendString (out, text, length);
    else
        appendString (out, juce::String::fromUTF8 (text, static_cast<int> (length)));
}

// Catalog text through decodeHtmlEntities, without making a String when there is no "&".
void appendDecodedString (std::string& out, const char* text, std::string* copy = nullptr)
{
    if (std::strchr (text, '&') == nullptr)
    {
        appendColumnString (out, text);
        if (copy != nullptr)
            *copy = text;
        return;
    }
    const auto decoded = decodeHtmlEntities (juce::String::fromUTF8 (text));
    appendString (out, decoded);
    if (copy != nullptr)
        *copy = decoded.toStdString();
}

void appendNumber (std::string& out, juce::int64 value)
{
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

// The shortest text that reads back as the same double, whatever the locale.
void appendNumber (std::string& out, double value)
{
    if (!std::isfinite (value))
        value = 0.0;
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

void appendKey (std::string& out, const char* key)
{
    out += '"';
    out += key;
    out += "\": ";
}

// The first four pieces of a tag text split at every single space (empty pieces count).
void appendTags (std::string& out, const char* tags)
{
    out += '[';
    if (*tags != 0)
    {
        int pieces = 0;
        const char* start = tags;
        for (const char* p = tags;; ++p)
        {
            if (*p == ' ' || *p == 0)
            {
                if (pieces++ > 0)
                    out += ", ";
                const std::string piece (start, p);
                appendColumnString (out, piece.c_str());
                if (pieces == 4 || *p == 0)
                    break;
                start = p + 1;
            }
        }
    }
    out += ']';
}

// Whether a piece of text is a plain decimal JSON number as it stands (then it is copied
// unchanged: the page reads the same value from it). Exponents are left to the parser,
// which turns an overflow into 0 rather than infinity.
bool isJsonNumber (const char* p, const char* end)
{
    if (p < end && *p == '-')
        ++p;
    if (p == end || *p < '0' || *p > '9')
        return false;
    if (*p == '0')
        ++p;
    else
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
    if (p < end && *p == '.')
    {
        const auto* digits = ++p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p == digits)
            return false;
    }
    return p == end;
}

// Numbers between commas (a piece that is no number reads 0); "" and "0" give null.
void appendPeaks (std::string& out, const char* text)
{
    if (text[0] == 0 || (text[0] == '0' && text[1] == 0))
    {
        out += "null";
        return;
    }

    out += '[';
    const char* piece = text;
    for (;;)
    {
        const char* end = piece;
        while (*end != 0 && *end != ',')
            ++end;

        if (piece != text)
            out += ", ";

        const auto length = static_cast<size_t> (end - piece);
        if (length <= 24 && isJsonNumber (piece, end))
            out.append (piece, length);
        else
        {
            double value = 0.0;
            char buffer[64];
            if (length < sizeof (buffer))
            {
                std::memcpy (buffer, piece, length);
                buffer[length] = 0;
                juce::CharPointer_UTF8 number (buffer);
                value = juce::CharacterFunctions::readDoubleValue (number);
            }
            appendNumber (out, value);
        }

        if (*end == 0)
            break;
        piece = end + 1;
    }
    out += ']';
}
} // namespace

juce::File querySamplesFolder (SuiteState& state)
{
    const auto folder = state.getSettingsSnapshot().samplesDirectory;
    return isAbsoluteSettingsPath (folder) ? juce::File (folder) : state.getSamplesDirectory();
}

SoundRowContext SoundRowContext::forQuery (SuiteState& state, const juce::File& samplesFolder)
{
    SoundRowContext context;
    context.samplesFolder = samplesFolder;
    std::lock_guard<std::mutex> lock (state.localWavIndexMutex);
    context.anyLocalWav = !state.localWavNames.empty();
    return context;
}

void writeSoundRow (SuiteState& state, sqlite3_stmt* statement, const SoundRowContext& context, SoundRowText& row)
{
    const int id = sqlite3_column_int (statement, colId);
    const int productId = sqlite3_column_int (statement, colProductId);
    const char* storedTitle = rawText (statement, colTitle);
    const char* key = rawText (statement, colKey);
    const char* scale = rawText (statement, colScale);

    // The WAV name comes from the stored title, before decoding.
    const juce::String idText (id);
    bool isLocal = false;
    juce::File wav;
    if (context.anyLocalWav)
    {
        // The sound's own file: a file of its title's name that holds another sound is not it.
        if (const auto path =
                indexedSoundWavPath (state, context.samplesFolder, idText, juce::String::fromUTF8 (storedTitle));
            path.isNotEmpty())
        {
            wav = juce::File (path);
            isLocal = true;
        }
    }

    row.id = id;
    row.productId = productId;
    row.durationPending = false;
    row.duration = id > 0 ? std::max (0.0, state.getSoundDuration (id)) : 0.0;
    if (row.duration <= 0.0 && isLocal)
    {
        row.wav = wav;
        if (context.readDurationsNow)
            resolvePendingDuration (state, row);
        else
            row.durationPending = true;
    }

    auto& h = row.head;
    h.clear();
    h.reserve (1024);
    h += '{';
    appendKey (h, "id");
    appendNumber (h, static_cast<juce::int64> (id));
    h += ", ";
    appendKey (h, "title");
    appendDecodedString (h, storedTitle);
    h += ", ";
    appendKey (h, "category");
    appendColumnString (h, rawText (statement, colCategory));
    h += ", ";
    appendKey (h, "bpm");
    appendNumber (h, static_cast<juce::int64> (sqlite3_column_int (statement, colBpm)));
    h += ", ";
    appendKey (h, "key");
    if (*key == 0)
        h += "\"\"";
    else
        appendColumnString (h, (std::string (key) + (std::strcmp (scale, "Minor") == 0 ? "m" : "")).c_str());
    h += ", ";
    appendKey (h, "rootKey");
    appendColumnString (h, key);
    h += ", ";
    appendKey (h, "scale");
    appendColumnString (h, scale);
    h += ", ";
    appendKey (h, "downloads");
    appendNumber (h, static_cast<juce::int64> (sqlite3_column_int (statement, colDownloads)));

    const std::string mediaHost = state.getMediaEndpoint().toStdString();
    std::string audioUrl (mediaHost);
    audioUrl += "/_media/sounds/";
    appendNumber (audioUrl, static_cast<juce::int64> (id));
    audioUrl += ".mp3";
    h += ", ";
    appendKey (h, "audioUrl");
    appendString (h, audioUrl.data(), audioUrl.size());
    h += ", ";
    appendKey (h, "productId");
    appendNumber (h, static_cast<juce::int64> (productId));

    // Pack title and label are written twice (here and in "product"): kept as JSON text.
    std::string packTitleJson, labelJson;
    appendDecodedString (packTitleJson, rawText (statement, colProductTitle));
    appendDecodedString (labelJson, rawText (statement, colLabelName), &row.labelName);
    h += ", ";
    appendKey (h, "packTitle");
    h += packTitleJson;
    h += ", ";
    appendKey (h, "labelName");
    h += labelJson;
    h += ", ";
    appendKey (h, "insTags");
    appendDecodedString (h, rawText (statement, colInsTags));
    h += ", ";
    appendKey (h, "genreTags");
    appendDecodedString (h, rawText (statement, colGenreTags));
    h += ", ";
    appendKey (h, "soundGroup");
    appendColumnString (h, rawText (statement, colSoundGroup));

    std::string localPathJson = "\"\"";
    if (isLocal)
    {
        localPathJson.clear();
        appendString (localPathJson, wav.getFullPathName());
    }
    h += ", ";
    appendKey (h, "localWavPath");
    h += localPathJson;

    std::string artworkJson = "\"\"";
    if (productId >= 1)
    {
        std::string artwork (mediaHost);
        artwork += "/_media/images/card_images/p";
        appendNumber (artwork, static_cast<juce::int64> (productId));
        artwork += ".webp";
        artworkJson.clear();
        appendString (artworkJson, artwork.data(), artwork.size());
    }
    h += ", ";
    appendKey (h, "artwork");
    h += artworkJson;
    h += ", ";
    appendKey (h, "duration");

    auto& t = row.tail;
    t.clear();
    t.reserve (1024);
    t += ", ";
    appendKey (t, "product");
    t += '{';
    appendKey (t, "id");
    appendNumber (t, static_cast<juce::int64> (productId));
    t += ", ";
    appendKey (t, "title");
    t += packTitleJson;
    t += ", ";
    appendKey (t, "label");
    t += labelJson;
    t += ", ";
    appendKey (t, "image");
    t += artworkJson;
    t += "}, ";
    appendKey (t, "tags");
    appendTags (t, rawText (statement, colTags));
    t += ", ";
    appendKey (t, "peaks");
    appendPeaks (t, rawText (statement, colPeaks));

    row.snake.clear();
    if (context.snakeCaseCopies)
    {
        auto& c = row.snake;
        c += ", ";
        appendKey (c, "product_id");
        appendNumber (c, static_cast<juce::int64> (productId));
        c += ", ";
        appendKey (c, "product_title");
        c += packTitleJson;
        c += ", ";
        appendKey (c, "label_name");
        c += labelJson;
        c += ", ";
        appendKey (c, "preview_url");
        appendString (c, audioUrl.data(), audioUrl.size());
        c += ", ";
        appendKey (c, "artwork_url");
        c += artworkJson;
        c += ", ";
        appendKey (c, "local_wav_path");
        c += localPathJson;
    }
}

void resolvePendingDuration (SuiteState& state, SoundRowText& row)
{
    row.duration = wavDurationSeconds (row.wav);
    row.durationPending = false;
    if (row.duration > 0.05)
        state.setSoundDuration (row.id, row.duration, false);
}

void appendSoundJson (std::string& out, const SoundRowText& row)
{
    out += row.head;
    appendNumber (out, row.duration);
    out += row.tail;
    out += row.snake;
    out += '}';
}

juce::var soundRowToJson (SuiteState& state, sqlite3_stmt* statement, const juce::File& samplesFolder)
{
    const auto context = SoundRowContext::forQuery (state, samplesFolder);
    SoundRowText row;
    writeSoundRow (state, statement, context, row);
    std::string text;
    appendSoundJson (text, row);
    juce::var parsed;
    TextGuards::parseJson (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())), parsed);
    return parsed;
}

juce::var peakValues (const juce::String& text)
{
    juce::Array<juce::var> values;
    int start = 0;
    for (;;)
    {
        const int comma = text.indexOfChar (start, ',');
        values.add (text.substring (start, comma < 0 ? text.length() : comma).getDoubleValue());
        if (comma < 0)
            break;
        start = comma + 1;
    }
    return values;
}
} // namespace deze
