#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

namespace deze
{
/** A page value as a 32-bit integer: the one conversion every page value that becomes an
    integer goes through. Numbers are truncated and saturate at the int range (var's own
    conversion of a double beyond it is undefined behaviour, and of a long digit text wraps);
    a text reads as the number it begins with; NaN, infinity and anything else give 0.
    Any thread.
*/
inline int varToInt (const juce::var& v)
{
    if (v.isDouble() || v.isString())
    {
        const double d = v.isString() ? v.toString().trim().getDoubleValue() : static_cast<double> (v);
        if (!std::isfinite (d))
            return 0;
        return static_cast<int> (
            juce::jlimit<double> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), d));
    }
    if (v.isInt64())
        return static_cast<int> (juce::jlimit<juce::int64> (
            std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), static_cast<juce::int64> (v)));
    return static_cast<int> (v);
}

/** The value of the first of `keys` that the object has (also when that value is empty). */
inline std::optional<juce::var> firstPresent (const juce::DynamicObject* object,
                                              std::initializer_list<const char*> keys)
{
    if (object == nullptr)
        return std::nullopt;
    for (const auto* key : keys)
        if (object->hasProperty (key))
            return object->getProperty (key);
    return std::nullopt;
}

/** The page's first argument as an object, or null (no argument, or not an object). */
inline juce::DynamicObject* firstObjectArgument (const juce::Array<juce::var>& args)
{
    return args.isEmpty() ? nullptr : args[0].getDynamicObject();
}

/** A key's value, or `fallback` when the object (null reads as empty) lacks the key. */
inline juce::var valueOr (const juce::DynamicObject* object, const char* key, const juce::var& fallback = {})
{
    if (object != nullptr && object->hasProperty (key))
        return object->getProperty (key);
    return fallback;
}

/** An object with the properties in the order given. */
inline juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object);
}

/** A LIKE pattern that matches `text` anywhere, literally: "%", "_" and the escape character
    "\" of the value are escaped. Use with "LIKE ? ESCAPE '\'".
*/
inline juce::String containsLikePattern (const juce::String& text)
{
    return "%" + text.replace ("\\", "\\\\").replace ("%", "\\%").replace ("_", "\\_") + "%";
}
} // namespace deze
