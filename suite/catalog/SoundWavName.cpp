#include "suite/catalog/SoundWavName.h"

#include <cmath>

namespace deze
{
juce::String soundWavFileName (const juce::String& soundIdText, const juce::String& title)
{
    auto name = juce::File::createLegalFileName (title.trim().replace (" ", "_"));
    // The id comes from the page or a saved project as well: made legal, it cannot name a
    // file outside the folder.
    if (name.isEmpty() && soundIdText.getLargeIntValue() >= 1)
        name = juce::File::createLegalFileName ("Veri_Razoz_" + soundIdText.trim());
    if (name.isEmpty())
        return {};
    if (!name.endsWithIgnoreCase (".wav"))
        name += ".wav";
    return name;
}

juce::File soundWavFileIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title)
{
    const auto name = soundWavFileName (soundIdText, title);
    if (name.isEmpty() || folder.getFullPathName().isEmpty())
        return {};
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

juce::String soundIdText (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        if (std::isfinite (number) && std::floor (number) == number && std::abs (number) < 9.0e15)
            return juce::String ((juce::int64) number);
    }
    return value.toString();
}
} // namespace deze
