#include "sampler/library/SamplerDiskScan.h"

#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SoundWavName.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/state/SuiteState.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <unordered_set>

namespace deze::sampler
{
namespace
{
// The lower-cased base names of the ".wav" files (any letter case, hidden ones included)
// directly in `folder`; subfolders are not searched. Read with readdir: the entry types come
// with the listing, so only entries of unknown type and links cost a stat (JUCE's iterator
// reads the attributes of every entry).
std::unordered_set<std::string> wavBaseNames (const juce::File& folder)
{
    std::unordered_set<std::string> names;
    const auto path = folder.getFullPathName();
    DIR* dir = ::opendir (path.toRawUTF8());
    if (dir == nullptr)
        return names;
    while (const auto* entry = ::readdir (dir))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        if (!name.endsWithIgnoreCase (".wav"))
            continue;
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
        {
            struct stat info;
            isFile = ::stat ((path + "/" + name).toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
        }
        if (isFile)
            names.insert (name.dropLastCharacters (4).toLowerCase().toStdString());
    }
    ::closedir (dir);
    return names;
}
} // namespace

juce::var scanDiskSoundIds (SuiteState& state)
{
    juce::Array<juce::var> ids;
    const auto folder = state.getSamplesDirectory();
    if (!folder.isDirectory())
        return ids;
    const auto names = wavBaseNames (folder);
    if (names.empty())
        return ids;

    const auto lock = lockCatalogForWorker (state);
    // Unlike the searches this does not wait for a running update: the updater swaps the
    // file only under the same lock.
    if (state.catalogDb == nullptr && state.catalogDbFile.existsAsFile() &&
        state.catalogDbFile.getSize() > SuiteState::minimumCatalogBytes)
        state.openCatalogDatabase();
    if (state.catalogDb == nullptr)
        return ids;

    CatalogStatement rows (state.catalogDb,
                           "SELECT s.id, s.title FROM sounds s WHERE (" + tonalOneShotWhere (state) + ");");
    if (!rows)
        return ids;
    const auto baseOf = [] (const juce::String& fileName)
    {
        auto name = fileName.toLowerCase();
        return name.endsWith (".wav") ? name.dropLastCharacters (4) : name;
    };
    while (rows.step())
    {
        const juce::String id (sqlite3_column_int64 (rows.get(), 0));
        const auto title = catalogColumnText (rows.get(), 1);
        // A title that gives no name has no file of its own (its download is named by id).
        const auto name = baseOf (soundWavFileName ({}, title));
        if (name.isEmpty())
            continue;
        // The title's file counts unless the folder's record gives it to another sound of
        // the same title; the file named with the sound's id counts too.
        const bool byTitle = names.count (name.toStdString()) > 0 &&
                             SoundWavRecord::mayHold (juce::File (folder.getFullPathName() + "/" + name + ".wav"), id);
        const auto idName = baseOf (soundWavIdFileName (id, title));
        const bool byId = idName != name && names.count (idName.toStdString()) > 0;
        if (byTitle || byId)
            ids.add (id);
    }
    return ids;
}
} // namespace deze::sampler
