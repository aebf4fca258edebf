#include "suite/catalog/CatalogSearchText.h"

#include <utility>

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

// ASCII punctuation that the full-text tokenizer treats as a break between words. Spaces and
// double quotes are not among them: they shape the search text's pieces.
bool isWordSeparator (juce::juce_wchar c)
{
    return c > ' ' && c < 127 && c != '"' && !isTermCharacter (c);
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
        bool betweenParts = false;
        for (auto p = piece.trim().getCharPointer(); !p.isEmpty(); ++p)
        {
            if (isTermCharacter (*p))
            {
                if (std::exchange (betweenParts, false) && token.isNotEmpty())
                    token += '-';
                token += *p;
                hasLetterOrDigit = hasLetterOrDigit || isLetterOrDigit (*p);
            }
            else if (isWordSeparator (*p))
            {
                // The tokenizer splits a title at this character ("G#m" is indexed as "g" and
                // "m"), so the word is searched as the phrase of its parts, not as "Gm".
                betweenParts = true;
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
const std::vector<RoleFilterTerm>& roleFilterTerms (const juce::String& role)
{
    struct RoleFilter
    {
        std::initializer_list<const char*> roles;
        std::vector<RoleFilterTerm> terms;
    };
    static const RoleFilter filters[] = {
        {{"", "all", "loop", "loops"}, {}},
        {{"vocals", "vocal", "vox"},
         {{"title", "%vocal%"},
          {"title", "%vox%"},
          {"title", "%voice%"},
          {"title", "%acapella%"},
          {"title", "%choir%"},
          {"ins_tags", "%vocal%"},
          {"tags", "%vocal%"}}},
        {{"drums", "drum"},
         {{"title", "%drum%"},
          {"title", "%break%"},
          {"title", "%beat%"},
          {"title", "%kick%"},
          {"title", "%snare%"},
          {"title", "%top%"},
          {"ins_tags", "%drum%"},
          {"ins_tags", "%beat%"}}},
        {{"percussion", "perc"},
         {{"title", "%perc%"},
          {"title", "%shaker%"},
          {"title", "%hat%"},
          {"title", "%hihat%"},
          {"title", "%bongo%"},
          {"title", "%conga%"},
          {"title", "%tamb%"},
          {"title", "%clap%"},
          {"ins_tags", "%percussion%"}}},
        {{"bass", "basses"},
         {{"title", "%bass%"},
          {"title", "%sub%"},
          {"title", "%808%"},
          {"title", "%reese%"},
          {"ins_tags", "%bass%"},
          {"tags", "%bass%"}}},
        {{"synth", "synths"},
         {{"title", "%synth%"},
          {"title", "%lead%"},
          {"title", "%arp%"},
          {"title", "%pluck%"},
          {"title", "%chord%"},
          {"ins_tags", "%synth%"},
          {"tags", "%synth%"}}},
        {{"guitar/keys", "guitar", "keys", "piano"},
         {{"title", "%guitar%"},
          {"title", "%piano%"},
          {"title", "%keys%"},
          {"title", "%rhodes%"},
          {"title", "%organ%"},
          {"title", "%chord%"},
          {"ins_tags", "%guitar%"},
          {"ins_tags", "%piano%"},
          {"ins_tags", "%key%"}}},
        {{"pad/zevir", "pad", "zevir"},
         {{"title", "%pad%"},
          {"title", "%ambient%"},
          {"title", "%drone%"},
          {"title", "%zevir%"},
          {"title", "%texture%"},
          {"tags", "%pad%"},
          {"tags", "%ambient%"}}},
        {{"foley"}, {{"title", "%foley%"}, {"title", "%texture%"}, {"tags", "%foley%"}}},
        {{"fx", "sfx"},
         {{"title", "%fx%"},
          {"title", "%riser%"},
          {"title", "%sweep%"},
          {"title", "%impact%"},
          {"title", "%uplifter%"},
          {"title", "%downlifter%"},
          {"tags", "%fx%"},
          {"tags", "%effect%"}}},
    };
    static const std::vector<RoleFilterTerm> none;

    const auto key = role.trim().toLowerCase();
    for (const auto& filter : filters)
        for (const auto* name : filter.roles)
            if (key == name)
                return filter.terms;
    return none;
}

juce::String roleFilterSql (const juce::String& role)
{
    const auto& terms = roleFilterTerms (role);
    if (terms.empty())
        return {};
    juce::String sql ("(");
    for (size_t i = 0; i < terms.size(); ++i)
        sql << (i > 0 ? " OR " : "") << "s." << terms[i].column << " LIKE '" << terms[i].pattern << "'";
    return sql + ")";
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
