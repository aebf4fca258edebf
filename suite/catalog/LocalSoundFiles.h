#pragma once

// The catalog layer: where a catalog sound's WAV lives in the samples folder, and its length.

#include <juce_core/juce_core.h>

namespace deze
{
class SuiteState;

/** The file name of a sound's WAV in the samples folder: the title with spaces made "_"
    and made a legal file name, "Veri_Razoz_<id>" (also made legal) when that is empty, with
    ".wav" added
    unless it already ends with ".wav" in any letter case. No side effects.
*/
juce::String localWavFileName (const juce::String& soundId, const juce::String& title);

/** The sound's WAV file inside `samplesFolder` (the folder is not created). */
juce::File localWavPathFor (const juce::File& samplesFolder, const juce::String& soundId, const juce::String& title);

/** The sound's WAV file inside the samples folder of the state's current settings. Any
    thread; takes the settings mutex briefly.
*/
juce::File localWavPathFor (SuiteState& state, const juce::String& soundId, const juce::String& title);

/** The length of a WAV file from its header (data size over byte rate), rounded to a
    tenth of a second; 0 when it cannot be read. Any thread; reads the chunk headers.
*/
double wavDurationSeconds (const juce::File& file);
} // namespace deze
