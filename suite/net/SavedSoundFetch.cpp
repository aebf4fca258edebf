#include "suite/net/SavedSoundFetch.h"

#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/state/CatalogTransfer.h"

#include <cstdlib>

namespace deze
{
bool isUsableLocalSoundWav (const juce::File& file, const juce::File& samplesFolder)
{
    return file.existsAsFile() && file.getSize() > minimumLocalSoundWavBytes &&
           isCanonicallyInside (file, samplesFolder);
}

juce::String resolveLocalSoundWav (const juce::String& localWavPath, const juce::String& soundIdText,
                                   const juce::String& title, const juce::File& samplesFolder, bool onlyRecordedFiles)
{
    const auto mayRead = [&] (const juce::File& file)
    {
        return onlyRecordedFiles
                   ? SoundWavRecord::holderOf (file) == soundIdText.trim() && isCatalogSoundId (soundIdText)
                   : SoundWavRecord::mayHold (file, soundIdText);
    };
    // A saved path whose file the samples folder's record gives to another sound is not
    // this sound's (two sounds of one title shared a file before the record existed).
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
        if (const juce::File given (localWavPath); isUsableLocalSoundWav (given, samplesFolder) && mayRead (given))
            return given.getFullPathName();

    // An empty title never looks in the samples folder, whatever the id.
    if (title.isEmpty())
        return {};
    const auto named = findSoundWavIn (samplesFolder, soundIdText, title);
    return named != juce::File() && isUsableLocalSoundWav (named, samplesFolder) && mayRead (named)
               ? named.getFullPathName()
               : juce::String();
}

namespace
{
// A path with its links resolved when it exists, else as written.
juce::String comparablePath (const juce::String& path)
{
    const juce::File file (path);
    if (char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr))
    {
        const auto text = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        return text;
    }
    return file.getFullPathName();
}
} // namespace

void SavedFileSharing::add (const juce::String& localWavPath, const juce::String& soundId)
{
    if (localWavPath.trim().isEmpty() || !juce::File::isAbsolutePath (localWavPath.trim()) || soundId.trim().isEmpty())
        return;
    idsByPath[comparablePath (localWavPath.trim())].insert (soundId.trim());
}

bool SavedFileSharing::isShared (const juce::String& localWavPath) const
{
    if (localWavPath.trim().isEmpty() || !juce::File::isAbsolutePath (localWavPath.trim()))
        return false;
    const auto found = idsByPath.find (comparablePath (localWavPath.trim()));
    return found != idsByPath.end() && found->second.size() > 1;
}

bool SavedFileSharing::mayTake (const juce::String& localWavPath, const juce::String& soundId,
                                const juce::File& samplesFolder) const
{
    return maySlotTakeSavedFile (localWavPath, soundId, samplesFolder, isShared (localWavPath));
}

bool maySlotTakeSavedFile (const juce::String& localWavPath, const juce::String& soundId,
                           const juce::File& samplesFolder, bool sharedWithAnotherSound)
{
    const juce::File file (localWavPath);
    if (sharedWithAnotherSound)
        return isCatalogSoundId (soundId) && SoundWavRecord::holderOf (file) == soundId.trim();
    return SoundWavRecord::claim (file, soundId, samplesFolder);
}

bool fetchSavedSound (const SavedSoundKeys& keys, const juce::File& samplesFolder, const juce::String& mediaEndpoint,
                      const TransferCanceller* canceller, SavedSoundSource& source)
{
    SoundFetchLimits limits;
    limits.samplesFolder = samplesFolder;
    limits.canceller = canceller;
    limits.policy = TransferAddressPolicy::media (mediaEndpoint);

    const auto idText = keys.soundId.trim();
    const auto local = resolveLocalSoundWav (keys.localWavPath.trim(), idText, keys.title, samplesFolder,
                                             keys.fileSharedWithAnotherSound);
    // An address off the media host is never handed to the transfer (the policy would refuse
    // it too): the cache may still hold the sound under its id.
    // The scheme in lower case: saved projects may spell it "HTTP://".
    auto address = keys.audioUrl.trim();
    // A catalog sound saved without its address (a lane written by an older "Download kit
    // WAVs") is still the media host's: it serves every catalog sound under its id.
    if (address.isEmpty() && isCatalogSoundId (idText) && mediaEndpoint.trim().isNotEmpty())
        address = mediaEndpoint.trim().trimCharactersAtEnd ("/") + "/_media/sounds/" +
                  juce::String (idText.getLargeIntValue()) + ".mp3";
    if (address.startsWithIgnoreCase ("https://"))
        address = "https://" + address.substring (8);
    else if (address.startsWithIgnoreCase ("http://"))
        address = "http://" + address.substring (7);
    const auto url = isPermittedMediaAddress (address, mediaEndpoint) ? address : juce::String();

    // Only a catalog id (1 or more) names the same sound in every project: any other sound
    // is cached under its address.
    const auto cacheKey = idText.getLargeIntValue() >= 1 ? idText : juce::String();
    bool fromLocal = false;
    juce::String cause;
    if (fetchSoundFile (cacheKey, url, local, source.bytes, source.tryMp3, limits, SoundFileCache::forModule(),
                        &fromLocal, &cause))
    {
        source.localPath = fromLocal ? local : juce::String();
        source.failure = {};
        return true;
    }

    source.bytes.reset();
    const auto name = keys.title.isNotEmpty() ? keys.title : juce::String ("the sound");
    if (address.isEmpty())
        source.failure = name + ": its file is missing and it has no download address";
    else if (url.isEmpty())
        source.failure = name + ": its file is missing and its address is not on the catalog's media host";
    else if (canceller != nullptr && canceller->isCancelled())
        source.failure = name + ": the reload was stopped";
    else
        source.failure = name + ": its file is missing and " +
                         (cause.isNotEmpty() ? cause : juce::String ("the download from the media host failed"));
    return false;
}

void forgetUndecodedSavedSound (const SavedSoundKeys& keys)
{
    // The keys fetchSavedSound caches under: a catalog id, else the address.
    const auto idText = keys.soundId.trim();
    forgetUndecodedSound (idText.getLargeIntValue() >= 1 ? idText : juce::String(), keys.audioUrl.trim());
}

juce::String undecodableSavedSoundText()
{
    return "the sound's file could not be read as audio";
}
} // namespace deze
