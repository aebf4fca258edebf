#include "suite/catalog/LocalSoundFiles.h"

#include "suite/catalog/SoundWavName.h"
#include "suite/state/SuiteState.h"

#include <sys/stat.h>

#include <cstring>

namespace deze
{
namespace
{
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::uint32 littleEndian32 (const char* p)
{
    return juce::ByteOrder::littleEndianInt (p);
}
} // namespace

juce::File localWavPathFor (const juce::File& samplesFolder, const juce::String& soundId, const juce::String& title)
{
    return soundWavFileIn (samplesFolder, soundId, title);
}

juce::File localWavPathFor (SuiteState& state, const juce::String& soundId, const juce::String& title)
{
    const auto folder = state.getSettingsSnapshot().samplesDirectory;
    const auto samples = isAbsoluteSettingsPath (folder) ? juce::File (folder) : state.getSamplesDirectory();
    return localWavPathFor (samples, soundId, title);
}

juce::String indexedSoundWavPath (SuiteState& state, const juce::File& samplesFolder, const juce::String& soundId,
                                  const juce::String& title)
{
    const auto found =
        findSoundWavIn (samplesFolder, soundId, title,
                        [&state] (const juce::File& file) { return state.isLocalWavIndexed (file.getFileName()); });
    return found != juce::File() ? found.getFullPathName() : juce::String();
}

double wavDurationSeconds (const juce::File& file)
{
    if (!isRegularFile (file) || file.getSize() <= 44)
        return 0.0;

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return 0.0;

    char header[12];
    if (in.read (header, 12) != 12 || std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return 0.0;

    const auto fileSize = in.getTotalLength();
    juce::int64 position = 12;
    juce::uint32 byteRate = 0, dataSize = 0;

    while (position < fileSize)
    {
        char chunk[8];
        if (!in.setPosition (position) || in.read (chunk, 8) != 8)
            break;
        const auto size = littleEndian32 (chunk + 4);
        position += 8;

        if (std::memcmp (chunk, "data", 4) == 0)
        {
            dataSize = size;
            break;
        }
        if (std::memcmp (chunk, "fmt ", 4) == 0 && size >= 16)
        {
            char format[16];
            if (in.read (format, 16) != 16)
                break;
            byteRate = littleEndian32 (format + 8);
        }
        position += static_cast<juce::int64> (size) + (size & 1u);
    }

    if (byteRate == 0 || dataSize == 0)
        return 0.0;
    return roundToTenth (static_cast<double> (dataSize) / static_cast<double> (byteRate));
}
} // namespace deze
