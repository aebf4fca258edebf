#pragma once

// The name a catalog sound's WAV file has in the sampler's samples folder.

#include <juce_core/juce_core.h>

namespace deze::sampler
{
/** The part of a sound's WAV file name that comes from its title: the title trimmed, its
    spaces made "_", then made a legal file name (characters that names cannot hold removed,
    cut to 128 characters keeping a short extension). May be empty. Pure.
*/
juce::String samplerTitleFileName (const juce::String& title);

/** The WAV file name of a sound in the samples folder: `samplerTitleFileName` of the title,
    or "Veri_Razoz_" + the id when that is empty, with ".wav" added unless the name already
    ends with ".wav" in any letter case. Pure.
*/
juce::String samplerSoundWavName (const juce::String& title, juce::int64 id);
} // namespace deze::sampler
