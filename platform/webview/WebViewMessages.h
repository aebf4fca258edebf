#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace deze::webview
{
/** The messages between JUCE's Linux web view and its browser process. Each message is a
    frame: its length as a native size_t, then that many bytes of JSON,
    {"cmd": <name>, "params": {...}}. This side is plain C++ so that the browser process
    (deze_web_view_host) needs nothing but GTK and WebKit. */

/** A parsed JSON value: enough of JSON for the web view's messages. */
struct JsonValue
{
    enum class Type
    {
        null,
        boolean,
        number,
        string,
        array,
        object
    };

    Type type = Type::null;
    bool boolean = false;
    double number = 0.0;
    bool isWholeNumber = false; // written without fraction or exponent: `whole` holds it exactly
    int64_t whole = 0;
    std::string string; // UTF-8
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    /** The member called name, or a null value. */
    const JsonValue& operator[] (std::string_view name) const;

    std::string asString() const { return type == Type::string ? string : std::string(); }
    bool asBool() const { return type == Type::boolean ? boolean : (type == Type::number && number != 0.0); }
    /** A whole number (exact when written as one), or 0 when this is no number or out of
        the int64 range. */
    int64_t asInt64() const;
};

/** Parses a JSON text (as JUCE's JSON writer makes it: "\a" and "\'" escapes too). Nesting
    deeper than 32 levels, trailing text and malformed UTF-16 escapes fail. */
bool parseJson (std::string_view text, JsonValue& result);

/** One parameter of an outgoing message: a string, a whole number or a flag. */
struct MessageParam
{
    enum class Type
    {
        string,
        integer,
        boolean
    };

    MessageParam (std::string keyIn, std::string text)
        : key (std::move (keyIn))
        , type (Type::string)
        , string (std::move (text))
    {
    }
    MessageParam (std::string keyIn, const char* text)
        : MessageParam (std::move (keyIn), std::string (text != nullptr ? text : ""))
    {
    }
    MessageParam (std::string keyIn, int64_t value)
        : key (std::move (keyIn))
        , type (Type::integer)
        , integer (value)
    {
    }
    MessageParam (std::string keyIn, bool value)
        : key (std::move (keyIn))
        , type (Type::boolean)
        , boolean (value)
    {
    }

    std::string key;
    Type type;
    std::string string;
    int64_t integer = 0;
    bool boolean = false;
};

/** The whole frame of one message, length prefix included. The JSON is pure ASCII (every
    other character escaped), because JUCE's reader of these frames takes its bytes as
    ASCII. Without params the message has no "params" member. */
std::string encodeMessage (std::string_view cmd, const std::vector<MessageParam>& params = {});

/** Cuts a byte stream into frames. Bytes arrive in pieces of any size. */
class FrameReader
{
public:
    /** Frames longer than this are refused (the stream is then broken). */
    static constexpr size_t maxFrameBytes = 16u * 1024u * 1024u;

    void append (const char* data, size_t size) { pending.append (data, size); }

    enum class Result
    {
        frame, // json holds the next message's text
        needMore,
        broken // an over-long frame: nothing further can be read
    };

    Result next (std::string& json);

private:
    std::string pending;
    bool isBroken = false;
};
} // namespace deze::webview
