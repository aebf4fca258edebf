/*
 * Decides whether a sound title fits a drum role by searching it for keywords held in constant
 * tables. The role picks a rule set; the sound group must agree with it, then the normalised title
 * must hit a match keyword (if the set has any), hold no loop word and hit no rejection. Naming
 * the role of a sound runs this same test over an ordered list and takes the first role that
 * passes. SQL statements reach the test through a function registered on the connection.
 */
#include "drums/engine/DrumRoleClassifier.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>

namespace deze::drums
{
namespace
{
// How much of a word boundary a keyword needs. With "snare" as wordOrNumber, 'Snare01' and 'Big
// Snare' fit but 'Snares' does not.
enum class MatchKind
{
    contains,     // anywhere, also inside a longer word
    word,         // a space before and after
    wordOrNumber, // a space before; a space or a digit after ('kick1')
    wordStart     // a space before, anything after
};

// One search term. Its text must be written as normaliseTitle leaves titles: lower case, no
// leading space, and a space in place of a separator. A text such as "hi-hat" could never be
// found.
struct Keyword
{
    const char* text;
    MatchKind kind;
    // Words of which at least one must also be in the title (nullptr-terminated); none when null.
    const char* const* companions = nullptr;
};

// The rules of one role as views into the constant arrays below. A rejection outweighs any number
// of matches; null `matches` means that every title of the group qualifies unless it is rejected
// or names a loop.
struct RuleSet
{
    const Keyword* matches;
    size_t matchCount;
    const Keyword* rejections;
    size_t rejectionCount;
    const char* group;      // the sound group the role needs
    const char* otherGroup; // a second accepted group, or null
};

constexpr auto C = MatchKind::contains;
constexpr auto W = MatchKind::word;
constexpr auto N = MatchKind::wordOrNumber;
constexpr auto S = MatchKind::wordStart;

constexpr size_t titleBytesRead = 509;
// The 509 title bytes plus the leading space, the trailing space and the NUL make exactly 512, so
// raising either constant means checking the other.
constexpr size_t normalisedBufferBytes = 512;

// Tested for every role, the catch-all included, and only as whole words: 'Hat Top' is refused,
// 'Hat Topper' is not.
const char* const loopWords[] = {"loop",  "loops", "stem", "stems",  "full mix", "fill",
                                 "fills", "roll",  "beat", "groove", "break",    "top"};

// --- kick
const Keyword kickMatches[] = {{"kick", N}, {"bd", N}, {"kck", N}, {"kik", N}, {"bassdrum", W}, {"bass drum", W}};
// "tom" and "rim" are whole words here so that 'Custom Kick' and 'Prime Kick' still pass. "808" is
// refused anywhere, which leaves 'Kick 808' to the sub rules; those do not reject "kick".
const Keyword kickRejections[] = {
    {"tom", W},    {"rim", W},       {"fx", W},     {"sidekick", C}, {"kickback", C}, {"vocal", C}, {"vox", C},
    {"synth", C},  {"pad", C},       {"chord", C},  {"stab", C},     {"lead", C},     {"snare", C}, {"clap", C},
    {"hat", C},    {"hihat", C},     {"cymbal", C}, {"crash", C},    {"ride", C},     {"toms", C},  {"rimshot", C},
    {"shaker", C}, {"tamb", C},      {"bell", C},   {"cowbell", C},  {"sfx", C},      {"riser", C}, {"impact", C},
    {"sweep", C},  {"sidechain", C}, {"perc", C},   {"conga", C},    {"bongo", C},    {"808", C}};

// --- sub
const char* const bassCompanions[] = {"drop", "hit", "boom", nullptr};
// "bass" alone is too wide, so it needs a companion: 'Bass Hit' fits, 'Bass Guitar' does not.
const Keyword subMatches[] = {{"808", N}, {"sub", N}, {"sub bass", W}, {"subbass", W}, {"bass", W, bassCompanions}};
// The two-letter abbreviations must stay whole words. As `contains`, "ch" would refuse 'Punch
// 808'.
const Keyword subRejections[] = {
    {"clp", W},   {"cp", W},     {"sd", W},    {"snr", W},      {"hh", W},        {"rim", W},     {"rs", W},
    {"cb", W},    {"tom", W},    {"lt", W},    {"mt", W},       {"ht", W},        {"ma", W},      {"cy", W},
    {"ch", W},    {"oh", W},     {"cl", W},    {"fx", W},       {"hc", W},        {"lc", W},      {"mc", W},
    {"clap", C},  {"snare", C},  {"hat", C},   {"hihat", C},    {"rimshot", C},   {"cowbell", C}, {"bell", C},
    {"toms", C},  {"conga", C},  {"bongo", C}, {"maraca", C},   {"cymbal", C},    {"crash", C},   {"ride", C},
    {"open", C},  {"closed", C}, {"perc", C},  {"shaker", C},   {"clave", C},     {"vocal", C},   {"vox", C},
    {"sfx", C},   {"riser", C},  {"synth", C}, {"chord", C},    {"stab", C},      {"snap", C},    {"tamb", C},
    {"stick", C}, {"click", C},  {"wood", C},  {"submerge", C}, {"subdivide", C}, {"subway", C},  {"submarine", C}};

// --- snare
const Keyword snareMatches[] = {{"snare", N}, {"sd", N}, {"snr", N}};
const Keyword snareRejections[] = {{"tom", W},   {"rim", W},  {"fx", W},    {"kick", C},    {"hat", C},
                                   {"hihat", C}, {"clap", C}, {"toms", C},  {"rimshot", C}, {"cymbal", C},
                                   {"crash", C}, {"ride", C}, {"vocal", C}, {"vox", C},     {"synth", C},
                                   {"stab", C},  {"sfx", C},  {"brush", C}};

// --- clap
const Keyword clapMatches[] = {{"clap", N}, {"clp", N}, {"claps", W}, {"snap", W}, {"snaps", W}, {"handclap", W}};
// Claps refuse "snare" and snares refuse "clap", so 'Snare Clap' fits neither role and is filed
// under "drums".
const Keyword clapRejections[] = {{"tom", W},   {"fx", W},   {"kick", C},   {"snare", C}, {"hat", C},
                                  {"hihat", C}, {"toms", C}, {"cymbal", C}, {"vocal", C}, {"vox", C},
                                  {"synth", C}, {"stab", C}, {"pad", C},    {"sfx", C},   {"snapshot", C}};

// --- rim
const Keyword rimMatches[] = {{"rim", N},        {"rimshot", S},     {"sidestick", S},  {"crossstick", S},
                              {"woodblock", S},  {"rimclick", S},    {"drumstick", S},  {"rim shot", W},
                              {"side stick", W}, {"cross stick", W}, {"wood block", W}, {"clave", W},
                              {"claves", W},     {"rim click", W},   {"stick click", W}};
const Keyword rimRejections[] = {{"tom", W},     {"prime", C}, {"grime", C}, {"trim", C},   {"brim", C},
                                 {"crimson", C}, {"kick", C},  {"snare", C}, {"hat", C},    {"clap", C},
                                 {"vocal", C},   {"vox", C},   {"synth", C}, {"stab", C},   {"cymbal", C},
                                 {"toms", C},    {"conga", C}, {"bongo", C}, {"djembe", C}, {"quinto", C}};

// --- closed hat
const Keyword closedHatMatches[] = {
    {"closed hat", W},   {"closed hi hat", W}, {"closed hihat", W},  {"closed hh", W}, {"cl hat", W}, {"hh closed", W},
    {"hihat closed", W}, {"hat closed", W},    {"hi hat closed", W}, {"hihat", W},     {"hi hat", W}, {"hh", W},
    {"clhat", S},        {"chat", N},          {"chh", N},           {"ch", N},        {"hat", N}};
// A bare "hat" counts as closed, so 'Open Hat 2' also hits a match keyword above; only the
// rejections for open hats keep it out of this role.
const Keyword closedHatRejections[] = {{"oh", N},    {"op", W},     {"op hat", W},  {"tom", W},    {"open", C},
                                       {"ophat", C}, {"ohh", C},    {"crash", C},   {"ride", C},   {"kick", C},
                                       {"snare", C}, {"clap", C},   {"vocal", C},   {"vox", C},    {"synth", C},
                                       {"stab", C},  {"shaker", C}, {"shatter", C}, {"hatchet", C}};

// --- open hat
const Keyword openHatMatches[] = {{"open hat", W},    {"open hi hat", W}, {"open hihat", W}, {"open hh", W},
                                  {"op hat", W},      {"hh open", W},     {"hihat open", W}, {"hat open", W},
                                  {"hi hat open", W}, {"openhat", S},     {"ophat", S},      {"ohh", N},
                                  {"oh", N}};
// The mirror of the closed rules. The match list has no bare "hat", so a title must say that it is
// open.
const Keyword openHatRejections[] = {{"ch", N},   {"tom", W},   {"closed", C}, {"chh", C},   {"kick", C}, {"snare", C},
                                     {"clap", C}, {"crash", C}, {"ride", C},   {"vocal", C}, {"vox", C},  {"synth", C},
                                     {"stab", C}, {"ohm", C},   {"john", C},   {"dhol", C}};

// --- hats
const Keyword hatsMatches[] = {{"hat", N}, {"chat", N},  {"chh", N},    {"ohh", N}, {"ch", N},
                               {"oh", N},  {"hihat", S}, {"hi hat", W}, {"hh", W}};
// Neither open nor closed words are refused, so this role takes both kinds, and also titles that
// both narrow roles turn down, such as 'CH OH 1'.
const Keyword hatsRejections[] = {{"tom", W},   {"crash", C}, {"ride", C},    {"kick", C},
                                  {"snare", C}, {"clap", C},  {"vocal", C},   {"vox", C},
                                  {"synth", C}, {"stab", C},  {"shatter", C}, {"hatchet", C}};

// --- cymbal
const Keyword cymbalMatches[] = {{"crash", N}, {"ride", N}, {"cymbal", S}, {"splash", W}, {"china", W}};
// "car" keeps out titles like 'Car Crash' and 'Car Ride', which would otherwise match as cymbals.
const Keyword cymbalRejections[] = {{"tom", W},   {"car", W},   {"kick", C}, {"snare", C}, {"clap", C}, {"hat", C},
                                    {"hihat", C}, {"vocal", C}, {"vox", C},  {"synth", C}, {"stab", C}, {"glass", C}};

// --- tom
const Keyword tomMatches[] = {{"tom", N},     {"toms", W},    {"floortom", W}, {"floor tom", W}, {"rack tom", W},
                              {"mid tom", W}, {"low tom", W}, {"hi tom", W},   {"high tom", W},  {"rototom", W}};
const Keyword tomRejections[] = {{"kick", C},   {"snare", C},  {"hat", C},  {"clap", C},    {"stomp", C},
                                 {"custom", C}, {"bottom", C}, {"atom", C}, {"phantom", C}, {"vocal", C},
                                 {"vox", C},    {"synth", C},  {"stab", C}, {"cymbal", C}};

// --- percussion
const Keyword percMatches[] = {{"perc", N},     {"shaker", S}, {"percussion", W}, {"tamb", W},     {"tambourine", W},
                               {"cowbell", W},  {"conga", W},  {"bongo", W},      {"timbale", W},  {"tabla", W},
                               {"djembe", W},   {"agogo", W},  {"cabasa", W},     {"maraca", W},   {"guiro", W},
                               {"triangle", W}, {"claves", W}, {"clave", W},      {"woodblock", W}};
const Keyword percRejections[] = {{"kick", C},  {"snare", C}, {"hat", C},   {"hihat", C}, {"clap", C},
                                  {"vocal", C}, {"vox", C},   {"synth", C}, {"stab", C}};

// --- effects and foley (one rejection list)
const Keyword fxMatches[] = {{"fx", W},       {"sfx", W},   {"impact", W}, {"riser", W},  {"sweep", W},
                             {"whoosh", W},   {"laser", W}, {"zap", W},    {"glitch", W}, {"downlifter", W},
                             {"uplifter", W}, {"boom", W},  {"hit", W}};
// Whole words only: "tap" does not fit 'Tape' and "metal" does not fit 'Metallic'.
const Keyword foleyMatches[] = {{"foley", W},   {"texture", W}, {"organic", W}, {"glass", W},
                                {"metal", W},   {"wood", W},    {"crunch", W},  {"paper", W},
                                {"crackle", W}, {"tap", W},     {"scrape", W},  {"click", W}};
const Keyword fxRejections[] = {{"kick", C},  {"snare", C},    {"hat", C},    {"clap", C},
                                {"vocal", C}, {"dialogue", C}, {"speech", C}, {"voice", C}};

// --- vocal
const Keyword vocalMatches[] = {{"vocal", S}, {"vox", S},   {"shout", W}, {"chant", W},
                                {"chop", W},  {"adlib", W}, {"yeah", W},  {"hey", W}};
const Keyword vocalRejections[] = {{"kick", C}, {"snare", C}, {"hat", C}, {"clap", C}, {"bass", C}};

// --- stab
const Keyword stabMatches[] = {{"stab", S},  {"chord", S}, {"pluck", W}, {"brass", W},
                               {"synth", W}, {"hit", W},   {"keys", W}};
// "hit" is a wide match word, so "drum" is refused to keep 'Drum Hit' out.
const Keyword stabRejections[] = {{"fx", W},    {"drum", C}, {"kick", C}, {"snare", C}, {"hat", C},  {"clap", C},
                                  {"vocal", C}, {"vox", C},  {"sfx", C},  {"riser", C}, {"sweep", C}};

// Takes the arrays by reference so that their lengths are deduced: a keyword added to a table is
// counted without further edits. The result points into the arrays, which must therefore outlive
// it, as the constant tables here do.
template <size_t M, size_t R>
constexpr RuleSet rules (const Keyword (&m)[M], const Keyword (&r)[R], const char* group, const char* other = nullptr)
{
    return {m, M, r, R, group, other};
}

// Roles without rules of their own: every drum sound that is not a loop or stem.
constexpr RuleSet anyOtherRole{nullptr, 0, nullptr, 0, "drums", nullptr};

struct RoleEntry
{
    const char* role;
    RuleSet rules;
};

// Several role names share one rule set, so a change to a keyword table reaches all of its
// aliases. A role missing here is not an error but gets the catch-all rules.
const RoleEntry roleTable[] = {
    {"kick", rules (kickMatches, kickRejections, "drums")},
    {"sub808", rules (subMatches, subRejections, "drums")},
    {"808", rules (subMatches, subRejections, "drums")},
    {"sub", rules (subMatches, subRejections, "drums")},
    {"snare", rules (snareMatches, snareRejections, "drums")},
    {"clap", rules (clapMatches, clapRejections, "drums")},
    {"rim", rules (rimMatches, rimRejections, "drums")},
    {"chat", rules (closedHatMatches, closedHatRejections, "drums")},
    {"closedhat", rules (closedHatMatches, closedHatRejections, "drums")},
    {"chat1", rules (closedHatMatches, closedHatRejections, "drums")},
    {"chat2", rules (closedHatMatches, closedHatRejections, "drums")},
    {"ohat", rules (openHatMatches, openHatRejections, "drums")},
    {"openhat", rules (openHatMatches, openHatRejections, "drums")},
    {"hihat", rules (hatsMatches, hatsRejections, "drums")},
    {"hats", rules (hatsMatches, hatsRejections, "drums")},
    {"hi-hats", rules (hatsMatches, hatsRejections, "drums")},
    {"cymbal", rules (cymbalMatches, cymbalRejections, "drums")},
    {"crash", rules (cymbalMatches, cymbalRejections, "drums")},
    {"ride", rules (cymbalMatches, cymbalRejections, "drums")},
    {"tom", rules (tomMatches, tomRejections, "drums")},
    {"perc", rules (percMatches, percRejections, "drums")},
    {"perc1", rules (percMatches, percRejections, "drums")},
    {"perc2", rules (percMatches, percRejections, "drums")},
    {"fx", rules (fxMatches, fxRejections, "zevir")},
    {"sfx", rules (fxMatches, fxRejections, "zevir")},
    {"foley", rules (foleyMatches, fxRejections, "zevir")},
    {"vocal", rules (vocalMatches, vocalRejections, "vocal")},
    {"vox", rules (vocalMatches, vocalRejections, "vocal")},
    {"stab", rules (stabMatches, stabRejections, "synth", "instrument")},
};

// Compares the whole name, letter case included, and returns a reference into constant data.
// 'Kick' with a capital finds no entry and so accepts nearly every drum sound instead of none.
const RuleSet& ruleSetFor (const char* role) noexcept
{
    for (const auto& entry : roleTable)
        if (std::strcmp (entry.role, role) == 0)
            return entry.rules;
    return anyOtherRole;
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Whether `text` occurs in `title` (a normalised title) in a way `kind` accepts. Every
// occurrence is tried: 'kicker kick' holds the word "kick". The title starts with a space and
// no keyword does, so the byte before an occurrence always exists.
bool occursAs (const char* title, const char* text, MatchKind kind) noexcept
{
    const size_t length = std::strlen (text);
    for (const char* at = std::strstr (title, text); at != nullptr; at = std::strstr (at + 1, text))
    {
        if (kind == MatchKind::contains)
            return true;
        // From here on each kind needs a space on the left; a failed occurrence moves on to the
        // next one instead of ending the search.
        if (at[-1] != ' ')
            continue;
        // At the latest this is the terminating NUL, so the read stays inside the title.
        const char after = at[length];
        switch (kind)
        {
            case MatchKind::wordStart:
                return true;
            case MatchKind::word:
                if (after == ' ')
                    return true;
                break;
            // Only the first character after the keyword is looked at: 'kick12b' fits as well as
            // 'kick1'.
            case MatchKind::wordOrNumber:
                if (after == ' ' || isDigit (after))
                    return true;
                break;
            // Already answered above the switch; the case is listed so that every kind is named.
            case MatchKind::contains:
                return true;
        }
    }
    return false;
}

// The keyword itself must occur as its kind demands, and if it has companions, one of them must
// stand somewhere in the title, before or after it.
bool keywordApplies (const char* title, const Keyword& keyword) noexcept
{
    if (!occursAs (title, keyword.text, keyword.kind))
        return false;
    if (keyword.companions == nullptr)
        return true;
    // Companions are tested as whole words whatever the kind of the keyword, so 'Bass Hits' does
    // not satisfy "hit".
    for (auto* companion = keyword.companions; *companion != nullptr; ++companion)
        if (occursAs (title, *companion, MatchKind::word))
            return true;
    return false;
}

// Stops at the first hit. A count of 0 gives false without touching the pointer, which lets the
// catch-all set carry null rejections.
bool anyApplies (const char* title, const Keyword* keywords, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        if (keywordApplies (title, keywords[i]))
            return true;
    return false;
}

// ' ' + the first 509 bytes of the title, A-Z lower-cased and & ( ) - . / : _ as spaces,
// + ' ' and the terminating NUL: at most 512 bytes.
void normaliseTitle (const char* title, char (&out)[normalisedBufferBytes]) noexcept
{
    size_t n = 0;
    out[n++] = ' ';
    // A longer title is cut here, possibly inside a word, and the closing space then makes the
    // remaining piece look like a whole word.
    for (size_t i = 0; i < titleBytesRead && title[i] != '\0'; ++i)
    {
        char c = title[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
        else if (std::strchr ("&()-./:_", c) != nullptr)
            c = ' ';
        // One byte out for each byte in: runs of separators are not merged. 'Hi - Hat' becomes
        // 'hi', three spaces and 'hat', which the two-word keyword "hi hat" does not fit though
        // "hat" does. Other bytes, UTF-8 sequences included, pass unchanged.
        out[n++] = c;
    }
    out[n++] = ' ';
    out[n] = '\0';
}
} // namespace

// Needs the leading space described for occursAs, because the byte before a hit is read; a raw
// title must go through normaliseTitle first.
bool isLoopOrStemTitle (const char* normalisedTitle) noexcept
{
    for (const auto* word : loopWords)
        if (occursAs (normalisedTitle, word, MatchKind::word))
            return true;
    return false;
}

// The tests run from cheap to dear: the group comparison settles many sounds before any title is
// copied or searched.
bool classifyDrumRole (const char* title, const char* soundGroup, const char* role) noexcept
{
    if (title == nullptr || role == nullptr)
        return false;

    const auto& set = ruleSetFor (role);
    const char* group = soundGroup != nullptr ? soundGroup : "";
    // A set accepts its main group or, where it has one, the second: 'Pluck' fits "stab" in the
    // group "synth" and in "instrument".
    if (std::strcmp (group, set.group) != 0 && (set.otherGroup == nullptr || std::strcmp (group, set.otherGroup) != 0))
        return false;

    char normalised[normalisedBufferBytes];
    normaliseTitle (title, normalised);

    // Skipped for the catch-all set, where there is no word to require.
    if (set.matches != nullptr && !anyApplies (normalised, set.matches, set.matchCount))
        return false;
    if (isLoopOrStemTitle (normalised))
        return false;
    return !anyApplies (normalised, set.rejections, set.rejectionCount);
}

// Calls classifyDrumRole once per role, so each answer agrees with a direct query for that role.
// The result is a string literal that the caller must not free.
const char* drumRoleOf (const char* title, const char* soundGroup) noexcept
{
    // Order decides where rules overlap. 'Clave' fits both "rim" and "perc" and is filed under
    // "rim"; the hats follow the closed and open roles, and "drums" must stay last because it
    // accepts almost any drum title.
    static const char* const rolesInOrder[] = {"kick",   "sub808", "snare", "clap", "rim",   "chat",  "ohat", "hihat",
                                               "cymbal", "tom",    "perc",  "fx",   "foley", "vocal", "stab", "drums"};
    for (const auto* role : rolesInOrder)
        if (classifyDrumRole (title, soundGroup, role))
            return role;
    return "";
}

void vaRoleMatchCallback (sqlite3_context* context, int argumentCount, sqlite3_value** arguments)
{
    if (argumentCount < 3)
    {
        sqlite3_result_int (context, 0);
        return;
    }

    // The text belongs to SQLite and is used only during this call. An SQL NULL arrives as a null
    // pointer, which classifyDrumRole handles.
    const auto text = [arguments] (int i) { return reinterpret_cast<const char*> (sqlite3_value_text (arguments[i])); };
    sqlite3_result_int (context, classifyDrumRole (text (0), text (1), text (2)) ? 1 : 0);
}

bool registerRoleMatchFunction (sqlite3* db)
{
    // The deterministic flag lets SQLite reuse a result for equal arguments. It holds only while
    // classification depends on nothing but its three texts.
    return sqlite3_create_function_v2 (db, "va_role_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                       &vaRoleMatchCallback, nullptr, nullptr, nullptr) == SQLITE_OK;
}
} // namespace deze::drums
