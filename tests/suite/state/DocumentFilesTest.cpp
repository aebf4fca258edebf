// Settings and cache documents that are no documents: a FIFO (which blocks a plain open until
// a writer comes), a link to /dev/zero (which never ends) and a regular file over the 1 MiB
// cap. Each must read as missing at once, and the suite must leave it as it found it.

#include "tests/suite/state/SuiteStateTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using deze::test::SandboxedSuite;

namespace
{
enum class Kind
{
    fifo,
    linkToDevZero,
    oversized
};

const char* nameOf (Kind kind)
{
    return kind == Kind::fifo ? "FIFO" : kind == Kind::linkToDevZero ? "link to /dev/zero" : "2 MiB file";
}

// A valid JSON object of 2 MiB: read past the cap, it would parse.
std::string oversizedObject()
{
    return "{\"autoUpdateCatalog\": false, \"pad\": \"" + std::string (2 * 1024 * 1024, 'x') + "\"}";
}

void make (Kind kind, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    const auto path = file.getFullPathName().toStdString();
    switch (kind)
    {
        case Kind::fifo:
            ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);
            break;
        case Kind::linkToDevZero:
            ASSERT_EQ (::symlink ("/dev/zero", path.c_str()), 0);
            break;
        case Kind::oversized:
            ASSERT_TRUE (file.replaceWithText (oversizedObject()));
            break;
    }
}

// Still the very thing `make` put there.
bool untouched (Kind kind, const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat info
    {
    };
    if (::lstat (path.c_str(), &info) != 0)
        return false;
    switch (kind)
    {
        case Kind::fifo:
            return S_ISFIFO (info.st_mode);
        case Kind::linkToDevZero:
            return S_ISLNK (info.st_mode) && file.getLinkedTarget().getFullPathName() == "/dev/zero";
        case Kind::oversized:
            return S_ISREG (info.st_mode) && file.loadFileAsString().toStdString() == oversizedObject();
    }
    return false;
}

// Runs `fn` on another thread and waits at most `limit`. A reader blocked on one of the FIFOs
// below is released (a writer opens and closes it), so a fault fails the test, never hangs it.
template <typename Fn> bool finishesWithin (std::chrono::seconds limit, const std::vector<juce::File>& fifos, Fn fn)
{
    auto future = std::async (std::launch::async, std::move (fn));
    if (future.wait_for (limit) == std::future_status::ready)
        return true;
    for (const auto& fifo : fifos)
    {
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
    }
    future.wait();
    return false;
}
} // namespace

TEST (DocumentFiles, NonDocumentsReadAsMissingAtOnceAndAreLeftAsTheyAre)
{
    for (const auto kind : {Kind::fifo, Kind::linkToDevZero, Kind::oversized})
    {
        SCOPED_TRACE (nameOf (kind));
        SandboxedSuite s;
        const std::vector<juce::File> documents{s.settingsFile(), s.productFile(), s.durationsFile(),
                                                s.cacheFolder().getChildFile ("catalog_version.json"),
                                                s.cacheFolder().getChildFile ("last_catalog_check.json")};
        for (const auto& file : documents)
            make (kind, file);
        const auto fifos = kind == Kind::fifo ? documents : std::vector<juce::File>{};

        for (const auto& file : documents)
        {
            EXPECT_TRUE (deze::JsonFile::isRefusedDocument (file)) << file.getFileName();
            juce::var read{1};
            EXPECT_TRUE (
                finishesWithin (std::chrono::seconds (10), fifos, [&] { read = deze::JsonFile::readObject (file); }))
                << file.getFileName();
            EXPECT_TRUE (read.isVoid()) << file.getFileName();
        }

        // The first instance's start-up reads and saves the settings; then a duration is saved.
        ASSERT_TRUE (finishesWithin (std::chrono::seconds (10), fifos,
                                     [&]
                                     {
                                         s.state->initialise();
                                         s.state->setSoundDuration (7, 12.3, true);
                                     }));
        EXPECT_TRUE (s.state->getSettingsSnapshot().autoUpdateCatalog); // the default, as with no file
        s.reset();

        for (const auto& file : documents)
            EXPECT_TRUE (untouched (kind, file)) << file.getFileName();
        EXPECT_FALSE (s.settingsFile().getSiblingFile ("settings.json.bad").exists());
    }
}

TEST (DocumentFiles, ALinkToASmallDocumentIsReadAndTheCapIsInclusive)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    const auto target = folder.getChildFile ("real.json");
    ASSERT_TRUE (target.replaceWithText ("{\"k\": 3}"));
    const auto link = folder.getChildFile ("settings.json");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (deze::JsonFile::isRefusedDocument (link));
    EXPECT_EQ (static_cast<int> (deze::JsonFile::readObject (link)["k"]), 3);

    // Exactly the cap: read; one byte more: refused, and not replaced by a write.
    const auto head = std::string ("{\"k\": 4, \"pad\": \"");
    const auto atCap = head + std::string (deze::JsonFile::maximumDocumentBytes - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ (atCap.size(), deze::JsonFile::maximumDocumentBytes);
    ASSERT_TRUE (target.replaceWithText (atCap));
    EXPECT_EQ (static_cast<int> (deze::JsonFile::readObject (target)["k"]), 4);
    ASSERT_TRUE (target.replaceWithText (atCap + " "));
    EXPECT_TRUE (deze::JsonFile::readObject (target).isVoid());
    EXPECT_FALSE (deze::JsonFile::writeAtomically (target, juce::var (new juce::DynamicObject())));
    EXPECT_EQ (target.getSize(), (juce::int64) deze::JsonFile::maximumDocumentBytes + 1);
}
