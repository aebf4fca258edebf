#include "loops/library/CatalogQueryHelpers.h"

#include "loops/library/SoundFiles.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace deze::loops
{
const char* const mediaHostAddress = "https://media.dezeaudio.com";

juce::String decodeHtmlEntities (const juce::String& text)
{
    if (!text.containsChar ('&'))
        return text;

    struct Replacement
    {
        const char* entity;
        const char* character;
    };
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
struct SynonymGroup
{
    std::initializer_list<const char*> keys;
    const char* term;
};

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
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted)
        {
            pieces.add (current);
            current.clear();
        }
        else
            current += c;
    }
    pieces.add (current);
    return pieces;
}

juce::String termFor (const juce::String& token)
{
    const auto key = token.toLowerCase();
    for (const auto& group : synonymGroups)
        for (const auto* word : group.keys)
            if (key == word)
                return group.term;

    if (key.length() >= 4 && key.endsWith ("s") && !key.endsWith ("ss") && !key.endsWith ("us") && !key.endsWith ("is"))
        return "\"" + token.dropLastCharacters (1) + "\"*";

    return "\"" + token + "\"*";
}
} // namespace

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
    struct RoleFilter
    {
        std::initializer_list<const char*> roles;
        const char* condition;
    };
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

// Property names made once: building an Identifier from text looks it up in a shared pool.
struct SoundKeys
{
    const juce::Identifier id{"id"}, title{"title"}, category{"category"}, bpm{"bpm"}, key{"key"}, rootKey{"rootKey"},
        scale{"scale"}, downloads{"downloads"}, audioUrl{"audioUrl"}, productId{"productId"}, packTitle{"packTitle"},
        labelName{"labelName"}, insTags{"insTags"}, genreTags{"genreTags"}, soundGroup{"soundGroup"},
        localWavPath{"localWavPath"}, artwork{"artwork"}, duration{"duration"}, product{"product"}, label{"label"},
        image{"image"}, tags{"tags"}, peaks{"peaks"};
};

const SoundKeys& soundKeys()
{
    static const SoundKeys keys;
    return keys;
}

// The first four pieces of a tag text split at every single space (empty pieces count).
juce::var tagList (const juce::String& tags)
{
    juce::Array<juce::var> list;
    if (tags.isEmpty())
        return list;

    auto start = tags.getCharPointer();
    for (auto p = start;; ++p)
    {
        if (*p == ' ' || p.isEmpty())
        {
            list.add (juce::String (start, p));
            if (list.size() == 4 || p.isEmpty())
                break;
            start = p + 1;
        }
    }
    return list;
}

// Numbers between commas; a piece that is no number reads 0; "" and "0" give null.
juce::var peakList (sqlite3_stmt* statement)
{
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, colPeaks));
    if (text == nullptr || text[0] == 0 || (text[0] == '0' && text[1] == 0))
        return {};

    juce::Array<juce::var> list;
    const char* piece = text;
    for (;;)
    {
        const char* end = piece;
        while (*end != 0 && *end != ',')
            ++end;

        char buffer[64];
        double value = 0.0;
        const auto length = static_cast<size_t> (end - piece);
        if (length < sizeof (buffer))
        {
            std::memcpy (buffer, piece, length);
            buffer[length] = 0;
            juce::CharPointer_UTF8 number (buffer);
            value = juce::CharacterFunctions::readDoubleValue (number);
            if (!std::isfinite (value))
                value = 0.0;
        }
        list.add (value);

        if (*end == 0)
            break;
        piece = end + 1;
    }
    return list;
}
} // namespace

