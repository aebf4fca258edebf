#include "suite/catalog/SoundWavRecord.h"

#include "suite/catalog/SoundWavName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace deze::SoundWavRecord
{
namespace
{
constexpr const char* recordName = ".deze-sound-ids";
// A folder of about 100,000 written sounds; a larger file is taken for damage.
constexpr off_t maximumRecordBytes = 8 * 1024 * 1024;

using Lines = std::map<juce::String, juce::String>; // lower-cased file name -> sound id

struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec changed{};

    bool operator== (const Stamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// A record as read, shared by every reader until the file changes: a lookup copies nothing.
using SharedLines = std::shared_ptr<const Lines>;

struct Copy
{
    Stamp stamp;
    SharedLines lines;
};

std::mutex& copiesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<juce::String, Copy>& copies()
{
    static std::map<juce::String, Copy> map;
    return map;
}

juce::String keyOf (const juce::File& wav)
{
    return wav.getFileName().toLowerCase();
}

Stamp stampOf (const juce::File& file)
{
    Stamp stamp;
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
    {
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.changed = info.st_mtim;
    }
    return stamp;
}

// Reads the record without blocking on anything that is not a regular file.
Lines readLines (const juce::File& file)
{
    Lines lines;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return lines;
    struct stat info;
    std::string text;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maximumRecordBytes)
    {
        text.resize ((size_t) info.st_size);
        size_t done = 0;
        while (done < text.size())
        {
            const auto got = ::read (fd, text.data() + done, text.size() - done);
            if (got <= 0)
                break;
            done += (size_t) got;
        }
        text.resize (done);
    }
    ::close (fd);

    // One pass over the text; a line without a tab or with no catalog id is skipped.
    size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        auto rowEnd = end;
        if (rowEnd > start && text[rowEnd - 1] == '\r')
            --rowEnd;
        const auto tab = text.find ('\t', start);
        if (tab != std::string::npos && tab > start && tab < rowEnd)
        {
            const auto id = juce::String::fromUTF8 (text.data() + tab + 1, (int) (rowEnd - tab - 1)).trim();
            if (isCatalogSoundId (id))
                lines[juce::String::fromUTF8 (text.data() + start, (int) (tab - start)).toLowerCase()] = id;
        }
        start = end + 1;
    }
    return lines;
}

bool writeLines (const juce::File& file, const Lines& lines)
{
    // A record that knows nothing is no record: a folder whose written files were all deleted
    // keeps nothing of ours behind.
    if (lines.empty())
        return ::unlink (file.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;
    // One buffer, sized once: a record of 100,000 lines is written in one pass.
    std::string text;
    size_t bytes = 0;
    for (const auto& [name, id] : lines)
        bytes += name.getNumBytesAsUTF8() + id.getNumBytesAsUTF8() + 2;
    text.reserve (bytes);
    for (const auto& [name, id] : lines)
    {
        text.append (name.toRawUTF8(), name.getNumBytesAsUTF8());
        text.push_back ('\t');
        text.append (id.toRawUTF8(), id.getNumBytesAsUTF8());
        text.push_back ('\n');
    }
    const auto temporary = file.getSiblingFile (
        file.getFileName() + ".tmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* data = text.data();
    const auto length = text.size();
    size_t done = 0;
    while (done < length)
    {
        const auto wrote = ::write (fd, data + done, length - done);
        if (wrote <= 0)
            break;
        done += (size_t) wrote;
    }
    const bool complete = done == length && ::fsync (fd) == 0;
    ::close (fd);
    if (!complete || ::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }
    if (const int folder =
            ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return true;
}

// The lock every writer of one folder's record takes: a lock on the folder itself, so
// modules of other plug-ins in this process, and other processes, wait for each other.
// A writer that gives up (`cancelled`) stops waiting within a few milliseconds: an instance
// being deleted never waits for another process's hold on the folder.
class FolderLock
{
public:
    FolderLock (const juce::File& folder, const std::function<bool()>& cancelled)
        : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd < 0)
            return;
        if (!cancelled)
        {
            while (::flock (fd, LOCK_EX) != 0)
                if (errno != EINTR)
                {
                    release();
                    return;
                }
            locked = true;
            return;
        }
        // flock has no timed wait: the lock is tried, and the caller asked, every 5 ms.
        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || cancelled())
            {
                release();
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }
    ~FolderLock() { release(); }
    bool held() const { return locked; }

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

private:
    void release()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    int fd;
    bool locked = false;
};

// The current lines of a folder's record, read again only when the file changed.
SharedLines currentLines (const juce::File& folder)
{
    const auto file = fileIn (folder);
    const auto stamp = stampOf (file);
    {
        const std::lock_guard<std::mutex> lock (copiesMutex());
        if (const auto found = copies().find (folder.getFullPathName()); found != copies().end())
            if (found->second.stamp == stamp)
                return found->second.lines;
    }
    auto lines = std::make_shared<const Lines> (stamp.size >= 0 ? readLines (file) : Lines());
    SharedLines dropped; // an older copy is freed after the mutex is released
    const std::lock_guard<std::mutex> lock (copiesMutex());
    auto& copy = copies()[folder.getFullPathName()];
    dropped = std::move (copy.lines);
    copy = Copy{stamp, lines};
    return lines;
}

// Gives the file at `from` the name `to` only if nothing stands there: link() fails with
// EEXIST when anything appeared at `to` meanwhile (a writer that takes no lock, a person).
// A file system without hard links (FAT on a removable drive) renames without replacing.
bool linkWithoutReplacing (const char* from, const char* to)
{
    if (::link (from, to) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

// Keeps what this process just wrote as the folder's current copy, so that the next lookup
// does not read the whole record again.
void remember (const juce::File& folder, Lines&& lines)
{
    auto shared = std::make_shared<const Lines> (std::move (lines));
    const auto stamp = stampOf (fileIn (folder));
    SharedLines dropped;
    const std::lock_guard<std::mutex> lock (copiesMutex());
    auto& copy = copies()[folder.getFullPathName()];
    dropped = std::move (copy.lines);
    copy = Copy{stamp, std::move (shared)};
}

// Reads, changes and writes a folder's record under its lock: the record is read once and
// written once whatever `change` does. `change` answers whether it changed anything.
bool changeRecord (const juce::File& folder, const std::function<bool (Lines&)>& change,
                   const std::function<bool()>& cancelled = {})
{
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        return false;
    const FolderLock lock (folder, cancelled);
    if (!lock.held())
        return false;
    const auto file = fileIn (folder);
    // The copy this process holds is the record when the file is still the one it was read
    // from (or wrote last): a save into a folder of 100,000 sounds then parses nothing.
    const auto stamp = stampOf (file);
    std::optional<Lines> held;
    {
        const std::lock_guard<std::mutex> copiesLock (copiesMutex());
        if (const auto found = copies().find (folder.getFullPathName());
            found != copies().end() && found->second.stamp == stamp && found->second.lines != nullptr)
            held = *found->second.lines;
    }
    auto lines = held.has_value() ? std::move (*held) : (stamp.size >= 0 ? readLines (file) : Lines());
    if (!change (lines))
        return true;
    if (!writeLines (file, lines))
        return false;
    remember (folder, std::move (lines));
    return true;
}
} // namespace

juce::File fileIn (const juce::File& folder)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + recordName);
}

juce::String holderOf (const juce::File& wav)
{
    if (wav.getFullPathName().isEmpty())
        return {};
    const auto lines = currentLines (wav.getParentDirectory());
    const auto found = lines->find (keyOf (wav));
    return found != lines->end() ? found->second : juce::String();
}

bool note (const juce::File& wav, const juce::String& soundIdText)
{
    const auto id = soundIdText.trim();
    if (!isCatalogSoundId (id) || wav.getFullPathName().isEmpty())
        return false;
    return changeRecord (wav.getParentDirectory(),
                         [&] (Lines& lines)
                         {
                             auto& entry = lines[keyOf (wav)];
                             if (entry == id)
                                 return false;
                             entry = id;
                             return true;
                         });
}

void forget (const juce::File& wav)
{
    if (wav.getFullPathName().isEmpty())
        return;
    changeRecord (wav.getParentDirectory(), [&] (Lines& lines) { return lines.erase (keyOf (wav)) > 0; });
}

bool mayHold (const juce::File& wav, const juce::String& soundIdText)
{
    const auto id = soundIdText.trim();
    if (!isCatalogSoundId (id))
        return true;
    const auto holder = holderOf (wav);
    return holder.isEmpty() || holder == id;
}

bool claim (const juce::File& wav, const juce::String& soundIdText, const juce::File& samplesFolder)
{
    const auto id = soundIdText.trim();
    if (!isCatalogSoundId (id))
        return true;
    if (samplesFolder.getFullPathName().isEmpty() || wav.getParentDirectory() != samplesFolder)
        return mayHold (wav, id);
    bool mine = false;
    // Decided under the folder's lock: two sounds claiming one file at once cannot both win.
    changeRecord (wav.getParentDirectory(),
                  [&] (Lines& lines)
                  {
                      auto& entry = lines[keyOf (wav)];
                      mine = entry.isEmpty() || entry == id;
                      if (!entry.isEmpty())
                          return false;
                      entry = id;
                      return true;
                  });
    return mine || mayHold (wav, id);
}

juce::File publish (const juce::File& temporary, const juce::String& soundIdText,
                    const std::function<juce::String (int)>& candidateName, int maximumCandidates,
                    const std::function<bool()>& cancelled)
{
    const auto folder = temporary.getParentDirectory();
    const auto id = soundIdText.trim();
    const bool catalogId = isCatalogSoundId (id);
    const auto temporaryPath = temporary.getFullPathName();
    juce::File published;
    changeRecord (
        folder,
        [&] (Lines& lines)
        {
            // First a name the record gives to this sound (its own file, replaced in
            // one step by the newer copy; rename fails on a folder, which stays),
            // then the first name that nothing stands at and no sound was given.
            for (int pass = catalogId ? 0 : 1; pass < 2 && published == juce::File(); ++pass)
                for (int index = 0; index < maximumCandidates && published == juce::File(); ++index)
                {
                    const auto name = candidateName (index);
                    if (name.isEmpty())
                        continue;
                    const juce::File candidate (folder.getFullPathName() + juce::File::getSeparatorString() + name);
                    const auto found = lines.find (keyOf (candidate));
                    const auto holder = found != lines.end() ? found->second : juce::String();
                    const auto path = candidate.getFullPathName().toRawUTF8();
                    if (pass == 0)
                    {
                        if (holder == id && ::rename (temporaryPath.toRawUTF8(), path) == 0)
                            published = candidate;
                    }
                    else if (holder.isEmpty())
                    {
                        // Taken only while it is still free.
                        if (linkWithoutReplacing (temporaryPath.toRawUTF8(), path))
                            published = candidate;
                        else if (errno != EEXIST)
                            return false;
                    }
                }
            if (published == juce::File() || !catalogId)
                return false;
            lines[keyOf (published)] = id;
            return true;
        },
        cancelled);
    ::unlink (temporaryPath.toRawUTF8());
    if (published != juce::File())
        if (const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    return published;
}

void followMove (const juce::File& oldFolder, const juce::File& newFolder)
{
    const auto old = readLines (fileIn (oldFolder));
    if (old.empty())
        return;
    // The record keeps names in lower case; each folder is listed once.
    const auto namesIn = [] (const juce::File& folder)
    {
        std::set<juce::String> names;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            names.insert (file.getFileName().toLowerCase());
        return names;
    };
    const auto stillOld = namesIn (oldFolder), nowNew = namesIn (newFolder);
    Lines moved;
    for (const auto& [name, id] : old)
        if (stillOld.count (name) == 0 && nowNew.count (name) > 0)
            moved[name] = id;
    if (moved.empty())
        return;
    changeRecord (newFolder,
                  [&] (Lines& lines)
                  {
                      bool changed = false;
                      for (const auto& [name, id] : moved)
                          if (lines.find (name) == lines.end())
                          {
                              lines[name] = id;
                              changed = true;
                          }
                      return changed;
                  });
}
} // namespace deze::SoundWavRecord
