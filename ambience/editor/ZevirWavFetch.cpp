#include "ambience/editor/ZevirWavFetch.h"

#include <cmath>

namespace deze::ambience
{
juce::String sceneFolderName (const juce::String& sceneName)
{
    const auto name = juce::File::createLegalFileName (sceneName.trim());
    return name.isEmpty() || name.containsOnly (".") ? juce::String ("Saved_Scene") : name;
}

juce::String pageSoundIdText (const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = value;
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15)
            return juce::String ((juce::int64) d);
    }
    return value.toString();
}

juce::File childFileOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

} // namespace deze::ambience
