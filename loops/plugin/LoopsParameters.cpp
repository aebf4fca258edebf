/*
 * Builds the host's parameter list and the texts its values read as. createLoopsParameterLayout
 * wraps the ParameterText functions in lambdas and hands them, with range, default and a
 * ParameterUnit, to makeParameter, which also sets how typed text becomes a value again. The two
 * id lists repeat what the layout spells out itself, so a parameter that is renamed, added or
 * moved has to be changed in both places.
 */
#include "loops/plugin/LoopsParameters.h"

#include "suite/plugin/ParameterUnits.h"

#include <cmath>

namespace deze::loops
{
namespace ParameterText
{
namespace
{
// Nearest integer, halves to even (the default floating-point rounding mode).
long roundEven (double x)
{
    // Halfway cases go to the even neighbour, so 12.5 gives 12 and 13.5 gives 14.
    return static_cast<long> (std::nearbyint (x));
}

// x with a fixed number of decimals; a value that rounds to zero reads without a minus sign.
juce::String fixedDecimals (float x, int decimals)
{
    const auto text = juce::String (x, decimals);
    // -0.04 with one decimal comes out as "-0.0"; only zeros and the point follow the minus, so
    // the sign is dropped. -0.4 keeps its sign.
    return text.startsWithChar ('-') && text.substring (1).containsOnly ("0.") ? text.substring (1) : text;
}
} // namespace

juce::String frequency (float hz)
{
    // The unit is chosen before rounding: 1000 reads "1.0 kHz", while 999.6 still reads "1000 Hz".
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 1) + " kHz";
    return juce::String (roundEven (hz)) + " Hz";
}

juce::String decibels (float db)
{
    // The plus needs more than 0.05, so a small positive value that shows as 0.0 gets no sign.
    return (db > 0.05f ? "+" : "") + fixedDecimals (db, 1) + " dB";
}

juce::String percent (float x)
{
    return juce::String (roundEven (x * 100.0)) + "%";
}

juce::String signedPercent (float x)
{
    // Rounding comes before the sign test, so 0.004 reads "0%" and not "+0%".
    const auto v = roundEven (x * 100.0);
    return (v > 0 ? "+" : "") + juce::String (v) + "%";
}

juce::String pan (float x)
{
    // Less than 3 percent off the centre still reads as centre: 0.02 gives "C", -0.3 gives "L30".
    if (std::abs (x) < 0.03f)
        return "C";
    return juce::String (x < 0.0f ? "L" : "R") + juce::String (roundEven (std::abs (x) * 100.0));
}

juce::String semitones (float x, int decimals)
{
    if (decimals > 0)
        return (x > 0.05f ? "+" : "") + fixedDecimals (x, decimals) + " st";
    const auto v = roundEven (x);
    return (v > 0 ? "+" : "") + juce::String (v) + " st";
}
} // namespace ParameterText

const juce::StringArray& laneParameterSuffixes()
{
    // Built once, on the first call, so the returned reference stays valid between calls. Order
    // and spelling must match the lane loop of the layout.
    static const juce::StringArray suffixes{"Hpf", "Lpf", "Low", "High", "Drive", "Punch", "Pitch", "Pan", "Gain"};
    return suffixes;
}

juce::String laneParameterId (int laneIndex, const juce::String& suffix)
{
    // The index counts from zero and the id from one: 0 with "Hpf" gives "lane1Hpf".
    return "lane" + juce::String (laneIndex + 1) + suffix;
}

const juce::StringArray& masterParameterIds()
{
    static const juce::StringArray ids{"globalPitch",  "masterGlue",  "masterDjFilter",
                                       "masterReverb", "masterWidth", "masterOutput"};
    return ids;
}

float filterRangeSkew()
{
    // JUCE maps a control position p to p^(1/skew) of the span. With a skew of about 0.289, 0.5
    // becomes 1/11: 20 + 1980/11 = 200 Hz, and 200 + 19800/11 = 2000 Hz.
    return std::log (0.5f) / std::log (0.09090909f);
}

