#include "suite/catalog/SoundWavName.h"

#include "suite/catalog/SoundWavRecord.h"

#include <sys/stat.h>

#include <cmath>

namespace deze
{
namespace
{
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::File childOf (const juce::File& folder, const juce::String& name)
{
    if (name.isEmpty() || folder.getFullPathName().isEmpty())
        return {};
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}
} // namespace

bool isCatalogSoundId (const juce::String& soundIdText)
{
    const auto text = soundIdText.trim();
    return text.isNotEmpty() && text.containsOnly ("0123456789") && text.getLargeIntValue() >= 1;
}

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

juce::String soundWavIdFileName (const juce::String& soundIdText, const juce::String& title)
{
    const auto byTitle = soundWavFileName (soundIdText, title);
    const auto id = soundIdText.trim();
    if (byTitle.isEmpty() || !isCatalogSoundId (id) || juce::File::createLegalFileName (title.trim()).isEmpty())
        return byTitle;
    return byTitle.dropLastCharacters (4) + "_" + id + ".wav";
}

juce::File findSoundWavIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title,
                           const std::function<bool (const juce::File&)>& isPresent)
{
    const auto present = [&isPresent] (const juce::File& file)
    { return file != juce::File() && (isPresent ? isPresent (file) : isRegularFile (file)); };
    const auto id = soundIdText.trim();
    const auto byTitle = childOf (folder, soundWavFileName (id, title));
    const auto byId = childOf (folder, soundWavIdFileName (id, title));

    const bool titlePresent = present (byTitle);
    const auto holder = titlePresent ? SoundWavRecord::holderOf (byTitle) : juce::String();
    if (titlePresent && (holder == id || !isCatalogSoundId (id)))
        return byTitle;
    if (byId != byTitle && present (byId) && SoundWavRecord::mayHold (byId, id))
        return byId;
    if (titlePresent && holder.isEmpty())
        return byTitle;
    return {};
}

juce::File soundWavWriteTargetIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title)
{
    const auto id = soundIdText.trim();
    const auto byTitle = childOf (folder, soundWavFileName (id, title));
    if (byTitle == juce::File() || !isCatalogSoundId (id))
        return byTitle;
    if (!byTitle.exists() || SoundWavRecord::holderOf (byTitle) == id)
        return byTitle;
    return childOf (folder, soundWavIdFileName (id, title));
}

juce::File soundWavFileIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title)
{
    if (const auto found = findSoundWavIn (folder, soundIdText, title); found != juce::File())
        return found;
    return soundWavWriteTargetIn (folder, soundIdText, title);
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
