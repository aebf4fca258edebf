// The web view's messages as the browser host reads and writes them, against what JUCE's
// side of the channel writes and reads (JUCE's JSON writer, and its reader fed the frame's
// bytes as ASCII, as JUCE's Linux web view does).
#include "platform/webview/WebViewMessages.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>

using namespace deze::webview;

namespace
{
// A message as JUCE's web view writes it: {"cmd": ..., "params": {...}}, pretty-printed.
std::string juceMessage (const juce::String& cmd, const juce::var& params)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("cmd", cmd);
    // A void params leaves the key out altogether, which is how "quit" is written below.
    if (!params.isVoid())
        object->setProperty ("params", params);
    return juce::JSON::toString (juce::var (object.get())).toStdString();
}

// The var takes a reference to the new object and so owns it; the raw pointer needs no delete.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty (key, value);
    return juce::var (o);
}

// What JUCE's side makes of one of our frames.
juce::var readAsJuce (const std::string& frame)
{
    // A frame is a size_t in the machine's byte order, holding the length of the JSON alone,
    // followed by that JSON.
    size_t length = 0;
    std::memcpy (&length, frame.data(), sizeof (size_t));
    EXPECT_EQ (length + sizeof (size_t), frame.size());
    return juce::JSON::fromString (juce::String (frame.data() + sizeof (size_t), length));
}
} // namespace

