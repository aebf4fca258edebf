#include "suite/log/DiagnosticLog.h"

#include "suite/state/SuiteProfile.h"

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace deze
{
namespace
{
std::mutex& appendMutex()
{
    static std::mutex m;
    return m;
}

// Writes all of `bytes` with as few write calls as the kernel allows; a line of the log
// is far below any pipe or page limit, so on a regular file this is one append.
bool writeAll (int fd, const char* bytes, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}
} // namespace

juce::File mapAppDataFolder()
{
    const auto base = SuiteFolders::fromSystem().applicationData;
    if (base.getFullPathName().isEmpty())
        return juce::File();
    return base.getChildFile (moduleSuiteProfile().makerFolderName);
}

juce::File diagnosticLogFile()
{
    const auto folder = mapAppDataFolder();
    if (folder.getFullPathName().isEmpty())
        return juce::File();
    return folder.getChildFile ("drag_diagnostic.log");
}

juce::String formatDiagnosticLine (const juce::String& message, juce::Time time)
{
    juce::String text = time.formatted ("[%Y-%m-%d %H:%M:%S] ") + message + "\n";

    // Every line feed not already preceded by a carriage return becomes CR LF.
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\n' && previous != '\r')
            out << '\r';
        out << juce::String::charToString (c);
        previous = c;
    }
    return out;
}

void appendDiagnosticLog (const juce::String& message)
{
    const auto line = formatDiagnosticLine (message, juce::Time::getCurrentTime());

    std::lock_guard<std::mutex> lock (appendMutex());
    const auto folder = mapAppDataFolder();
    if (folder.getFullPathName().isEmpty())
        return;
    if (!folder.isDirectory() && !folder.createDirectory())
        return;

    const auto path = folder.getChildFile ("drag_diagnostic.log").getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    writeAll (fd, line.toRawUTF8(), line.getNumBytesAsUTF8());
    ::close (fd);
}

void logDiagnosticOnce (const juce::String& message)
{
    static std::mutex onceMutex;
    static juce::String lastMessage;

    std::lock_guard<std::mutex> lock (onceMutex);
    if (message == lastMessage)
        return;
    lastMessage = message;
    appendDiagnosticLog (message);
}
} // namespace deze
