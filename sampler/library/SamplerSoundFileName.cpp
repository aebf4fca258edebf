/*
 * Builds WAV file names from sound titles, using the id as fallback.
 */
#include "sampler/library/SamplerSoundFileName.h"

namespace deze::sampler
{
juce::String samplerTitleFileName (const juce::String& title)
{
    // Trimming comes first, so a blank title ends up empty, not as underscores.
    return juce::File::createLegalFileName (title.trim().replace (" ", "_"));
}

juce::String samplerSoundWavName (const juce::String& title, juce::int64 id)
{
    auto name = samplerTitleFileName (title);
    if (name.isEmpty())
        name = "Veri_Razoz_" + juce::String (id);
    // "Pad.WAV" stays unchanged, "Pad" becomes "Pad.wav".
    if (!name.endsWithIgnoreCase (".wav"))
        name += ".wav";
    return name;
}
} // namespace deze::sampler