namespace
{
using TextFn = std::function<juce::String (float, int)>;

// `text` and `reads` must describe the same unit, since one prints the value and the other parses
// it back. `reads` is captured by value because the parameter keeps the lambda after this call
// returns.
std::unique_ptr<juce::AudioParameterFloat> makeParameter (const juce::String& id, const juce::String& name, float start,
                                                          float end, float interval, float skew, float defaultValue,
                                                          const juce::String& unit, TextFn text,
                                                          deze::ParameterUnit reads)
{
    // A typed text reads as the unit's words read ("1.2 kHz", "25%", "L30", "-3 dB").
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (unit)
                          .withStringFromValueFunction (std::move (text))
                          .withValueFromStringFunction ([reads] (const juce::String& t)
                                                        { return deze::parameterUnitValue (reads, t); });
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{id, 1}, name,
                                                        juce::NormalisableRange<float> (start, end, interval, skew),
                                                        defaultValue, attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLoopsParameterLayout()
{
    using namespace ParameterText;
    const TextFn frequencyText = [] (float x, int) { return frequency (x); };
    const TextFn decibelText = [] (float x, int) { return decibels (x); };
    const TextFn percentText = [] (float x, int) { return percent (x); };
    const TextFn signedPercentText = [] (float x, int) { return signedPercent (x); };
    const TextFn panText = [] (float x, int) { return pan (x); };
    // A lane's pitch moves in whole semitones and reads so; a finer value shows its tenth.
    const TextFn semitoneText1 = [] (float x, int)
    { return semitones (x, std::abs (x - std::round (x)) < 0.05f ? 0 : 1); };
    // Gains run from 0 to 1.5 and are not decibel figures themselves: decibels() would show 1.0 as
    // "+1.0 dB", so parameterUnitText is used instead.
    const TextFn gainText = [] (float x, int) { return parameterUnitText (deze::ParameterUnit::gainDecibels, x); };
    const TextFn semitoneText0 = [] (float x, int) { return semitones (x, 0); };
    const float skew = filterRangeSkew();

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The order of the add calls is the host order: all nine parameters of one lane, then the next
    // lane.
    for (int lane = 0; lane < 4; ++lane)
    {
        const auto id = [lane] (const char* suffix) { return laneParameterId (lane, suffix); };
        const auto name = [lane] (const char* label) { return "Lane " + juce::String (lane + 1) + " " + label; };
        layout.add (makeParameter (id ("Hpf"), name ("HPF"), 20.0f, 2000.0f, 1.0f, skew, 20.0f, {}, frequencyText,
                                   deze::ParameterUnit::hertz));
        layout.add (makeParameter (id ("Lpf"), name ("LPF"), 200.0f, 20000.0f, 1.0f, skew, 20000.0f, {}, frequencyText,
                                   deze::ParameterUnit::hertz));
        layout.add (makeParameter (id ("Low"), name ("Low EQ"), -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", decibelText,
                                   deze::ParameterUnit::decibels));
        layout.add (makeParameter (id ("High"), name ("High EQ"), -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", decibelText,
                                   deze::ParameterUnit::decibels));
        layout.add (makeParameter (id ("Drive"), name ("Drive"), 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", percentText,
                                   deze::ParameterUnit::percent));
        layout.add (makeParameter (id ("Punch"), name ("Punch"), -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", signedPercentText,
                                   deze::ParameterUnit::signedPercent));
        layout.add (makeParameter (id ("Pitch"), name ("Pitch"), -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "st", semitoneText1,
                                   deze::ParameterUnit::semitones));
        layout.add (makeParameter (id ("Pan"), name ("Pan"), -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, {}, panText,
                                   deze::ParameterUnit::pan));
        layout.add (makeParameter (id ("Gain"), name ("Gain"), 0.0f, 1.5f, 0.01f, 1.0f, 0.85f, "dB", gainText,
                                   deze::ParameterUnit::gainDecibels));
    }

    // Steps of 1 keep this pitch whole, so a text without decimals loses nothing, unlike the lane
    // pitch with its steps of 0.1.
    layout.add (makeParameter ("globalPitch", "Global Pitch", -12.0f, 12.0f, 1.0f, 1.0f, 0.0f, "st", semitoneText0,
                               deze::ParameterUnit::semitones));
    layout.add (makeParameter ("masterGlue", "Master Glue", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", percentText,
                               deze::ParameterUnit::percent));
    layout.add (makeParameter ("masterDjFilter", "Master DJ Filter", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%",
                               signedPercentText, deze::ParameterUnit::signedPercent));
    layout.add (makeParameter ("masterReverb", "Master Reverb", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", percentText,
                               deze::ParameterUnit::percent));
    // 1 is the middle of this range, so the text reads "100%" by default and "200%" at the top.
    layout.add (makeParameter ("masterWidth", "Master Width", 0.0f, 2.0f, 0.01f, 1.0f, 1.0f, "%", percentText,
                               deze::ParameterUnit::percent));
    layout.add (makeParameter ("masterOutput", "Master Output", 0.0f, 1.5f, 0.01f, 1.0f, 1.0f, "dB", gainText,
                               deze::ParameterUnit::gainDecibels));
    return layout;
}
} // namespace deze::loops
