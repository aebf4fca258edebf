#include "drums/editor/DrumSoundFiles.h"
#include "suite/state/MediaHostRule.h"

#include "suite/catalog/LocalSoundFiles.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"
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

// The sound a file holds: the samples folder's record, else the drum downloader's own
// record from before the suite kept one.
juce::String holderOf (SuiteState& state, const juce::File& file)
{
    const auto holder = SoundWavRecord::holderOf (file);
    return holder.isNotEmpty() ? holder : DrumWavOwners::recordedId (state, file.getFileName());
}

// The file may serve a sound unless it is recorded for another id.
bool mayServe (SuiteState& state, const juce::File& file, const juce::String& soundId)
{
    const auto holder = holderOf (state, file);
    return holder.isEmpty() || holder == soundId.trim() || !isCatalogSoundId (soundId);
}

// The name the downloader gave a sound whose title's file was another's before titles and
// ids shared one rule.
juce::String oldIdName (const juce::String& soundId)
{
    return soundWavFileName (soundId, {});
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
    const auto samples = state.getSamplesDirectory();
    const auto titleFile = inFolder (samples, soundWavFileName (soundId, title));
    if (titleFile.exists() && isCatalogSoundId (soundId) && holderOf (state, titleFile) == soundId.trim())
        return titleFile.getFileName();
    // A leftover of a broken download (a file too short to be a sound) no record knows is
    // replaced under the title's name.
    if (titleFile.existsAsFile() && !isUsableSoundFile (titleFile, usableLocalBytes) &&
        holderOf (state, titleFile).isEmpty())
        return titleFile.getFileName();
    return soundWavWriteTargetIn (samples, soundId, title).getFileName();
}

juce::String localWavPathFor (SuiteState& state, const juce::String& soundId, const juce::String& title,
                              const juce::String& localWavPath)
{
    const auto samples = state.getSamplesDirectory();
    const auto usable = [] (const juce::File& file) { return isUsableSoundFile (file, usableLocalBytes); };

    // A path from the page is used only inside the samples folder: the page may not make
    // the plug-in read, decode or hand out files elsewhere.
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
    {
        const juce::File given (localWavPath);
        if (usable (given) && isCanonicallyInside (given, samples) && mayServe (state, given, soundId))
            return given.getFullPathName();
    }

    // The title's file when it holds this sound, then the file named with its id (and the
    // id's name of older downloads), then a title's file nobody is recorded for.
    const auto titleFile = inFolder (samples, soundWavFileName (soundId, title));
    const bool titleUsable = title.trim().isNotEmpty() && usable (titleFile);
    const auto titleHolder = titleUsable ? holderOf (state, titleFile) : juce::String();
    if (titleUsable && (titleHolder == soundId.trim() || !isCatalogSoundId (soundId)))
        return titleFile.getFullPathName();
    for (const auto& name : {soundWavIdFileName (soundId, title), oldIdName (soundId)})
        if (const auto file = inFolder (samples, name);
            name.isNotEmpty() && usable (file) && mayServe (state, file, soundId))
            return file.getFullPathName();
    if (titleUsable && titleHolder.isEmpty())
        return titleFile.getFullPathName();

    // Files named before titles were trimmed keep their blanks as "_".
    const auto untrimmed = juce::File::createLegalFileName (title.replace (" ", "_"));
    const auto untrimmedName = untrimmed.endsWithIgnoreCase (".wav") ? untrimmed : untrimmed + ".wav";
    if (untrimmed.isNotEmpty() && untrimmedName != titleFile.getFileName())
        if (const auto file = inFolder (samples, untrimmedName); usable (file) && mayServe (state, file, soundId))
            return file.getFullPathName();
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