juce::var soundRowToJson (SuiteState& state, sqlite3_stmt* statement, const juce::File& samplesFolder,
                          std::vector<PendingDuration>* deferred)
{
    const auto& k = soundKeys();

    const int id = sqlite3_column_int (statement, colId);
    const auto storedTitle = catalogColumnText (statement, colTitle);
    const auto key = catalogColumnText (statement, colKey);
    const auto scale = catalogColumnText (statement, colScale);
    const int productId = sqlite3_column_int (statement, colProductId);
    const auto packTitle = decodeHtmlEntities (catalogColumnText (statement, colProductTitle));
    const auto labelName = decodeHtmlEntities (catalogColumnText (statement, colLabelName));

    const juce::String idText (id);
    const auto wavName = localWavFileName (idText, storedTitle);
    const bool isLocal = state.isLocalWavIndexed (wavName);
    const auto wav = samplesFolder.getChildFile (wavName);

    double duration = 0.0;
    bool durationPending = false;
    if (id > 0)
        duration = std::max (0.0, state.getSoundDuration (id));
    if (duration <= 0.0 && isLocal)
    {
        if (deferred != nullptr)
            durationPending = true;
        else
        {
            duration = wavDurationSeconds (wav);
            if (duration > 0.05)
                state.setSoundDuration (id, duration, false);
        }
    }

    const juce::String artwork = productId >= 1 ? juce::String (mediaHostAddress) + "/_media/images/card_images/p" +
                                                      juce::String (productId) + ".webp"
                                                : juce::String();

    auto* object = new juce::DynamicObject();
    juce::var sound (object);
    object->setProperty (k.id, id);
    object->setProperty (k.title, decodeHtmlEntities (storedTitle));
    object->setProperty (k.category, catalogColumnText (statement, colCategory));
    object->setProperty (k.bpm, sqlite3_column_int (statement, colBpm));
    object->setProperty (k.key, key.isEmpty() ? juce::String() : (scale == "Minor" ? key + "m" : key));
    object->setProperty (k.rootKey, key);
    object->setProperty (k.scale, scale);
    object->setProperty (k.downloads, sqlite3_column_int (statement, colDownloads));
    object->setProperty (k.audioUrl, juce::String (mediaHostAddress) + "/_media/sounds/" + idText + ".mp3");
    object->setProperty (k.productId, productId);
    object->setProperty (k.packTitle, packTitle);
    object->setProperty (k.labelName, labelName);
    object->setProperty (k.insTags, decodeHtmlEntities (catalogColumnText (statement, colInsTags)));
    object->setProperty (k.genreTags, decodeHtmlEntities (catalogColumnText (statement, colGenreTags)));
    object->setProperty (k.soundGroup, catalogColumnText (statement, colSoundGroup));
    object->setProperty (k.localWavPath, isLocal ? wav.getFullPathName() : juce::String());
    object->setProperty (k.artwork, artwork);
    object->setProperty (k.duration, duration);

    auto* product = new juce::DynamicObject();
    product->setProperty (k.id, productId);
    product->setProperty (k.title, packTitle);
    product->setProperty (k.label, labelName);
    product->setProperty (k.image, artwork);
    object->setProperty (k.product, juce::var (product));

    object->setProperty (k.tags, tagList (catalogColumnText (statement, colTags)));
    object->setProperty (k.peaks, peakList (statement));

    if (durationPending)
        deferred->push_back ({sound, wav, id});
    return sound;
}

void resolvePendingDurations (SuiteState& state, std::vector<PendingDuration>& pending)
{
    for (auto& p : pending)
    {
        const double seconds = wavDurationSeconds (p.wav);
        if (auto* object = p.sound.getDynamicObject())
            object->setProperty (soundKeys().duration, seconds);
        if (seconds > 0.05)
            state.setSoundDuration (p.soundId, seconds, false);
    }
    pending.clear();
}

//==============================================================================
CatalogStatus catalogStatus (SuiteState& state)
{
    CatalogStatus status;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();

        const auto& profile = state.getProfile();
        status.isReady = state.catalogDb != nullptr;
        status.soundCount = state.catalogLoopCount > 0 ? state.catalogLoopCount : profile.fallbackLoopCount;
        status.packCount = state.catalogLoopPackCount > 0 ? state.catalogLoopPackCount : profile.fallbackLoopPackCount;
        status.version = state.catalogVersion;
    }
    status.isUpdating = state.updating.load();
    status.progress = state.updateProgress.load();
    status.message = state.getUpdateStatus();
    return status;
}
} // namespace deze::loops
