#include "suite/state/JsonFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using deze::JsonFile::toJsonLine;

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (auto& [name, value] : props)
        o->setProperty (name, value);
    return juce::var (o);
}
} // namespace

TEST (JsonFile, WritesOneLineWithTheSuiteSeparators)
{
    juce::Array<juce::var> list{1, "two"};
    const auto text = toJsonLine (object ({{"samplesDirectory", juce::String::fromUTF8 ("/home/ü/Samples \"x\"")},
                                           {"autoUpdateCatalog", true},
                                           {"list", list},
                                           {"empty", object ({})},
                                           {"nothing", juce::var()}}));
    EXPECT_EQ (text, juce::String::fromUTF8 ("{\"samplesDirectory\": \"/home/ü/Samples \\\"x\\\"\", "
                                             "\"autoUpdateCatalog\": true, \"list\": [1, \"two\"], "
                                             "\"empty\": {}, \"nothing\": null}"));
}

TEST (JsonFile, NumbersAreTheShortestTextThatReadsBackTheSameDouble)
{
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.75, "0.75"},
        {12.3, "12.3"},
        {-2.5, "-2.5"},
        {-0.0, "-0.0"},
        {0.00001, "0.00001"},
        {1.5e-20, "1.5e-20"},
        {0.1 + 0.2, "3.0000000000000004e-01"},
        {1.0 / 3.0, "3.333333333333333e-01"},
        {1.0e20, "1e+20"},
        {1.0e300, "1e+300"},
        {5.0e-324, "5e-324"},
        {1234567890123456.5, "1234567890123456.5"},
    };
    for (const auto& c : cases)
    {
        const auto text = toJsonLine (c.value);
        EXPECT_EQ (text, juce::String (c.text)) << c.value;
        EXPECT_EQ (std::strtod (text.toRawUTF8(), nullptr), c.value) << text;
        if (std::isnormal (c.value)) // JUCE's parser reads numbers below 1e-308 as 0
        {
            EXPECT_EQ (static_cast<double> (juce::JSON::parse ("[" + text + "]")[0]), c.value) << text;
        }
    }

    EXPECT_EQ (toJsonLine (std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ (toJsonLine (juce::int64 (1) << 40), "1099511627776");
}

TEST (JsonFile, AtomicWriteReplacesTheTargetAndLeavesNoTemporaryFile)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    folder.createDirectory();
    const auto target = folder.getChildFile ("settings.json");

    ASSERT_TRUE (deze::JsonFile::writeAtomically (target, object ({{"a", 1}})));
    ASSERT_TRUE (deze::JsonFile::writeAtomically (target, object ({{"b", juce::String::fromUTF8 ("ü")}})));

    EXPECT_EQ (target.loadFileAsString(), juce::String::fromUTF8 ("{\"b\": \"ü\"}"));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               1);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    folder.deleteRecursively();
}

// A write the disk takes only in part (here the file size limit, which binds root too) must
// not replace the target with a truncated file.
TEST (JsonFile, AShortWriteLeavesTheTargetAsItWas)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    folder.createDirectory();
    const auto target = folder.getChildFile ("settings.json");
    ASSERT_TRUE (deze::JsonFile::writeAtomically (target, object ({{"a", 1}})));

    rlimit previous{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 100;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    const bool written =
        deze::JsonFile::writeAtomically (target, object ({{"long", juce::String::repeatedString ("x", 5000)}}));
    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (target.loadFileAsString(), "{\"a\": 1}");
    folder.deleteRecursively();
}

TEST (JsonFile, ReadObjectAcceptsOnlyObjects)
{
    juce::TemporaryFile temp (".json");
    const auto file = temp.getFile();
    for (const char* text : {"[1, 2]", "not json", "42", ""})
    {
        file.replaceWithText (text);
        EXPECT_TRUE (deze::JsonFile::readObject (file).isVoid()) << text;
    }
    file.replaceWithText ("{\"k\": 2}");
    EXPECT_EQ (static_cast<int> (deze::JsonFile::readObject (file)["k"]), 2);
    EXPECT_TRUE (deze::JsonFile::readObject (juce::File ("/nonexistent/x.json")).isVoid());
}
