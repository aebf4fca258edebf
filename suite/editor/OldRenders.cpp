/*
 * Sweeps leftover render files out of the folders products render into. The background entry point
 * drops folders it has already taken, fixes one cutoff time and hands the rest to a worker, which
 * walks them in turn through a recursive helper. A file goes only after passing name, type and age
 * tests, and the stop callback is polled before each folder entry.
 */
#include "suite/editor/OldRenders.h"

#include "platform/workers/WorkerGroup.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace deze
{
namespace
{
bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    // lstat describes the link itself where stat would follow it, so a symbolic link fails S_ISREG
    // even when it points at a regular file.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool isRealFolder (const juce::File& folder)
{
    struct stat info
    {
    };
    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

int deleteIn (const juce::File& folder, const OldRenderPlace& place, int depth, juce::Time olderThan,
              const std::function<bool()>& stop)
{
    // Checked at every level, so recursion does not enter a linked folder either.
    if (!isRealFolder (folder))
        return 0;
    int deleted = 0;
    // Hidden files are listed too: the scratch names begin with a dot.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (stop && stop())
            break;
        const auto file = entry.getFile();
        if (entry.isDirectory())
        {
            if (depth > 0)
                deleted += deleteIn (file, place, depth - 1, olderThan, stop);
            continue;
        }
        // deleteFile comes last in the chain, so only files that really went are counted; an empty
        // isOwnRender matches nothing.
        if (place.isOwnRender && place.isOwnRender (file.getFileName()) && isRegularFile (file) &&
            file.getLastModificationTime() < olderThan && file.deleteFile())
            ++deleted;
    }
    return deleted;
}
} // namespace

bool isRenderScratchName (const juce::String& fileName)
{
    if (!fileName.startsWith (".render-"))
        return false;
    // ".render-1f3a.wav" loses its 8-character prefix, and "1f3a.wav" then splits at the last dot
    // into "1f3a" and "wav".
    const auto rest = fileName.substring (8);
    const auto digits = rest.upToLastOccurrenceOf (".", false, false);
    const auto extension = rest.fromLastOccurrenceOf (".", false, false);
    return rest.contains (".") && digits.isNotEmpty() && digits.containsOnly ("0123456789abcdefABCDEF") &&
           (extension == "wav" || extension == "mid");
}

int deleteOldRenders (const OldRenderPlace& place, juce::Time olderThan, const std::function<bool()>& stop)
{
    if (place.folder.getFullPathName().isEmpty())
        return 0;
    return deleteIn (place.folder, place, std::max (0, place.depth), olderThan, stop);
}

void cleanOldRendersInBackground (std::vector<OldRenderPlace> places)
{
    static std::mutex mutex;
    static std::set<juce::String> cleaned;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // insert reports false for a known path, which also removes a folder listed twice in one
        // call. Paths are recorded before the worker starts, so a sweep that was stopped early is
        // not resumed by a later call.
        places.erase (std::remove_if (places.begin(), places.end(),
                                      [] (const OldRenderPlace& place)
                                      {
                                          const auto path = place.folder.getFullPathName();
                                          return path.isEmpty() || !cleaned.insert (path).second;
                                      }),
                      places.end());
    }
    if (places.empty())
        return;
    const auto olderThan = juce::Time::getCurrentTime() - juce::RelativeTime::days (1.0);
    platform::WorkerGroup::forModule().start (
        [places = std::move (places), olderThan] (const platform::WorkerStop& stop)
        {
            for (const auto& place : places)
                deleteOldRenders (place, olderThan, [&stop] { return stop.requested(); });
        });
}
} // namespace deze
