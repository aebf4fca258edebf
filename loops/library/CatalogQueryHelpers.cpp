/*
 * Turns search text and role names into pieces of SQL, writes catalog rows as JSON text and
 * settles who gets the catalog mutex next. A query's select list comes from soundSelectColumns,
 * and writeSoundRow reads the current row by the positions in the Column enum, which repeats that
 * order. The row text stays open around its duration, so resolvePendingDuration can supply a
 * length before appendSoundJson joins the parts. soundRowToJson takes the same path for one row
 * and parses the text back into a var. Worker queries and the status call share a counter of
 * waiters that makes the workers step aside.
 */
#include "loops/library/CatalogQueryHelpers.h"

#include "loops/library/SoundFiles.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace deze::loops
{

juce::String decodeHtmlEntities (const juce::String& text)
{
    if (!text.containsChar ('&'))
        return text;

    struct Replacement
    {
        const char* entity;
        const char* character;
    };
    // Each pass works on the result of the one before, so the order counts: "&amp;quot;" first
    // becomes "&quot;" and a later pass turns that into a plain quote. Curly quotes, long dashes
    // and non-breaking spaces end as their ASCII counterparts.
    static constexpr Replacement replacements[] = {
        {"&amp;", "&"},    {"&nbsp;", " "},   {"&#160;", " "},   {"&#039;", "'"},  {"&#39;", "'"},   {"&apos;", "'"},
        {"&rsquo;", "'"},  {"&#8217;", "'"},  {"&lsquo;", "'"},  {"&#8216;", "'"}, {"&quot;", "\""}, {"&ldquo;", "\""},
        {"&#8220;", "\""}, {"&rdquo;", "\""}, {"&#8221;", "\""}, {"&ndash;", "-"}, {"&#8211;", "-"}, {"&mdash;", "-"},
        {"&#8212;", "-"},  {"&lt;", "<"},     {"&gt;", ">"},
    };

    auto result = text;
    for (const auto& r : replacements)
        result = result.replace (r.entity, r.character);
    return result;
}

//==============================================================================
namespace
{
// Search words that share one ready-made FTS5 expression. The term goes into the query as it
// stands, so it has to bring its own quotes, and parentheses when it contains OR.
struct SynonymGroup
{
    std::initializer_list<const char*> keys;
    const char* term;
};

// The parentheses hold each OR list together once terms are joined with AND, which binds tighter
// than OR in FTS5; the single phrase for loops needs none. Keys are written in lower case because
// termFor compares them with a lower-cased token.
const SynonymGroup synonymGroups[] = {
    {{"vocal", "vocals", "vox", "voice", "voices"},
     R"(("vocal"* OR "vox"* OR "voice"* OR "acapella"* OR "choir"* OR "chant"*))"},
    {{"drum", "drums"}, R"(("drum"* OR "kick"* OR "snare"* OR "hat"* OR "hihat"* OR "perc"* OR "clap"* OR "break"*))"},
    {{"synth", "synths"}, R"(("synth"* OR "lead"* OR "chord"* OR "arp"* OR "pluck"* OR "analog"*))"},
    {{"pad", "pads"}, R"(("pad"* OR "ambient"* OR "drone"* OR "atmosphere"*))"},
    {{"bass", "basses"}, R"(("bass"* OR "sub"* OR "808"* OR "reese"*))"},
    {{"fx", "sfx", "effect", "effects"},
     R"(("fx"* OR "sfx"* OR "riser"* OR "sweep"* OR "impact"* OR "uplifter"* OR "downlifter"* OR "transition"*))"},
    {{"loop", "loops"}, R"("loop"*)"},
};

// ASCII only: an accented letter is dropped from the token rather than replaced. The double quote
// is dropped too, so a token cannot end the quotes that termFor puts around it.
bool isTermCharacter (juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isLetterOrDigit (juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The pieces of a search text: split at spaces, a run between double quotes kept whole
// (with its quote characters).
juce::StringArray searchPieces (const juce::String& text)
{
    juce::StringArray pieces;
    juce::String current;
    bool quoted = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Quotes are toggled, not paired in advance, so one that is never closed keeps the rest of
        // the text in a single piece.
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted)
        {
            // A leading space or two spaces in a row add an empty piece here; buildFtsMatchQuery
            // skips it.
            pieces.add (current);
            current.clear();
        }
        else
            current += c;
    }
    // The last piece has no space behind it and is added here; an empty text therefore gives one
    // empty piece.
    pieces.add (current);
    return pieces;
}

// Gives the FTS5 expression for one token. Synonym groups are tried before the plural rule, so
// "Vocals" yields the whole vocal group and is not merely cut to "Vocal". The token must not be
// empty and must hold term characters only.
juce::String termFor (const juce::String& token)
{
    const auto key = token.toLowerCase();
    for (const auto& group : synonymGroups)
        for (const auto* word : group.keys)
            if (key == word)
                return group.term;

    // Cutting the "s" lets the prefix find both forms: "guitars" is searched as "guitar"*, which
    // matches singular and plural. Words under four letters, such as "gas", and the endings of
    // "brass", "virus" and "iris" are left whole, because there the "s" belongs to the word.
    if (key.length() >= 4 && key.endsWith ("s") && !key.endsWith ("ss") && !key.endsWith ("us") && !key.endsWith ("is"))
        return "\"" + token.dropLastCharacters (1) + "\"*";

    return "\"" + token + "\"*";
}
} // namespace

// Joins one expression per usable piece, so a row has to match every word. For example "dark -
// loops" gives "dark"* AND "loop"*: the lone dash yields no term, and "loops" is replaced by its
// synonym group's expression.
juce::String buildFtsMatchQuery (const juce::String& text)
{
    juce::StringArray terms;
    for (const auto& piece : searchPieces (text))
    {
        juce::String token;
        bool hasLetterOrDigit = false;
        for (auto p = piece.trim().getCharPointer(); !p.isEmpty(); ++p)
        {
            if (isTermCharacter (*p))
            {
                token += *p;
                hasLetterOrDigit = hasLetterOrDigit || isLetterOrDigit (*p);
            }
        }

        // "-" and "_" separate words for the full-text tokenizer: a token made only of them
        // would be an empty phrase that no row matches.
        if (token.isEmpty() || !hasLetterOrDigit)
            continue;

        terms.add (termFor (token));
    }
    return terms.joinIntoString (" AND ");
}

//==============================================================================
juce::String roleFilterSql (const juce::String& role)
{
    // Names of a role that share one condition. Both sides are fixed text, and the role is only
    // compared with the names.
    struct RoleFilter
    {
        std::initializer_list<const char*> roles;
        const char* condition;
    };
    // The first entry names the choices that mean no filter at all; its empty condition is the
    // same answer an unknown role gets after the loops. Every other condition is wrapped in
    // parentheses, so that a caller can join it to more conditions with AND.
    static const RoleFilter filters[] = {
        {{"", "all", "loop", "loops"}, ""},
        {{"vocals", "vocal", "vox"},
         "(s.title LIKE '%vocal%' OR s.title LIKE '%vox%' OR s.title LIKE '%voice%' OR s.title LIKE '%acapella%' OR "
         "s.title LIKE '%choir%' OR s.ins_tags LIKE '%vocal%' OR s.tags LIKE '%vocal%')"},
        {{"drums", "drum"},
         "(s.title LIKE '%drum%' OR s.title LIKE '%break%' OR s.title LIKE '%beat%' OR s.title LIKE '%kick%' OR "
         "s.title LIKE '%snare%' OR s.title LIKE '%top%' OR s.ins_tags LIKE '%drum%' OR s.ins_tags LIKE '%beat%')"},
        {{"percussion", "perc"},
         "(s.title LIKE '%perc%' OR s.title LIKE '%shaker%' OR s.title LIKE '%hat%' OR s.title LIKE '%hihat%' OR "
         "s.title LIKE '%bongo%' OR s.title LIKE '%conga%' OR s.title LIKE '%tamb%' OR s.title LIKE '%clap%' OR "
         "s.ins_tags LIKE '%percussion%')"},
        {{"bass", "basses"},
         "(s.title LIKE '%bass%' OR s.title LIKE '%sub%' OR s.title LIKE '%808%' OR s.title LIKE '%reese%' OR "
         "s.ins_tags LIKE '%bass%' OR s.tags LIKE '%bass%')"},
        {{"synth", "synths"},
         "(s.title LIKE '%synth%' OR s.title LIKE '%lead%' OR s.title LIKE '%arp%' OR s.title LIKE '%pluck%' OR "
         "s.title LIKE '%chord%' OR s.ins_tags LIKE '%synth%' OR s.tags LIKE '%synth%')"},
        {{"guitar/keys", "guitar", "keys", "piano"},
         "(s.title LIKE '%guitar%' OR s.title LIKE '%piano%' OR s.title LIKE '%keys%' OR s.title LIKE '%rhodes%' OR "
         "s.title LIKE '%organ%' OR s.title LIKE '%chord%' OR s.ins_tags LIKE '%guitar%' OR s.ins_tags LIKE "
         "'%piano%' OR s.ins_tags LIKE '%key%')"},
        {{"pad/zevir", "pad", "zevir"},
         "(s.title LIKE '%pad%' OR s.title LIKE '%ambient%' OR s.title LIKE '%drone%' OR s.title LIKE '%zevir%' OR "
         "s.title LIKE '%texture%' OR s.tags LIKE '%pad%' OR s.tags LIKE '%ambient%')"},
        {{"foley"}, "(s.title LIKE '%foley%' OR s.title LIKE '%texture%' OR s.tags LIKE '%foley%')"},
        {{"fx", "sfx"},
         "(s.title LIKE '%fx%' OR s.title LIKE '%riser%' OR s.title LIKE '%sweep%' OR s.title LIKE '%impact%' OR "
         "s.title LIKE '%uplifter%' OR s.title LIKE '%downlifter%' OR s.tags LIKE '%fx%' OR s.tags LIKE "
         "'%effect%')"},
    };

    // Trimming and lower-casing make " Drums " equal to "drums". The whole name has to match, so
    // "drum kit" finds no entry and gives no filter.
    const auto key = role.trim().toLowerCase();
    for (const auto& filter : filters)
        for (const auto* name : filter.roles)
            if (key == name)
                return filter.condition;
    return {};
}

//==============================================================================
juce::String soundSelectColumns (const SuiteState& state)
{
    // Rows are read by position, so adding, removing or moving a column here needs the same change
    // in the Column enum.
    juce::String columns ("s.id, s.title, s.category, s.bpm, s.key, s.scale, s.product_id, s.product_title, "
                          "s.label_name, s.tags, s.peaks, s.downloads, ");
    // A literal fills the place of an absent column, so the columns after it keep their positions
    // and the statement still compiles. A catalog without sound groups reports every sound as
    // 'loops'.
    columns << (state.hasInsTags ? "s.ins_tags" : "''") << ", " << (state.hasGenreTags ? "s.genre_tags" : "''") << ", "
            << (state.hasSoundGroup ? "s.sound_group" : "'loops'");
    return columns;
}

namespace
{
// Zero-based result positions in the order soundSelectColumns lists them: s.id is 0, s.peaks is 10
// and the sound group is 14.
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

// SQL NULL becomes an empty text, so callers can read the first character without a check. The
// pointer belongs to SQLite and ends with the next step, reset or finalise of the statement;
// anything kept longer must be copied.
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
        // Taken as unsigned so that the bytes of multi-byte UTF-8 characters, 0x80 and above, do
        // not turn negative and pass for control characters below.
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
    // appendString copies bytes of 0x80 and above unchanged, so text has to be checked before it
    // gets there or the JSON would carry invalid UTF-8.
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
    // Decoding has to come before escaping: "&quot;" turns into a bare quote, which would end the
    // JSON string early if it were not escaped afterwards.
    const auto decoded = decodeHtmlEntities (juce::String::fromUTF8 (text));
    appendString (out, decoded);
    // The copy is plain text, without the surrounding quotes and escapes that went to out.
    if (copy != nullptr)
        *copy = decoded.toStdString();
}

void appendNumber (std::string& out, juce::int64 value)
{
    // The longest 64-bit value has 20 characters with its sign, so the conversion cannot run out
    // of room and its error code needs no test.
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

// The shortest text that reads back as the same double, whatever the locale.
void appendNumber (std::string& out, double value)
{
    // JSON has no way to write infinity or NaN, so either would make the whole row unreadable.
    if (!std::isfinite (value))
        value = 0.0;
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308.
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

// The key is written without escaping, so it must be a literal free of quotes, backslashes and
// control characters.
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
    // An empty text gives an empty array; without this test the loop would write one empty tag.
    if (*tags != 0)
    {
        // Counts the pieces already written, both for the commas and for the limit: "a b c d e"
        // gives "a", "b", "c", "d", while "a", two spaces and "b" give "a", "" and "b".
        int pieces = 0;
        const char* start = tags;
        // The loop has no condition of its own: it ends at the fourth piece or at the terminating
        // zero, which also closes the last piece.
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
    // JSON allows no digit straight after a leading zero. "0.25" goes on to the point, while "05"
    // leaves its 5 unread, fails the final test and is left to the parser.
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
        // A point needs at least one digit behind it in JSON, so "5." is refused here.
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
    // For "0.5,,1e2" the result is [0.5, 0, 100]: the first piece is copied, the empty one reads 0
    // and the exponent goes through the parser. A comma at the end likewise adds a final 0.
    const char* piece = text;
    for (;;)
    {
        const char* end = piece;
        while (*end != 0 && *end != ',')
            ++end;

        // Only the first piece starts where the text starts, so this test needs no counter.
        if (piece != text)
            out += ", ";

        const auto length = static_cast<size_t> (end - piece);
        // Copying spares most of the work of parsing and printing a long waveform; a longer number
        // is parsed and printed again in its shortest form.
        if (length <= 24 && isJsonNumber (piece, end))
            out.append (piece, length);
        else
        {
            double value = 0.0;
            char buffer[64];
            // One byte is kept for the terminating zero. A piece of 64 characters or more is not
            // parsed and keeps the value 0.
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
    // A snapshot of whether the index is empty. If it is, writeSoundRow skips building and looking
    // up a WAV name for each row, and files indexed while the query runs are not noticed. The
    // other flags keep their defaults: durations are read at once and no snake-case copies are
    // written.
    context.anyLocalWav = !state.localWavNames.empty();
    return context;
}

// Settles the local file and the duration first, then writes head, tail and snake. The text parts
// are cleared each time, so one SoundRowText can serve row after row. row.wav is set only when a
// local sound has no cached duration and otherwise keeps its earlier value, so it is meaningful
// only for a row that needed its header read.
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
        const auto wavName = localWavFileName (idText, juce::String::fromUTF8 (storedTitle));
        isLocal = state.isLocalWavIndexed (wavName);
        if (isLocal)
            wav = context.samplesFolder.getChildFile (wavName);
    }

    row.id = id;
    row.productId = productId;
    row.durationPending = false;
    // Ids of 0 and below are not looked up, and a negative answer is raised to 0. From here on 0
    // means that no length is known.
    row.duration = id > 0 ? std::max (0.0, state.getSoundDuration (id)) : 0.0;
    if (row.duration <= 0.0 && isLocal)
    {
        row.wav = wav;
        // Reading the header touches the disk. When the context defers it, the caller has to run
        // resolvePendingDuration before appendSoundJson, or the object goes out with a duration of
        // 0.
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
    // The "key" field joins root and scale: "A" with "Minor" becomes "Am", and with another scale
    // it stays "A". Without a root it stays empty, so a minor sound does not end up with the key
    // "m"; rootKey below keeps the bare root.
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
    // Sound 42 gets the media host followed by /_media/sounds/42.mp3. The unescaped address is
    // kept, since the snake-case copies use it again.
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
    // The decoded label also goes to row.labelName, so rows can be compared by label without
    // reading the JSON back.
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

    // Holds finished JSON, here an empty string with its two quotes, because it is placed directly
    // behind a key. It has to be cleared before a real path is appended, or the path would follow
    // those quotes; artworkJson below works the same way.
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
    // SQLite reads a NULL product id as 0, so a sound without a product gets an empty artwork.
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
    // Leaves the head at an open key. Nothing may be added to it after this, because
    // appendSoundJson puts the number right here.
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

    // Cleared even when no copies are wanted, so a reused row does not keep those of the row
    // before it.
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

// Needs the id and wav that writeSoundRow left in the row, and takes no lock on the catalog
// itself.
void resolvePendingDuration (SuiteState& state, SoundRowText& row)
{
    row.duration = wavDurationSeconds (row.wav);
    row.durationPending = false;
    // A shorter length, say 0.03 s, still goes into this row but is not cached, so the header is
    // read again when the sound next comes up.
    if (row.duration > 0.05)
        state.setSoundDuration (row.id, row.duration, false);
}

// The order is fixed: the head ends in the open duration key, the tail starts with the comma after
// the number, and the brace closes the object after the optional copies.
void appendSoundJson (std::string& out, const SoundRowText& row)
{
    out += row.head;
    appendNumber (out, row.duration);
    out += row.tail;
    out += row.snake;
    out += '}';
}

// Uses the same writer as the text path, so the var has the same fields and values, without the
// snake-case copies. The duration is read at once, which means that a local sound without a cached
// length costs a file read inside this call.
juce::var soundRowToJson (SuiteState& state, sqlite3_stmt* statement, const juce::File& samplesFolder)
{
    const auto context = SoundRowContext::forQuery (state, samplesFolder);
    SoundRowText row;
    writeSoundRow (state, statement, context, row);
    std::string text;
    appendSoundJson (text, row);
    return juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
}

//==============================================================================
namespace
{
// Callers of `catalogStatus` waiting for the catalog (any state of the module).
std::atomic<int> statusWaiters{0};
} // namespace

std::unique_lock<std::mutex> lockCatalogForWorker (SuiteState& state)
{
    // Deferred, so that even the first attempt is made only after the count of waiters has been
    // checked.
    std::unique_lock<std::mutex> lock (state.catalogMutex, std::defer_lock);
    // The count is tested first, so a worker does not even try the mutex while someone waits. A
    // worker that passed the test just before a waiter arrived can still take it, and the waiter
    // then sits out that query. The count is shared by all states, so waiting on one briefly holds
    // back the workers of another.
    while (statusWaiters.load() > 0 || !lock.try_lock())
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    return lock;
}

CatalogStatus catalogStatus (SuiteState& state)
{
    CatalogStatus status;
    {
        // Raised before the lock is asked for and lowered once it is held, so it covers only the
        // wait; after that the mutex itself keeps the workers out.
        ++statusWaiters;
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        --statusWaiters;
        // Comes before the reads below, so the reply that triggers the opening already reports its
        // outcome.
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();

        const auto& profile = state.getProfile();
        status.isReady = state.catalogDb != nullptr;
        // A count of 0 or less is replaced by the profile's figure. Readiness depends on the
        // database pointer alone, so a status that is not ready can still carry counts.
        status.soundCount = state.catalogLoopCount > 0 ? state.catalogLoopCount : profile.fallbackLoopCount;
        status.packCount = state.catalogLoopPackCount > 0 ? state.catalogLoopPackCount : profile.fallbackLoopPackCount;
        status.version = state.catalogVersion;
    }
    // These come from outside the locked block and are read one after the other, so during an
    // update the progress and the message may belong to slightly different moments.
    status.isUpdating = state.updating.load();
    status.progress = state.updateProgress.load();
    status.message = state.getUpdateStatus();
    return status;
}
} // namespace deze::loops
