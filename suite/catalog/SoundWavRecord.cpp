#include "suite/catalog/SoundWavRecord.h"

#include "suite/catalog/SoundWavName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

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

struct Copy
{
    Stamp stamp;
    Lines lines;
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

    juce::StringArray rows;
    rows.addLines (juce::String::fromUTF8 (text.data(), (int) text.size()));
    for (const auto& row : rows)
    {
        const auto name = row.upToFirstOccurrenceOf ("\t", false, false);
        const auto id = row.fromFirstOccurrenceOf ("\t", false, false).trim();
        if (name.isNotEmpty() && row.containsChar ('\t') && isCatalogSoundId (id))
            lines[name.toLowerCase()] = id;
    }
    return lines;
}

bool writeLines (const juce::File& file, const Lines& lines)
{
    // A record that knows nothing is no record: a folder whose written files were all deleted
    // keeps nothing of ours behind.
    if (lines.empty())
        return ::unlink (file.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;
    juce::String text;
    for (const auto& [name, id] : lines)
        text << name << "\t" << id << "\n";
    const auto temporary = file.getSiblingFile (
        file.getFileName() + ".tmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* bytes = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();
    size_t done = 0;
    while (done < length)
    {
        const auto wrote = ::write (fd, bytes + done, length - done);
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
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder)
        : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd >= 0)
            while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close (fd);
    }
    bool held() const { return fd >= 0; }

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

private:
    int fd;
};

// The current lines of a folder's record, read again only when the file changed.
Lines currentLines (const juce::File& folder)
{
    const auto file = fileIn (folder);
    const auto stamp = stampOf (file);
    {
        const std::lock_guard<std::mutex> lock (copiesMutex());
        if (const auto found = copies().find (folder.getFullPathName()); found != copies().end())
            if (found->second.stamp == stamp)
                return found->second.lines;
    }
    auto lines = stamp.size >= 0 ? readLines (file) : Lines();
    const std::lock_guard<std::mutex> lock (copiesMutex());
    copies()[folder.getFullPathName()] = Copy{stamp, lines};
    return lines;
}

// Reads, changes and writes a folder's record under its lock. `change` answers whether it
// changed anything.
bool changeRecord (const juce::File& folder, const std::function<bool (Lines&)>& change)
{
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        return false;
    const FolderLock lock (folder);
    if (!lock.held())
        return false;
    const auto file = fileIn (folder);
    auto lines = readLines (file);
    if (!change (lines))
        return true;
    return writeLines (file, lines);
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
    const auto found = lines.find (keyOf (wav));
    return found != lines.end() ? found->second : juce::String();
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
