/*
 * Settles on a tempo for a sound by trying the most explicit evidence first. tempoFromHintOrName
 * takes a plausible hint or the digits before "bpm"; guessBpmFromName starts with that, then
 * checks for words that rule out a loop, then a bare number in the name, then the duration. Each
 * stage returns as soon as it decides, so the order of the stages is their priority.
 */
#include "loops/engine/lane/TempoInference.h"

#include <cmath>

namespace deze::loops
{
namespace
{
bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// Value of a run of decimal digits; runs too long to be a tempo read as a huge number.
// Leading zeros add nothing to the value, so they do not count towards the length.
double digitValue (const juce::String& digits)
{
    const auto significant = digits.trimCharactersAtStart ("0");
    // Seven or more significant digits skip the conversion, and 1e9 then fails both range checks
    // that use this value.
    return significant.length() > 6 ? 1.0e9 : static_cast<double> (significant.getLargeIntValue());
}
} // namespace

double tempoFromHintOrName (double bpmHint, const juce::String& name)
{
    if (bpmHint > 20.0 && bpmHint <= 300.0)
        return bpmHint;

    const auto lower = name.toLowerCase();
    const int marker = lower.indexOf ("bpm");
    // A missing marker (-1) and one at the very start (0) both leave no digits before it.
    // "bpm_124" gives 0 here, and guessBpmFromName picks up the 124 later as a token.
    if (marker < 1)
        return 0.0;

    int end = marker; // one past the digit run
    while (end > 0 && (lower[end - 1] == ' ' || lower[end - 1] == '_' || lower[end - 1] == '-'))
        --end;
    int begin = end;
    while (begin > 0 && isDigit (lower[begin - 1]))
        --begin;
    if (begin == end)
        return 0.0;

    const double value = digitValue (lower.substring (begin, end));
    return value >= 40.0 && value <= 260.0 ? value : 0.0;
}

double guessBpmFromName (double bpmHint, const juce::String& name, double durationSeconds, double referenceBpm,
                         bool allowDurationGuess)
{
    const double tagged = tempoFromHintOrName (bpmHint, name);
    if (tagged > 20.0)
        return tagged;

    // These words are checked after the tagged tempo, so "riser_128bpm" still gives 128 while
    // "riser_128" gives 0.
    const auto lower = name.toLowerCase();
    static const char* const notLoopWords[] = {"sfx",      "foley",   "impact",   "whoosh",    "riser",    "downlifter",
                                               "uplifter", "subdrop", "sub_drop", "explosion", "ambience", "atmosphere",
                                               "zevir",    "drone",   "oneshot",  "one_shot",  "one-shot"};
    for (const auto* word : notLoopWords)
        if (lower.contains (word))
            return 0.0;

    juce::StringArray tokens;
    tokens.addTokens (lower, " _-()[]", {});
    for (const auto& token : tokens)
    {
        if (token.length() < 2 || token.length() > 3 || !token.containsOnly ("0123456789"))
            continue;
        const double value = digitValue (token);
        if (value >= 60.0 && value <= 200.0)
            return value;
    }

    // The negated comparison also turns away a NaN duration. A hint returned from here on has
    // already failed the 20..300 check.
    if (!allowDurationGuess || !(durationSeconds >= 0.8))
        return bpmHint;

    const double reference = referenceBpm > 40.0 && referenceBpm <= 240.0 ? referenceBpm : 120.0;
    double best = 0.0;
    double bestDistance = 0.0;
    for (const double beats : {2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0})
    {
        // The 60..190 window spans more than one doubling, so two beat counts can fit. Six seconds
        // gives 80 for 8 beats and 160 for 16: a reference of 128 picks 160, while 120 is a tie
        // and keeps 80.
        const double candidate = beats * 60.0 / durationSeconds;
        if (candidate < 60.0 || candidate > 190.0)
            continue;
        const double distance = std::abs (candidate - reference);
        if (best == 0.0 || distance < bestDistance) // ties keep the earlier, slower one
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best > 20.0 ? best : bpmHint;
}
} // namespace deze::loops
