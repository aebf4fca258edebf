/*
 * Finds a layer's WAV on disk from its saved path or, failing that, from its sound id and title,
 * accepting either only if it passes the same check against the samples folder.
 */
#include "sampler/plugin/LocalLayerWav.h"

#include "sampler/library/SoundWavName.h"
#include "suite/net/SoundFetch.h"

namespace deze::sampler
{
bool isUsableLocalLayerWav (const juce::File& file, const juce::File& samplesFolder)
{
    // The size limit is exclusive: a file of exactly the minimum size is refused.
    return file.existsAsFile() && file.getSize() > minimumLocalLayerWavBytes &&
           isCanonicallyInside (file, samplesFolder);
}

juce::String resolveLocalLayerWav (const juce::String& localWavPath, const juce::String& soundIdText,
                                   const juce::String& title, const juce::File& samplesFolder)
{
    // juce::File expects an absolute path, so a relative one is skipped; a path that is skipped or
    // refused falls through to the lookup by title.
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
        if (const juce::File given (localWavPath); isUsableLocalLayerWav (given, samplesFolder))
            return given.getFullPathName();

    // An empty title never looks in the samples folder, whatever the id.
    if (title.isEmpty())
        return {};
    const auto named = soundWavFileIn (samplesFolder, soundIdText, title);
    return named != juce::File() && isUsableLocalLayerWav (named, samplesFolder) ? named.getFullPathName()
                                                                                 : juce::String();
}
} // namespace deze::sampler
