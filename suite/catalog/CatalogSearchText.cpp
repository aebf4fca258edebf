#include "suite/catalog/CatalogSearchText.h"

namespace deze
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

// A cleaned word searched as a prefix; a plural word (four letters or more ending in "s",
// but not "ss", "us" or "is") by its singular.
juce::String prefixTermFor (const juce::String& token)
{
    const auto key = token.toLowerCase();
    if (key.length() >= 4 && key.endsWith ("s") && !key.endsWith ("ss") && !key.endsWith ("us") && !key.endsWith ("is"))
        return "\"" + token.dropLastCharacters (1) + "\"*";

    return "\"" + token + "\"*";
}

juce::String termFor (const juce::String& token)
{
    const auto key = token.toLowerCase();
    for (const auto& group : synonymGroups)
        for (const auto* word : group.keys)
            if (key == word)
                return group.term;
    return prefixTermFor (token);
}

// The terms of a search text, one per word that keeps a letter or digit once cleaned.
juce::String matchTerms (const juce::String& text, bool withSynonyms)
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

        terms.add (withSynonyms ? termFor (token) : prefixTermFor (token));
    }
    return terms.joinIntoString (" AND ");
}
} // namespace

juce::String buildFtsMatchQuery (const juce::String& text)
{
    return matchTerms (text, true);
}

juce::String sanitiseFtsToken (const juce::String& text)
{
    return matchTerms (text, false);
}

juce::String packMatchText (const juce::String& query)
{
    juce::StringArray words;
    words.addTokens (query, " ", "\"");

    juce::StringArray terms;
    for (const auto& word : words)
    {
        const auto kept =
            word.trim().retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
        if (kept.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
            terms.add ("\"" + kept + "\"*");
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
int keyNameToMidiNote (const juce::String& keyName)
{
    const auto key = keyName.trim().toUpperCase();
    if (key.isEmpty())
        return 60;

    struct Prefix
    {
        const char* text;
        int note;
    };
    static constexpr Prefix accidentals[] = {{"C#", 61}, {"DB", 61}, {"D#", 63}, {"EB", 63}, {"F#", 66},
                                             {"GB", 66}, {"G#", 68}, {"AB", 68}, {"A#", 70}, {"BB", 70}};
    for (const auto& prefix : accidentals)
        if (key.startsWith (prefix.text))
            return prefix.note;

    switch (key[0])
    {
        case 'C':
            return 60;
        case 'D':
            return 62;
        case 'E':
            return 64;
        case 'F':
            return 65;
        case 'G':
            return 67;
        case 'A':
            return 69;
        case 'B':
            return 71;
        default:
            return 60;
    }
}
} // namespace deze
