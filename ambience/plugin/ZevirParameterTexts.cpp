/*
 * Converts stored parameter values to the text a host shows and converts typed text back. Each
 * quantity has a pair of functions that are inverses up to rounding and clamping, and the
 * attribute builders at the end wrap each pair in lambdas for JUCE. The cutoff pair shares one
 * exponential curve, the sync pair shares one naming routine, and the motion pair depends on an
 * orbit length fetched anew for each conversion.
 */
#include "ambience/plugin/ZevirParameterTexts.h"

#include "ambience/engine/MorphOrbit.h"
#include "suite/plugin/ParameterUnits.h"

#include <cmath>

namespace deze::ambience
{
namespace
{
constexpr double cutoffTopHz = 20000.0, cutoffDecades = 1.65, cutoffLowestHz = 200.0;

// An empty callback or a non-finite result gives 8 bars. The lower limit of 0.25 also keeps the
// divisor in motionSpeedText above zero.
double orbitBarsOr (const std::function<double()>& orbitBars)
{
    const double bars = orbitBars ? orbitBars() : 8.0;
    return std::isfinite (bars) ? juce::jlimit (0.25, 32.0, bars) : 8.0;
}
} // namespace

double layerCutoffHz (double cutoffNorm)
{
    // A non-finite cutoff counts as fully open, 20 kHz. At 0 the curve gives about 447.7 Hz, so
    // the 200 Hz floor is not reached from a clamped input.
    const double c = std::isfinite (cutoffNorm) ? juce::jlimit (0.0, 1.0, cutoffNorm) : 1.0;
    return juce::jlimit (cutoffLowestHz, cutoffTopHz, cutoffTopHz * std::pow (10.0, (c - 1.0) * cutoffDecades));
}

juce::String layerCutoffText (float cutoffNorm)
{
    // Whole hertz below 1 kHz ("447 Hz"), two decimals of a kilohertz above.
    const double hz = layerCutoffHz (cutoffNorm);
    return parameterUnitText (ParameterUnit::hertz, static_cast<float> (hz < 1000.0 ? std::round (hz) : hz));
}

float layerCutoffFromText (const juce::String& text)
{
    const double hz = parameterUnitValue (ParameterUnit::hertz, text);
    // Written as a negation so that NaN is caught along with zero and negative values, before the
    // logarithm.
    if (!(hz > 0.0))
        return 0.0f;
    // Inverts the curve: 2000 Hz is one decade below the top, so the result is 1 - 1 / 1.65, about
    // 0.394. Frequencies below about 447.7 Hz end at 0 and those above 20 kHz at 1.
    return static_cast<float> (juce::jlimit (0.0, 1.0, 1.0 + std::log10 (hz / cutoffTopHz) / cutoffDecades));
}

juce::String syncDivisionText (float index)
{
    const int i = std::isfinite (index) ? juce::jlimit (0, 9, static_cast<int> (std::nearbyint (index))) : 0;
    const double beats = syncDivisionBeats (i);
    if (beats >= 4.0)
    {
        const auto bars = static_cast<int> (std::lround (beats / 4.0));
        return juce::String (bars) + (bars == 1 ? " bar" : " bars");
    }
    // A straight note 1/n lasts 4 / n beats (n a power of two); a triplet lasts 2/3 of its
    // straight note, a dotted one 3/2.
    const auto straight = [] (double n)
    {
        const auto rounded = std::lround (n);
        // Clearing the lowest set bit leaves zero only for a power of two. The tolerance absorbs
        // rounding from lengths such as 2/3 beat, which binary cannot hold exactly.
        return std::abs (n - (double) rounded) < 1.0e-9 && rounded > 0 && (rounded & (rounded - 1)) == 0;
    };
    if (straight (4.0 / beats))
        return "1/" + juce::String (std::lround (4.0 / beats));
    // A length of 2/3 beat fails the straight test, since 4 / (2/3) is 6, but times 1.5 it is one
    // beat, giving "1/4T".
    if (straight (4.0 / (beats * 1.5)))
        return "1/" + juce::String (std::lround (4.0 / (beats * 1.5))) + "T";
    // What remains is taken as dotted without a further test: 0.75 / 1.5 is half a beat, giving
    // "1/8D".
    return "1/" + juce::String (std::lround (4.0 / (beats / 1.5))) + "D";
}

float syncDivisionFromText (const juce::String& text)
{
    const auto typed = text.removeCharacters (" ").toLowerCase();
    for (int i = 0; i <= 9; ++i)
    {
        const auto name = syncDivisionText (static_cast<float> (i)).removeCharacters (" ").toLowerCase();
        // Comparing against the generated names keeps reading in step with writing. The second
        // test also accepts the singular, so "8 bar" finds "8 bars".
        if (typed == name || (name.endsWith ("bars") && typed == name.dropLastCharacters (1)))
            return static_cast<float> (i);
    }
    return juce::jlimit (0.0f, 9.0f, static_cast<float> (text.trim().getDoubleValue()));
}

juce::String motionSpeedText (float speed, double orbitBars)
{
    // Two speeds a step apart differ by motionSpeedStep / orbitBars cycles per bar: as many
    // decimals as keep them apart (two at least), so no two values read alike.
    const double step = motionSpeedStep / orbitBars;
    // For 8 bars the step is 0.00125, whose negative logarithm is about 2.9, so three decimals are
    // used; 32 bars need four.
    const int decimals = juce::jlimit (2, 6, static_cast<int> (std::ceil (-std::log10 (step) - 1.0e-9)));
    return juce::String (speed / orbitBars, decimals) + " cycles/bar";
}

float motionSpeedFromText (const juce::String& text, double orbitBars)
{
    // Reads the leading number and ignores the unit after it: "0.125 cycles/bar" over 8 bars gives
    // speed 1. No range is applied here.
    return static_cast<float> (text.trim().getDoubleValue() * orbitBars);
}

juce::AudioParameterFloatAttributes layerCutoffAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float v, int) { return layerCutoffText (v); })
        .withValueFromStringFunction ([] (const juce::String& t) { return layerCutoffFromText (t); });
}

juce::AudioParameterFloatAttributes syncDivisionAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float v, int) { return syncDivisionText (v); })
        .withValueFromStringFunction ([] (const juce::String& t) { return syncDivisionFromText (t); });
}

// Each lambda keeps its own copy of the callback, so whatever the callback refers to must outlive
// the parameter that holds these attributes.
juce::AudioParameterFloatAttributes motionSpeedAttributes (std::function<double()> orbitBars)
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([orbitBars] (float v, int)
                                      { return motionSpeedText (v, orbitBarsOr (orbitBars)); })
        .withValueFromStringFunction ([orbitBars] (const juce::String& t)
                                      { return motionSpeedFromText (t, orbitBarsOr (orbitBars)); });
}
} // namespace deze::ambience
