#include "platform/drag/FileDragData.h"

#include <gtest/gtest.h>

using namespace VerifiedExternalDrag;

TEST (FileDragData, UriListPercentEncodesEachPathAndEndsLinesWithCrLf)
{
    EXPECT_EQ (buildUriList ({}), "");
    EXPECT_EQ (buildUriList ({"/tmp/a.wav"}), juce::String ("file:///tmp/a.wav\r\n"));
    EXPECT_EQ (
        buildUriList ({"/tmp/My Loop 100%.wav", "", juce::String::fromUTF8 ("/x/caf\xc3\xa9#1?.wav"), "/a/b-c_d.~e"}),
        juce::String ("file:///tmp/My%20Loop%20100%25.wav\r\n"
                      "file:///x/caf%C3%A9%231%3F.wav\r\n"
                      "file:///a/b-c_d.~e\r\n"));

    // What a receiving application decodes is the path again.
    const juce::String path = juce::CharPointer_UTF8 ("/tmp/Stack \xc3\xbc [2]\t&.wav");
    const auto list = buildUriList ({path});
    EXPECT_EQ (juce::URL::removeEscapeChars (list.fromFirstOccurrenceOf ("file://", false, false).trimEnd()), path);
}

TEST (FileDragData, DataObjectAnswersOnlyForTheFileListType)
{
    const FileDataObject data (buildUriList ({"/tmp/a.wav"}));
    EXPECT_TRUE (data.queryGetData ("text/uri-list"));
    const auto bytes = data.getData ("text/uri-list");
    ASSERT_TRUE (bytes.has_value());
    EXPECT_EQ (bytes->toString(), "file:///tmp/a.wav\r\n");
    for (auto* other : {"TEXT/URI-LIST", "text/plain", "UTF8_STRING", ""})
    {
        EXPECT_FALSE (data.queryGetData (other)) << other;
        EXPECT_FALSE (data.getData (other).has_value()) << other;
    }
    EXPECT_FALSE (FileDataObject ("").queryGetData ("text/uri-list"));
}

TEST (FileDragData, FormatEnumerationGivesTheOneTypeOnceUntilReset)
{
    EnumFormatEtc e;
    EXPECT_FALSE (e.skip (1)); // past the end from index 0: the position stays
    EXPECT_EQ (e.next (5), juce::StringArray ("text/uri-list"));
    EXPECT_TRUE (e.next (1).isEmpty()); // a second next without reset
    auto copy = e.clone();
    EXPECT_TRUE (copy.next (1).isEmpty()); // the clone keeps the position
    e.reset();
    EXPECT_TRUE (e.skip (0));
    EXPECT_EQ (e.next (1), juce::StringArray ("text/uri-list"));
    EXPECT_TRUE (e.next (0).isEmpty());
}

TEST (FileDragData, FormatStepGivesTheFileListOnceAndRefusesUncountedMultiples)
{
    const auto fileList = FileDataObject::offeredFormat();
    const auto same = [] (const FormatEtc& a, const FormatEtc& b)
    { return a.type == b.type && a.aspect == b.aspect && a.index == b.index && a.media == b.media; };

    EnumFormatEtc e;
    FormatEtc out[2];
    out[0].type = "untouched";
    // No count to report back: only one at a time is taken.
    EXPECT_EQ (e.next (2, out, nullptr), FormatCallResult::noMore);
    EXPECT_EQ (out[0].type, "untouched");
    int fetched = -1;
    EXPECT_EQ (e.next (0, out, &fetched), FormatCallResult::noMore);
    EXPECT_EQ (fetched, 0);
    EXPECT_EQ (e.next (1, nullptr, &fetched), FormatCallResult::noMore);

    EXPECT_EQ (e.next (1, out, nullptr), FormatCallResult::ok);
    EXPECT_TRUE (same (out[0], fileList));
    // After a success nothing more, whatever is asked, until reset.
    for (int count : {1, 2})
    {
        fetched = -1;
        EXPECT_EQ (e.next (count, out, &fetched), FormatCallResult::noMore) << count;
        EXPECT_EQ (fetched, 0);
    }
    EXPECT_EQ (e.clone().next (1, out, nullptr), FormatCallResult::noMore);
    e.reset();
    out[0] = {};
    out[0].type = "untouched";
    EXPECT_EQ (e.next (2, out, &fetched), FormatCallResult::ok); // with a count: what there is
    EXPECT_EQ (fetched, 1);
    EXPECT_TRUE (same (out[0], fileList));
}

TEST (FileDragData, FormatQueryComparesTypeAspectAndMediaButNotTheIndex)
{
    const FileDataObject data (buildUriList ({"/tmp/a.wav"}));
    struct Case
    {
        const char* name;
        FormatEtc format;
        FormatCallResult expected;
    };
    const Case cases[] = {
        {"the offered format", {}, FormatCallResult::ok},
        {"another index", {uriListType, 1, 3, 1}, FormatCallResult::ok},
        {"media sharing a bit", {uriListType, 1, -1, 1 | 4}, FormatCallResult::ok},
        {"other media only", {uriListType, 1, -1, 4}, FormatCallResult::formatNotOffered},
        {"other aspect", {uriListType, 4, -1, 1}, FormatCallResult::formatNotOffered},
        {"other type", {"text/plain", 1, -1, 1}, FormatCallResult::formatNotOffered},
    };
    for (const auto& c : cases)
        EXPECT_EQ (data.queryGetData (&c.format), c.expected) << c.name;
    EXPECT_EQ (data.queryGetData (nullptr), FormatCallResult::invalidArgument);
}

TEST (FileDragData, DefaultReleaseTest)
{
    const juce::Rectangle<int> window (100, 50, 400, 200);
    struct Case
    {
        const char* name;
        ReleaseContext context;
        ReleaseVerdict expected;
    };
    const Case cases[] = {
        {"no plug-in window: always a drop attempt", {{150, 60}, std::nullopt, true}, {false, 0, 0}},
        {"centre", {{300, 150}, window, false}, {true, 0.5, 0.5}},
        {"top-left corner", {{100, 50}, window, false}, {true, 0, 0}},
        {"right edge is outside", {{500, 150}, window, false}, {false, 0, 0}},
        {"outside", {{700, 400}, window, false}, {false, 0, 0}},
        {"outside the rectangle over a child window: unclamped", {{520, 250}, window, true}, {true, 1.05, 1.0}},
        {"degenerate window", {{100, 50}, juce::Rectangle<int> (100, 50, 1, 0), false}, {false, 0, 0}},
        {"degenerate window, child under cursor",
         {{103, 52}, juce::Rectangle<int> (100, 50, 1, 0), true},
         {true, 3.0, 2.0}},
    };
    for (const auto& c : cases)
    {
        const auto v = defaultReleaseTest (c.context);
        EXPECT_EQ (v.insidePlugin, c.expected.insidePlugin) << c.name;
        EXPECT_DOUBLE_EQ (v.relX, c.expected.relX) << c.name;
        EXPECT_DOUBLE_EQ (v.relY, c.expected.relY) << c.name;

        // The variant cancels the same releases and keeps no position.
        const auto cancelOnly = cancelOnlyReleaseTest (c.context);
        EXPECT_EQ (cancelOnly.insidePlugin, c.expected.insidePlugin) << c.name;
        EXPECT_EQ (cancelOnly.relX, 0.0) << c.name;
        EXPECT_EQ (cancelOnly.relY, 0.0) << c.name;
    }
}
