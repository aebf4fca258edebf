/*
 * Describes a processor's parameters to the page as JSON-like objects, turns values into text and
 * back, and lets the page set a value. The table is built afresh from the processor on each
 * request, while the settings list is passed through as it was given. Text requests go through one
 * reply function that reads a number, a text or nothing, snaps the result and changes no
 * parameter. Setting is the only path that writes, and it goes through the bridge. The natives
 * keep plain pointers to processor and bridge, so both must outlive them.
 */
#include "suite/editor/ParameterTableNatives.h"

#include "suite/dsp/SuiteReverb.h"

namespace deze
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// Linear search by exact ID. Parameters that are not ranged are passed over, since the callers
// need a range to convert with; null means no match.
juce::RangedAudioParameter* findParameter (const juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

juce::var failure (const juce::String& error)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", false);
    reply->setProperty ("error", error);
    return juce::var (reply);
}

// A plain value moved onto the parameter's range and steps, as the host would hold it.
float snapped (const juce::RangedAudioParameter& parameter, float plainValue)
{
    // Clamping comes first because the 0 to 1 conversion expects a value inside the range. On a
    // linear range of 0 to 10 with interval 0.5, 3.3 becomes 3.5 and 12 becomes 10.
    const auto& range = parameter.getNormalisableRange();
    return range.snapToLegalValue (
        range.convertFrom0to1 (range.convertTo0to1 (juce::jlimit (range.start, range.end, plainValue))));
}

// A label without the unit its name ends with ("Amp Attack (ms)" -> "Amp Attack"): the
// value's own text carries the unit.
juce::String shortLabel (const juce::String& label)
{
    if (label.endsWithChar (')') && label.contains (" ("))
        return label.upToLastOccurrenceOf (" (", false, false).trim();
    return label;
}

// Decides by the parameter's class whether its values are listed one by one; listing each value of
// a continuous parameter would be pointless.
bool hasNamedValues (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr ||
           dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}
} // namespace

juce::String parameterGroupOf (const juce::String& name)
{
    const auto words = juce::StringArray::fromTokens (name, " ", "");
    // Three words are required so that something is left for the label: "Layer A Cutoff" gives
    // "Layer A", while "Pad 3" alone stays in "Global". The match is case-sensitive.
    if (words.size() >= 3 && (words[0] == "Layer" || words[0] == "Lane" || words[0] == "Pad"))
        return words[0] + " " + words[1];
    return "Global";
}

juce::String parameterTextFor (const juce::RangedAudioParameter& parameter, float plainValue)
{
    // Snapped first, so the text names a value the parameter can really hold. getText expects the
    // normalised 0 to 1 value, hence the conversion back.
    const auto value = snapped (parameter, plainValue);
    auto text = parameter.getText (parameter.convertTo0to1 (value), 64).trim();
    const auto unit = parameter.getLabel().trim();
    // With unit "Hz", "440" becomes "440 Hz", while "440 Hz" is left alone.
    if (unit.isNotEmpty() && !text.endsWith (unit))
        text << " " << unit;
    return text;
}

juce::var describeParameter (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto name = parameter.getName (128);
    const auto group = parameterGroupOf (name);
    // getValue and getDefaultValue are normalised; both are converted so that they share the plain
    // scale of "min" and "max".
    const auto value = parameter.convertFrom0to1 (parameter.getValue());

    auto* d = new juce::DynamicObject();
    d->setProperty ("id", parameter.getParameterID());
    d->setProperty ("name", name);
    d->setProperty ("group", group);
    // "Layer A Amp Attack (ms)" loses its group to become "Amp Attack (ms)", then its unit to
    // become "Amp Attack".
    d->setProperty ("label", shortLabel (group == "Global" ? name : name.substring (group.length()).trim()));
    d->setProperty ("unit", parameter.getLabel());
    d->setProperty ("min", range.start);
    d->setProperty ("max", range.end);
    d->setProperty ("interval", range.interval);
    d->setProperty ("skew", range.skew);
    d->setProperty ("symmetricSkew", range.symmetricSkew);
    d->setProperty ("defaultValue", parameter.convertFrom0to1 (parameter.getDefaultValue()));
    d->setProperty ("value", value);
    d->setProperty ("text", parameterTextFor (parameter, value));
    // Whole steps a host knows of (an integer's or a list's); a continuous one reports the
    // framework's very large default.
    const int steps = parameter.getNumSteps();
    // A list of 4 choices reports 4; a count above 100000 is sent as 0.
    d->setProperty ("steps", steps > 0 && steps <= 100000 ? steps : 0);
    d->setProperty ("discrete", parameter.isDiscrete());
    d->setProperty ("boolean", parameter.isBoolean());
    // The "choices" key is absent, not empty, for other parameters.
    if (hasNamedValues (parameter))
    {
        juce::Array<juce::var> choices;
        for (const auto& text : parameter.getAllValueStrings())
            choices.add (text);
        d->setProperty ("choices", choices);
    }
    return juce::var (d);
}

// Texts and values are paired by position and their lengths are not compared, so the caller must
// pass lists of equal length. Unlike the two kinds below, this one carries no "kind" key.
juce::var describeSetting (const juce::String& key, const juce::String& name, const juce::StringArray& choices,
                           const std::vector<int>& values)
{
    juce::Array<juce::var> texts, numbers;
    for (const auto& text : choices)
        texts.add (text);
    for (const auto value : values)
        numbers.add (value);
    auto* o = new juce::DynamicObject();
    o->setProperty ("key", key);
    o->setProperty ("name", name);
    o->setProperty ("choices", texts);
    o->setProperty ("values", numbers);
    return juce::var (o);
}

