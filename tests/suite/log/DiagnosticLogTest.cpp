#include "suite/log/DiagnosticLog.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

using deze::test::TempHome;

namespace
{
juce::File logFile (const TempHome& home)
{
    return home.config().getChildFile ("Deze Audio/drag_diagnostic.log");
}

std::string readLog (const TempHome& home)
{
    return logFile (home).loadFileAsString().toStdString();
}

// The stamped lines of the log (CR LF split), stamps removed.
std::vector<std::string> messages (const std::string& text)
{
    static const std::regex stamp (R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size())
    {
        const auto end = text.find ("\r\n", start);
        EXPECT_NE (end, std::string::npos) << "line without CR LF at byte " << start;
        if (end == std::string::npos)
            break;
        out.push_back (std::regex_replace (text.substr (start, end - start), stamp, ""));
        start = end + 2;
    }
    return out;
}
} // namespace

TEST (DiagnosticLog, FirstAppendCreatesFolderAndFileWithStampedCrLfLine)
{
    TempHome home;
    ASSERT_FALSE (home.config().getChildFile ("Deze Audio").exists());
    EXPECT_EQ (deze::mapAppDataFolder(), home.config().getChildFile ("Deze Audio"));

    const auto before = juce::Time::getCurrentTime();
    deze::appendDiagnosticLog ("drag started");
    const auto text = readLog (home);

    std::smatch m;
    ASSERT_TRUE (
        std::regex_match (text, m, std::regex (R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\] drag started\r\n)")))
        << text;
    // The stamp is the local time of the append (second resolution).
    const auto stamp = juce::String (m[1].str());
    EXPECT_TRUE (stamp == before.formatted ("%Y-%m-%d %H:%M:%S") ||
                 stamp == (before + juce::RelativeTime::seconds (1)).formatted ("%Y-%m-%d %H:%M:%S"))
        << stamp;

    deze::appendDiagnosticLog ("second");
    EXPECT_EQ (messages (readLog (home)), (std::vector<std::string>{"drag started", "second"}));
}

TEST (DiagnosticLog, LineEndsInsideMessages)
{
    const auto t = juce::Time (2026, 0, 5, 7, 8, 9); // 5 January 2026, local time
    struct Case
    {
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {"", "[2026-01-05 07:08:09] \r\n"},
        {"a\nb", "[2026-01-05 07:08:09] a\r\nb\r\n"},
        {"a\r\nb", "[2026-01-05 07:08:09] a\r\nb\r\n"},
        {"a\n\nb\n", "[2026-01-05 07:08:09] a\r\n\r\nb\r\n\r\n"},
        {"a\rb", "[2026-01-05 07:08:09] a\rb\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (deze::formatDiagnosticLine (c.message, t), juce::String (c.line)) << c.message;

    TempHome home;
    deze::appendDiagnosticLog (juce::CharPointer_UTF8 ("first\nsecond \xc3\xa9"));
    const auto text = readLog (home);
    EXPECT_EQ (messages (text), (std::vector<std::string>{"first", "second \xc3\xa9"}));
    EXPECT_EQ (text.find ("\xef\xbb\xbf"), std::string::npos); // no byte-order mark
}

TEST (DiagnosticLog, OnceSkipsOnlyARepeatOfTheLastMessage)
{
    TempHome home;
    for (auto* m : {"A", "A", "B", "A", "A", "a"})
        deze::logDiagnosticOnce (m);
    EXPECT_EQ (messages (readLog (home)), (std::vector<std::string>{"A", "B", "A", "a"}));
}

TEST (DiagnosticLog, ConcurrentAppendsLoseAndInterleaveNoLine)
{
    TempHome home;
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back (
            [t]
            {
                for (int i = 0; i < perThread; ++i)
                    deze::appendDiagnosticLog ("thread " + juce::String (t) + " line " + juce::String (i) +
                                               juce::String::repeatedString ("x", 300));
            });
    for (auto& w : workers)
        w.join();

    const auto lines = messages (readLog (home));
    ASSERT_EQ (lines.size(), size_t (threads * perThread));
    std::set<std::string> unique (lines.begin(), lines.end());
    EXPECT_EQ (unique.size(), lines.size());
    for (const auto& l : lines)
        ASSERT_TRUE (std::regex_match (l, std::regex (R"(thread \d line \d+x{300})"))) << l;
}

TEST (DiagnosticLog, UnwritableFolderWritesNothingAndDoesNotThrow)
{
    TempHome home;
    // A plain file where the maker folder belongs: neither the folder nor the log can be made.
    home.config().createDirectory();
    home.config().getChildFile ("Deze Audio").replaceWithText ("not a folder");
    deze::appendDiagnosticLog ("lost");
    EXPECT_EQ (home.config().getChildFile ("Deze Audio").loadFileAsString(), "not a folder");
}
