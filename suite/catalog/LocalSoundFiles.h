#pragma once

// The catalog layer: where a catalog sound's WAV lives in the samples folder, and its length.

#include <juce_core/juce_core.h>

namespace deze
{
class SuiteState;

/** The sound's WAV file inside `samplesFolder` (the folder is not created): soundWavFileIn,
    the file that holds this sound there, else the one a download of it goes to. */
juce::File localWavPathFor (const juce::File& samplesFolder, const juce::String& soundId, const juce::String& title);

/** The sound's WAV file inside the samples folder of the state's current settings. Any
    thread; takes the settings mutex briefly.
*/
juce::File localWavPathFor (SuiteState& state, const juce::String& soundId, const juce::String& title);

/** The full path of the file in `samplesFolder` that holds this sound (findSoundWavIn), with
    the state's local WAV index telling which names stand there; empty when none does. Any
    thread; takes the index mutex briefly and reads the folder's record of sound files when a
    name is indexed. */
juce::String indexedSoundWavPath (SuiteState& state, const juce::File& samplesFolder, const juce::String& soundId,
                                  const juce::String& title);

/** The length of a WAV file from its header (data size over byte rate), rounded to a
    tenth of a second; 0 when it cannot be read. Any thread; reads the chunk headers.
*/
double wavDurationSeconds (const juce::File& file);
} // namespace deze
