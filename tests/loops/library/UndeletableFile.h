#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace deze::test
{
/** Makes a file impossible to delete or replace for the lifetime of the object, as a file
    held by another program is on the plug-ins' home platform. As root (where permissions
    do not stop a deletion) the file is marked immutable; otherwise the folder that holds it
    is made read-only, which locks every file in it (`wholeFolder` then says so).
    `failure` is non-empty when neither could be done.
*/
class UndeletableFile
{
public:
    explicit UndeletableFile (const juce::File& fileToLock)
        : file (fileToLock)
    {
        if (::geteuid() == 0)
        {
            immutable = setImmutable (true);
            if (!immutable)
                failure = "could not mark " + file.getFullPathName().toStdString() + " immutable";
        }
        else
        {
            wholeFolder = file.getParentDirectory().setReadOnly (true, false);
            if (!wholeFolder)
                failure = "could not make the folder read-only";
        }
    }

    ~UndeletableFile()
    {
        if (immutable)
            setImmutable (false);
        if (wholeFolder)
            file.getParentDirectory().setReadOnly (false, false);
    }

    UndeletableFile (const UndeletableFile&) = delete;
    UndeletableFile& operator= (const UndeletableFile&) = delete;

    bool wholeFolder = false;
    std::string failure;

private:
    bool setImmutable (bool on)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok)
        {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close (fd);
        return ok;
    }

    juce::File file;
    bool immutable = false;
};
} // namespace deze::test
