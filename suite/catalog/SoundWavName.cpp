/*
 * Chooses which file name in a samples folder belongs to a sound, and gets a newly written WAV
 * safely under such a name. One ordered series of candidate names, built from title and id, serves
 * lookup, the guess of a write target and publishing alike, so a name given by one is found by the
 * others. SoundWavRecord says which sound holds a name and makes the final choice when publishing,
 * while the code here keeps no state of its own. Writing goes from a temporary file through a
 * flush to the publish step, in that order.
 */
#include "suite/catalog/SoundWavName.h"

#include "suite/catalog/SoundWavRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>

namespace deze
{
namespace
{
// Follows symbolic links, so a link to a regular file counts, while a folder or a missing path
// does not.
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

// An empty name or folder gives an empty File, which callers test for before they touch the disk.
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
    // The digits test turns away signs, decimal points and inner blanks; the value test then turns
    // away "0".
    return text.isNotEmpty() && text.containsOnly ("0123456789") && text.getLargeIntValue() >= 1;
}

juce::String soundWavFileName (const juce::String& soundIdText, const juce::String& title)
{
    // Trimming comes first so that outer blanks do not become underscores: " Drum Loop 01 " gives
    // "Drum_Loop_01.wav".
    auto name = juce::File::createLegalFileName (title.trim().replace (" ", "_"));
    // The id comes from the page or a saved project as well: made legal, it cannot name a
    // file outside the folder.
    if (name.isEmpty() && soundIdText.getLargeIntValue() >= 1)
        name = juce::File::createLegalFileName ("Veri_Razoz_" + soundIdText.trim());
    if (name.isEmpty())
        return {};
    // "Kick.WAV" stays as it is, so every name returned here ends in four characters that callers
    // may cut off.
    if (!name.endsWithIgnoreCase (".wav"))
        name += ".wav";
    return name;
}

juce::String soundWavIdFileName (const juce::String& soundIdText, const juce::String& title)
{
    const auto byTitle = soundWavFileName (soundIdText, title);
    const auto id = soundIdText.trim();
    // The title is tested again because byTitle may itself come from the id; without this,
    // "Veri_Razoz_5.wav" would become "Veri_Razoz_5_5.wav".
    if (byTitle.isEmpty() || !isCatalogSoundId (id) || juce::File::createLegalFileName (title.trim()).isEmpty())
        return byTitle;
    return byTitle.dropLastCharacters (4) + "_" + id + ".wav";
}

juce::String soundWavCandidateName (const juce::String& soundIdText, const juce::String& title, int index)
{
    const auto byTitle = soundWavFileName (soundIdText, title);
    if (byTitle.isEmpty() || index < 0 || index >= maximumSoundWavCandidates)
        return {};
    if (index == 0)
        return byTitle;
    const auto byId = soundWavIdFileName (soundIdText, title);
    // An empty answer here means a repeat of index 0, not the end of the series, so loops must
    // skip it and go on.
    if (index == 1)
        return byId != byTitle ? byId : juce::String();
    // For title "Kick" at index 2, id 5 gives "Kick_5_2.wav"; an id that is no catalog id gives
    // "Kick_2.wav".
    const auto stem = byId.endsWithIgnoreCase (".wav") ? byId.dropLastCharacters (4) : byId;
    return stem + "_" + juce::String (index) + ".wav";
}

juce::File findSoundWavIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title,
                           const std::function<bool (const juce::File&)>& isPresent)
{
    const auto present = [&isPresent] (const juce::File& file)
    { return file != juce::File() && (isPresent ? isPresent (file) : isRegularFile (file)); };
    const auto id = soundIdText.trim();
    const auto byTitle = childOf (folder, soundWavFileName (id, title));
    // The record only stores catalog ids, so for any other id there is nothing to look up in it.
    if (!isCatalogSoundId (id))
        return present (byTitle) ? byTitle : juce::File();

    // A name the record gives to this sound, in the order names are taken; past the id's
    // name a name that neither stands nor is recorded ends the search (names are taken in
    // order, so no later one was ever given).
    for (int index = 0; index < maximumSoundWavCandidates; ++index)
    {
        const auto candidate = childOf (folder, soundWavCandidateName (id, title, index));
        if (candidate == juce::File())
        {
            if (index == 0)
                return {};
            continue;
        }
        const auto holder = SoundWavRecord::holderOf (candidate);
        const bool stands = present (candidate);
        // Both tests are needed: a record entry can outlast its deleted file, and a standing file
        // can be another sound's.
        if (stands && holder == id)
            return candidate;
        // Indexes 0 and 1 never end the search, as either name may be free again while a later one
        // is still in use. A recorded name whose file is gone does not end it either.
        if (index >= 2 && !stands && holder.isEmpty())
            break;
    }
    // A file the record knows nothing of (written before the record existed, or the user's
    // own): the id's name first, as only this sound was ever given it, then the title's.
    const auto byId = childOf (folder, soundWavCandidateName (id, title, 1));
    if (present (byId) && SoundWavRecord::holderOf (byId).isEmpty())
        return byId;
    if (present (byTitle) && SoundWavRecord::holderOf (byTitle).isEmpty())
        return byTitle;
    return {};
}