juce::var describeRangeSetting (const juce::String& key, const juce::String& name, double minimum, double maximum,
                                double step, const juce::String& unit)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("key", key);
    o->setProperty ("name", name);
    o->setProperty ("kind", "range");
    o->setProperty ("min", minimum);
    o->setProperty ("max", maximum);
    o->setProperty ("step", step);
    o->setProperty ("unit", unit);
    return juce::var (o);
}

juce::var describeFlagSetting (const juce::String& key, const juce::String& name)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("key", key);
    o->setProperty ("name", name);
    o->setProperty ("kind", "flag");
    return juce::var (o);
}

juce::var reverbModeSetting()
{
    juce::StringArray names;
    std::vector<int> values;
    for (const auto* name : SuiteReverb::modeNames())
    {
        // The size before the add is the index of the name about to go in, so values run 0, 1, 2
        // in step with the names.
        values.push_back (names.size());
        names.add (name);
    }
    return describeSetting ("reverbMode", "Reverb Mode", names, values);
}

juce::var parameterTable (const juce::AudioProcessor& processor, const juce::var& settings)
{
    juce::Array<juce::var> list;
    // Parameters that are not ranged are left out, so a position in this list need not equal the
    // host's parameter index.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            list.add (describeParameter (*ranged));
    auto* table = new juce::DynamicObject();
    table->setProperty ("parameters", list);
    table->setProperty ("settings", settings);
    return juce::var (table);
}

juce::var parameterTextReply (const juce::AudioProcessor& processor, const juce::String& id, const juce::var& value)
{
    auto* parameter = findParameter (processor, id);
    if (parameter == nullptr)
        return failure ("No parameter \"" + id + "\"");

    float plain = 0.0f;
    // A missing value is tested before the types, so asking with an ID alone reads the current
    // value instead of failing.
    if (value.isVoid() || value.isUndefined())
    {
        plain = parameter->convertFrom0to1 (parameter->getValue());
    }
    else if (value.isString())
    {
        const auto text = value.toString().trim();
        // Blank text is refused here because the parameter's own parser would still have to return
        // some number for it.
        if (text.isEmpty())
            return failure ("No value given for \"" + parameter->getName (128) + "\"");
        // getValueForText yields a normalised value; it is clamped to 0 to 1 before conversion to
        // the plain scale.
        plain = parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getValueForText (text)));
    }
    else if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
    {
        // A boolean counts as a number, so true reads as 1. NaN and infinity are turned away
        // before they can reach the range arithmetic.
        const auto number = static_cast<double> (value);
        if (!std::isfinite (number))
            return failure ("\"" + parameter->getName (128) + "\" takes a finite number");
        plain = static_cast<float> (number);
    }
    else
    {
        return failure ("\"" + parameter->getName (128) + "\" takes a number or a text");
    }

    // All three sources meet here, so "value" and "text" in the reply describe the same legal
    // value, which may differ from the one asked for.
    plain = snapped (*parameter, plain);
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("id", id);
    reply->setProperty ("value", plain);
    reply->setProperty ("text", parameterTextFor (*parameter, plain));
    return juce::var (reply);
}

platform::BridgeOptions withParameterTableNatives (const platform::BridgeOptions& options,
                                                   juce::AudioProcessor& processor, ParameterBridge& bridge,
                                                   juce::var settings)
{
    auto* p = &processor;
    auto* b = &bridge;
    // One request: {id, value} or [id, value].
    auto answer = [p] (const juce::var& request)
    {
        // An object without "value" yields a void property and so asks for the current value; the
        // array form needs both elements.
        if (auto* o = request.getDynamicObject())
            return parameterTextReply (*p, o->getProperty ("id").toString(), o->getProperty ("value"));
        if (request.isArray() && request.size() >= 2)
            return parameterTextReply (*p, request[0].toString(), request[1]);
        return failure ("A request names a parameter and a value");
    };

    return options
        .withNativeFunction ("getParameterTable",
                             [p, settings] (const Args&, Completion done) { done (parameterTable (*p, settings)); })
        .withNativeFunction ("getParameterText",
                             [p, answer] (const Args& args, Completion done)
                             {
                                 // A single argument that is itself an array is a batch. Replies
                                 // keep the order of the requests, and a bad request gets its own
                                 // error object without affecting its neighbours.
                                 if (args.size() == 1 && args.getReference (0).isArray())
                                 {
                                     juce::Array<juce::var> replies;
                                     for (const auto& request : *args.getReference (0).getArray())
                                         replies.add (answer (request));
                                     return done (replies);
                                 }
                                 if (args.isEmpty())
                                     return done (failure ("A request names a parameter"));
                                 // A lone ID is paired with a void value, which the reply function
                                 // takes as the current one.
                                 done (parameterTextReply (*p, args.getReference (0).toString(),
                                                           args.size() > 1 ? args.getReference (1) : juce::var()));
                             })
        .withNativeFunction ("setParamValue",
                             [b] (const Args& args, Completion done)
                             {
                                 if (args.size() < 2)
                                     return done (false);
                                 const auto& v = args.getReference (1);
                                 // Only numbers and booleans pass; text is not parsed here, unlike
                                 // in "getParameterText". The bridge's result becomes the answer.
                                 if (!(v.isDouble() || v.isInt() || v.isInt64() || v.isBool()))
                                     return done (false);
                                 done (b->setParameterValue (args.getReference (0).toString(),
                                                             static_cast<float> (static_cast<double> (v))));
                             });
}
} // namespace deze
