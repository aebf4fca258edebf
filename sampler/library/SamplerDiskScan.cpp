#include "sampler/library/SamplerDiskScan.h"

#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerSoundFileName.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <string>
#include <unordered_set>

namespace deze::sampler
{
namespace
{
// The lower-cased base names of the ".wav" files (any letter case, hidden ones included)
// directly in `folder`; subfolders are not searched.
std::unordered_set<std::string> wavBaseNames (const juce::File& folder)
{
    std::unordered_set<std::string> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        if (name.endsWithIgnoreCase (".wav"))
            names.insert (name.dropLastCharacters (4).toLowerCase().toStdString());
    }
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
    while (rows.step())
    {
        auto name = samplerTitleFileName (catalogColumnText (rows.get(), 1)).toLowerCase();
        if (name.endsWith (".wav"))
            name = name.dropLastCharacters (4);
        // A title that gives no name has no file of its own (its download is named by id).
        if (name.isNotEmpty() && names.count (name.toStdString()) > 0)
            ids.add (juce::String (sqlite3_column_int64 (rows.get(), 0)));
    }
    return ids;
}
} // namespace deze::sampler