TEST (WebViewMessages, ReadsTheCommandsJuceWrites)
{
    // Mixes what a JSON writer has to escape (quote, backslash, newline, tab, bell) with two- and
    // three-byte UTF-8 characters, so a mistake in any one escape changes the string.
    const juce::String url =
        juce::CharPointer_UTF8 ("http://127.0.0.1:4000/s\"cr\\et/\xc3\xa9\xe6\x97\xa5?a=1&b=\n\t\a");
    JsonValue message;

    ASSERT_TRUE (parseJson (juceMessage ("goToURL", object ({{"url", url}})), message));
    EXPECT_EQ (message["cmd"].asString(), "goToURL");
    EXPECT_EQ (message["params"]["url"].asString(), url.toStdString());

    juce::StringArray headers{"A: 1", "B: 2"};
    ASSERT_TRUE (parseJson (juceMessage ("goToURL", object ({{"url", "http://x/"}, {"headers", juce::var (headers)}})),
                            message));
    EXPECT_EQ (message["params"]["headers"].items.size(), 2u);
    EXPECT_EQ (message["params"]["headers"].items[1].asString(), "B: 2");

    // The second id lies between 2^54 and 2^55, where neighbouring doubles are 4 apart. It ends in
    // 0x9a, which is no multiple of 4, so a parser that went through double would return another
    // number.
    for (const auto& [id, allow] : {std::pair<juce::int64, bool>{1, true}, {0x7fff'1234'5678'9aLL, false}})
    {
        ASSERT_TRUE (parseJson (juceMessage ("decision", object ({{"decision_id", id}, {"allow", allow}})), message));
        EXPECT_EQ (message["params"]["decision_id"].asInt64(), id);
        EXPECT_EQ (message["params"]["allow"].asBool(), allow);
    }

    ASSERT_TRUE (parseJson (juceMessage ("quit", {}), message));
    EXPECT_EQ (message["cmd"].asString(), "quit");
    // Looking up a missing key gives a value of type null, so callers can index without checking
    // first.
    EXPECT_EQ (message["params"].type, JsonValue::Type::null);
}

TEST (WebViewMessages, WritesFramesJuceReadsAsTheyWereMeant)
{
    const std::string url = "http://127.0.0.1/\"q\"\\b\xc3\xa9\xe6\x97\xa5\n\x01";
    const auto frame = encodeMessage ("pageAboutToLoad", {{"url", url}, {"decision_id", (int64_t) 1234567890123}});
    // Starts behind the length prefix, whose bytes are binary and not bound to ASCII.
    for (size_t i = sizeof (size_t); i < frame.size(); ++i)
        EXPECT_LT ((unsigned char) frame[i], 0x80) << "JUCE reads the frame's bytes as ASCII";

    const auto read = readAsJuce (frame);
    EXPECT_EQ (read["cmd"].toString(), "pageAboutToLoad");
    EXPECT_EQ (read["params"]["url"].toString(), juce::String (juce::CharPointer_UTF8 (url.c_str())));
    EXPECT_EQ ((juce::int64) read["params"]["decision_id"], 1234567890123);

    // An absent params must stay absent, not turn into an empty object.
    EXPECT_FALSE (readAsJuce (encodeMessage ("quit")).getDynamicObject()->hasProperty ("params"));
    EXPECT_EQ (readAsJuce (encodeMessage ("x", {{"flag", true}}))["params"]["flag"], juce::var (true));

    // Invalid UTF-8 from a page's address arrives as U+FFFD, never as a broken string.
    EXPECT_EQ (readAsJuce (encodeMessage ("x", {{"url", std::string ("a\xff"
                                                                     "b")}}))["params"]["url"]
                   .toString(),
               juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd"
                                                     "b")));
}

TEST (WebViewMessages, ParserRefusesWhatIsNotJson)
{
    JsonValue value;
    // The two escapes are one surrogate pair: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
    // takes four bytes in UTF-8. Each half alone is refused in the list below.
    EXPECT_TRUE (parseJson ("{\"s\":\"\\ud83d\\ude00\"}", value));
    EXPECT_EQ (value["s"].asString(), "\xf0\x9f\x98\x80");

    // Well-formed JSON, refused for its 100 levels of nesting alone.
    const std::string deep = std::string (100, '[') + std::string (100, ']');
    // Besides cut-off and malformed text, the list holds a valid value followed by more text, a
    // comma with no element after it, an unknown escape, and 1e999, which is too large for a
    // double.
    for (const std::string text : {"", "{", "{\"a\":1} x", "{\"a\":}", "\"\\udc00\"", "\"\\ud83d\"", "[1,]", "nul",
                                   "\"\\q\"", "1e999", deep.c_str()})
        EXPECT_FALSE (parseJson (text, value)) << text;
}

TEST (WebViewMessages, FrameReaderCutsAStreamInAnyPieces)
{
    const auto stream = encodeMessage ("a", {{"n", (int64_t) 1}}) + encodeMessage ("b") + encodeMessage ("c");
    // One byte at a time splits even the length prefix; 8 ends a piece exactly behind the first
    // prefix where size_t has 8 bytes; 1000 delivers all three frames in one append.
    for (size_t piece : {1u, 3u, 8u, 1000u})
    {
        FrameReader reader;
        std::vector<std::string> commands;
        for (size_t i = 0; i < stream.size(); i += piece)
        {
            reader.append (stream.data() + i, std::min (piece, stream.size() - i));
            std::string json;
            // One append can complete several frames or none, so next() is called until it has no
            // whole frame left.
            while (reader.next (json) == FrameReader::Result::frame)
            {
                JsonValue message;
                ASSERT_TRUE (parseJson (json, message));
                commands.push_back (message["cmd"].asString());
            }
        }
        EXPECT_EQ (commands, (std::vector<std::string>{"a", "b", "c"})) << "pieces of " << piece;
    }

    FrameReader reader;
    // One byte over the limit. Only the prefix is appended, so the reader has to refuse on the
    // announced length without waiting for a body.
    const size_t huge = FrameReader::maxFrameBytes + 1;
    reader.append (reinterpret_cast<const char*> (&huge), sizeof (huge));
    std::string json;
    EXPECT_EQ (reader.next (json), FrameReader::Result::broken);
    // Broken is final: after a refused length the reader cannot tell where the next frame starts,
    // so even a valid one appended later is not returned.
    const auto later = encodeMessage ("quit");
    reader.append (later.data(), later.size());
    EXPECT_EQ (reader.next (json), FrameReader::Result::broken);
}