juce::File soundWavWriteTargetIn (const juce::File& folder, const juce::String& soundIdText, const juce::String& title)
{
    const auto id = soundIdText.trim();
    for (int index = 0; index < maximumSoundWavCandidates; ++index)
    {
        const auto candidate = childOf (folder, soundWavCandidateName (id, title, index));
        if (candidate == juce::File())
        {
            if (index == 0)
                return {};
            continue;
        }
        const auto holder = SoundWavRecord::holderOf (candidate);
        // The sound's own name is taken whether or not its file still stands. A free name must
        // have nothing at it, and a folder of that name also blocks it.
        if ((isCatalogSoundId (id) && holder == id) || (holder.isEmpty() && !candidate.exists()))
            return candidate;
    }
    return {};
}

juce::File publishSoundWav (const juce::File& temporary, const juce::String& soundIdText, const juce::String& title,
                            const juce::File& preferred, const std::function<bool()>& cancelled)
{
    // A preferred file is tried first only where it lies beside the temporary file, as the
    // record of that folder speaks for it.
    const bool withPreferred =
        preferred != juce::File() && preferred.getParentDirectory() == temporary.getParentDirectory();
    const auto id = soundIdText.trim();
    // The record calls this function for each index while it holds the folder's lock, possibly in
    // two passes, so the same index must give the same name each time.
    return SoundWavRecord::publish (
        temporary, id,
        [&] (int index)
        {
            if (withPreferred && index == 0)
                return preferred.getFileName();
            // With a preferred file the series moves up by one: index 1 asks for candidate 0. The
            // extra slot in the maximum makes room for this; without a preferred file, the last
            // index gives an empty name, which is skipped.
            return soundWavCandidateName (id, title, withPreferred ? index - 1 : index);
        },
        maximumSoundWavCandidates + 1, cancelled);
}

juce::File writeAndPublishSoundWav (const juce::File& folder, const juce::String& soundIdText,
                                    const juce::String& title, const std::function<bool (const juce::File&)>& write,
                                    const juce::File& preferred, const std::function<bool()>& cancelled)
{
    // Lying in the target folder keeps the temporary file on the same file system, which the later
    // rename or hard link needs.
    const auto temporary = soundWavTemporaryIn (folder);
    if (temporary == juce::File())
        return {};
    bool written = false;
    try
    {
        written = write (temporary) && isRegularFile (temporary);
    }
    catch (const std::exception&)
    {
        // Out of memory while decoding or writing: nothing is published.
    }
    // The flush comes before publishing so that a crash does not leave the final name on data that
    // never reached the disk; a failed fsync counts as a failed write.
    if (written)
        if (const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC); fd >= 0)
        {
            written = ::fsync (fd) == 0;
            ::close (fd);
        }
    if (!written)
    {
        temporary.deleteFile();
        return {};
    }
    return publishSoundWav (temporary, soundIdText, title, preferred, cancelled);
}

juce::File soundWavTemporaryIn (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return {};
    // A name already in use just draws another random number. Nothing is created here; the writer
    // makes the file.
    for (;;)
    {
        const auto file = childOf (
            folder, ".deze-wav-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
        if (!file.exists())
            return file;
    }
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
        // Below 9.0e15, just under 2^53, a double holds whole numbers exactly and the cast cannot
        // overflow. 345.0 becomes "345", which passes the digits test of isCatalogSoundId; 345.5,
        // NaN and infinity fall through to the plain text.
        if (std::isfinite (number) && std::floor (number) == number && std::abs (number) < 9.0e15)
            return juce::String ((juce::int64) number);
    }
    return value.toString();
}
} // namespace deze
