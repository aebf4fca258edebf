#include "drums/editor/DrumSoundFiles.h"
#include "suite/state/MediaHostRule.h"

#include "suite/catalog/LocalSoundFiles.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"

#include <sys/stat.h>

#include <mutex>

namespace deze::drums
{
namespace
{
constexpr juce::int64 usableLocalBytes = 512;
constexpr juce::int64 readableLocalBytes = 128;
constexpr int fetchConnectionTimeoutMs = 10000;
constexpr const char* ownersFileName = "drum_wav_sounds.json";

std::mutex& ownersMutex()
{
    static std::mutex mutex;
    return mutex;
}

juce::File ownersFile (SuiteState& state)
{
    return state.cacheFolder.getChildFile (ownersFileName);
}

// `name` directly inside `folder`, joined as text (a name beginning with "~" stays there).
juce::File inFolder (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

// The title's file may serve a sound unless the downloader recorded it for another id.
bool mayServe (SuiteState& state, const juce::String& fileName, const juce::String& soundId)
{
    const auto owner = DrumWavOwners::recordedId (state, fileName);
    return owner.isEmpty() || owner == soundId.trim();
}
} // namespace

SoundFileCache& drumSoundCache()
{
    static SoundFileCache cache (128, 8u * 1024u * 1024u);
    return cache;
}

bool isUsableSoundFile (const juce::File& file, juce::int64 minimumBytes)
{
    struct stat info;
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) &&
           (juce::int64) info.st_size > minimumBytes;
}

juce::String DrumWavOwners::recordedId (SuiteState& state, const juce::String& fileName)
{
    const std::lock_guard<std::mutex> lock (ownersMutex());
    const auto owners = JsonFile::readObject (ownersFile (state));
    return owners.isObject() ? owners.getProperty (juce::Identifier (fileName), {}).toString() : juce::String();
}

void DrumWavOwners::record (SuiteState& state, const juce::String& fileName, const juce::String& soundId)
{
    if (fileName.isEmpty() || soundId.trim().isEmpty())
        return;
    const std::lock_guard<std::mutex> lock (ownersMutex());
    const auto file = ownersFile (state);
    auto owners = JsonFile::readObject (file);
    if (!owners.isObject())
        owners = juce::var (new juce::DynamicObject());
    owners.getDynamicObject()->setProperty (juce::Identifier (fileName), soundId.trim());
    file.getParentDirectory().createDirectory();
    JsonFile::writeAtomically (file, owners);
}

juce::String drumSoundWavName (SuiteState& state, const juce::String& soundId, const juce::String& title)
{
    const auto titleName = soundWavFileName ({}, title);
    const auto idName = soundWavFileName (soundId, {});
    if (titleName.isEmpty())
        return idName;
    if (idName.isNotEmpty() && !mayServe (state, titleName, soundId))
        return idName;
    return titleName;
}

juce::String localWavPathFor (SuiteState& state, const juce::String& soundId, const juce::String& title,
                              const juce::String& localWavPath)
{
    const auto samples = state.getSamplesDirectory();

    // A path from the page is used only inside the samples folder: the page may not make
    // the plug-in read, decode or hand out files elsewhere.
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
    {
        const juce::File given (localWavPath);
        if (isUsableSoundFile (given, usableLocalBytes) && isCanonicallyInside (given, samples))
            return given.getFullPathName();
    }

    if (title.trim().isNotEmpty())
    {
        const auto trimmedName = soundWavFileName ({}, title);
        if (trimmedName.isNotEmpty() && isUsableSoundFile (inFolder (samples, trimmedName), usableLocalBytes) &&
            mayServe (state, trimmedName, soundId))
            return inFolder (samples, trimmedName).getFullPathName();

        // Files named before titles were trimmed keep their blanks as "_".
        const auto untrimmedName = localWavFileName (soundId.trim(), title);
        if (untrimmedName != trimmedName && isUsableSoundFile (inFolder (samples, untrimmedName), usableLocalBytes) &&
            mayServe (state, untrimmedName, soundId))
            return inFolder (samples, untrimmedName).getFullPathName();
    }

    const auto idName = soundWavFileName (soundId, {});
    if (idName.isNotEmpty() && isUsableSoundFile (inFolder (samples, idName), usableLocalBytes))
        return inFolder (samples, idName).getFullPathName();
    return {};
}

bool fetchSoundBytes (SuiteState& state, const juce::String& soundId, const juce::String& url,
                      const juce::String& localWavPath, juce::MemoryBlock& bytesOut, bool& compressedOut,
                      const juce::String& title, juce::File* resolvedOut, const TransferCanceller* canceller,
                      juce::String* failure)
{
    SoundFetchLimits limits;
    limits.samplesFolder = state.getSamplesDirectory();
    limits.canceller = canceller;
    limits.policy = mediaHostOnly (state); // the page's and the kit's addresses alike
    limits.connectionTimeoutMs = fetchConnectionTimeoutMs;

    auto candidate = localWavPath;
    if (candidate.isEmpty() || !juce::File::isAbsolutePath (candidate) ||
        !isUsableSoundFile (juce::File (candidate), readableLocalBytes))
        candidate = localWavPathFor (state, soundId, title, localWavPath);

    bool local = false, compressed = true;
    juce::MemoryBlock bytes;
    if (!fetchSoundFile (soundId, url, candidate, bytes, compressed, limits, drumSoundCache(), &local, failure))
        return false;
    bytesOut = std::move (bytes);
    compressedOut = compressed;
    if (local && resolvedOut != nullptr)
        *resolvedOut = juce::File (candidate);
    return true;
}
} // namespace deze::drums
