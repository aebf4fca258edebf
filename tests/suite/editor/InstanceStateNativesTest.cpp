#include "suite/editor/InstanceStateNatives.h"

#include <gtest/gtest.h>

#include <mutex>

TEST (SaveInstanceStateText, OnlyTextIsStored)
{
    std::mutex mutex;
    juce::String text = "{\"tab\": 1}";
    const deze::InstanceStateSlot slot{mutex, text};

    auto* object = new juce::DynamicObject();
    object->setProperty ("tab", 2);
    const juce::var refused[] = {juce::var (object), juce::var (juce::Array<juce::var> (1, "two")), 42, 1.5, true,
                                 juce::var()};
    for (const auto& value : refused)
    {
        juce::var reply;
        int applied = 0;
        deze::saveInstanceStateText (
            slot, {value}, [&] (juce::var r) { reply = r; }, [&] (const juce::DynamicObject&) { ++applied; });
        EXPECT_EQ (reply["ok"], juce::var (false)) << juce::JSON::toString (value);
        EXPECT_TRUE (reply["error"].toString().contains ("must be text")) << juce::JSON::toString (value);
        EXPECT_EQ (applied, 0);
        EXPECT_EQ (text, "{\"tab\": 1}") << "the stored state is kept";
    }

    juce::var reply;
    deze::saveInstanceStateText (slot, {"{\"tab\": 3}"}, [&] (juce::var r) { reply = r; });
    EXPECT_EQ (reply, juce::var (true));
    EXPECT_EQ (text, "{\"tab\": 3}");
}

// Two windows of one instance: one saves a newer view while the other, untouched, saves the
// engine's news with the view it read before. The older view must not land over the newer.
TEST (SaveInstanceStateText, ASaveNamingTheTextItReadIsKeptOnlyWhileThatTextIsStored)
{
    std::mutex mutex;
    juce::String text = "{\"view\": \"a\"}";
    const deze::InstanceStateSlot slot{mutex, text};
    const auto readFirst = text;
    const auto ifStoredIs = [] (const juce::String& t)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("ifStoredIs", t);
        return juce::var (o);
    };

    juce::var reply;
    int applied = 0;
    const auto apply = [&] (const juce::DynamicObject&) { ++applied; };
    deze::saveInstanceStateText (
        slot, {"{\"view\": \"b\"}"}, [&] (juce::var r) { reply = r; }, apply);
    ASSERT_EQ (reply, juce::var (true));

    deze::saveInstanceStateText (
        slot, juce::Array<juce::var> (juce::var ("{\"view\": \"a\", \"news\": 1}"), ifStoredIs (readFirst)),
        [&] (juce::var r) { reply = r; }, apply);
    EXPECT_EQ (reply["ok"], juce::var (false));
    EXPECT_EQ (reply["stale"], juce::var (true));
    EXPECT_EQ (text, "{\"view\": \"b\"}") << "the newer view is kept";
    EXPECT_EQ (applied, 1) << "a save not kept acts on nothing";

    // Read again, the save goes through; a second argument without the name stores as before.
    deze::saveInstanceStateText (
        slot, juce::Array<juce::var> (juce::var ("{\"view\": \"b\", \"news\": 1}"), ifStoredIs (text)),
        [&] (juce::var r) { reply = r; }, apply);
    EXPECT_EQ (reply, juce::var (true));
    EXPECT_EQ (text, "{\"view\": \"b\", \"news\": 1}");
    deze::saveInstanceStateText (
        slot, juce::Array<juce::var> (juce::var ("{}"), juce::var (42)), [&] (juce::var r) { reply = r; }, apply);
    EXPECT_EQ (reply, juce::var (true));
    EXPECT_EQ (text, "{}");
}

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
