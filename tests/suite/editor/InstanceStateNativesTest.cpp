#include "suite/editor/InstanceStateNatives.h"

#include <gtest/gtest.h>

TEST (OpenExternalUrl, OpensOnlyWebAddressesAndAlwaysAnswersTrue)
{
    struct Case
    {
        juce::var argument;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/pack?id=5", true},
        {"HTTP://example.com", true},
        {"http://127.0.0.1:8080/", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"/home/user/x.wav", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https://-n/", false},          // would read as an option to the opener
        {" https://example.com", false}, // leading space
        {"https://exa mple.com", false},
        {"https://example.com\n--x", false},
        {"smb://server/share", false},
        {42, false},
    };
    for (const auto& c : cases)
    {
        juce::StringArray opened;
        juce::var reply;
        deze::openExternalUrl (
            [&] (const juce::String& address)
            {
                opened.add (address);
                return true;
            },
            {c.argument}, [&] (juce::var r) { reply = r; });
        EXPECT_EQ (reply, juce::var (true)) << c.argument.toString();
        EXPECT_EQ (opened.size(), c.opened ? 1 : 0) << c.argument.toString();
        if (c.opened)
        {
            EXPECT_EQ (opened[0], c.argument.toString());
        }
    }

    juce::var reply;
    deze::openExternalUrl ([] (const juce::String&) { return true; }, {}, [&] (juce::var r) { reply = r; });
    EXPECT_EQ (reply, juce::var (true));
}
