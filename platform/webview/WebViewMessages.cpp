#include "platform/webview/WebViewMessages.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace deze::webview
{
namespace
{
constexpr int maxDepth = 32;

class Parser
{
public:
    explicit Parser (std::string_view textIn)
        : text (textIn)
    {
    }

    bool parseDocument (JsonValue& result)
    {
        if (!parseValue (result, 0))
            return false;
        skipSpace();
        return pos == text.size();
    }

private:
    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool consume (std::string_view word)
    {
        if (text.substr (pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    bool parseValue (JsonValue& value, int depth)
    {
        if (depth > maxDepth)
            return false;
        skipSpace();
        if (pos >= text.size())
            return false;
        const char c = text[pos];
        if (c == '{')
            return parseObject (value, depth);
        if (c == '[')
            return parseArray (value, depth);
        if (c == '"')
        {
            value.type = JsonValue::Type::string;
            return parseString (value.string);
        }
        if (consume ("true") || consume ("false"))
        {
            value.type = JsonValue::Type::boolean;
            value.boolean = text[pos - 2] == 'u'; // "true" ends in "ue", "false" in "se"
            return true;
        }
        if (consume ("null"))
        {
            value.type = JsonValue::Type::null;
            return true;
        }
        return parseNumber (value);
    }

    bool parseObject (JsonValue& value, int depth)
    {
        value.type = JsonValue::Type::object;
        ++pos;
        skipSpace();
        if (pos < text.size() && text[pos] == '}')
            return ++pos, true;
        for (;;)
        {
            skipSpace();
            std::string key;
            if (pos >= text.size() || text[pos] != '"' || !parseString (key))
                return false;
            skipSpace();
            if (pos >= text.size() || text[pos++] != ':')
                return false;
            JsonValue member;
            if (!parseValue (member, depth + 1))
                return false;
            value.members.emplace_back (std::move (key), std::move (member));
            skipSpace();
            if (pos >= text.size())
                return false;
            const char next = text[pos++];
            if (next == '}')
                return true;
            if (next != ',')
                return false;
        }
    }

    bool parseArray (JsonValue& value, int depth)
    {
        value.type = JsonValue::Type::array;
        ++pos;
        skipSpace();
        if (pos < text.size() && text[pos] == ']')
            return ++pos, true;
        for (;;)
        {
            JsonValue item;
            if (!parseValue (item, depth + 1))
                return false;
            value.items.push_back (std::move (item));
            skipSpace();
            if (pos >= text.size())
                return false;
            const char next = text[pos++];
            if (next == ']')
                return true;
            if (next != ',')
                return false;
        }
    }

    bool parseNumber (JsonValue& value)
    {
        const size_t start = pos;
        while (pos < text.size() && std::strchr ("+-0123456789.eE", text[pos]) != nullptr && text[pos] != '\0')
            ++pos;
        if (pos == start)
            return false;
        const std::string digits (text.substr (start, pos - start));
        char* end = nullptr;
        value.number = std::strtod (digits.c_str(), &end);
        value.type = JsonValue::Type::number;
        if (end != digits.c_str() + digits.size() || !std::isfinite (value.number))
            return false;
        if (digits.find_first_of (".eE") == std::string::npos)
        {
            errno = 0;
            value.whole = std::strtoll (digits.c_str(), &end, 10);
            value.isWholeNumber = errno == 0;
        }
        return true;
    }

    bool readHex4 (uint32_t& unit)
    {
        if (pos + 4 > text.size())
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const char h = text[pos++];
            const int digit = (h >= '0' && h <= '9')   ? h - '0'
                              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                       : -1;
            if (digit < 0)
                return false;
            unit = (unit << 4) | (uint32_t) digit;
        }
        return true;
    }

    static void appendUtf8 (std::string& out, uint32_t cp)
    {
        if (cp < 0x80)
            out += (char) cp;
        else if (cp < 0x800)
        {
            out += (char) (0xc0 | (cp >> 6));
            out += (char) (0x80 | (cp & 0x3f));
        }
        else if (cp < 0x10000)
        {
            out += (char) (0xe0 | (cp >> 12));
            out += (char) (0x80 | ((cp >> 6) & 0x3f));
            out += (char) (0x80 | (cp & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (cp >> 18));
            out += (char) (0x80 | ((cp >> 12) & 0x3f));
            out += (char) (0x80 | ((cp >> 6) & 0x3f));
            out += (char) (0x80 | (cp & 0x3f));
        }
    }

    bool parseString (std::string& out)
    {
        ++pos; // the opening quote
        for (;;)
        {
            if (pos >= text.size())
                return false;
            const char c = text[pos++];
            if (c == '"')
                return true;
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (pos >= text.size())
                return false;
            const char e = text[pos++];
            switch (e)
            {
                case '"':
                case '\\':
                case '/':
                case '\'':
                    out += e;
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                {
                    uint32_t unit = 0;
                    if (!readHex4 (unit))
                        return false;
                    if (unit >= 0xdc00 && unit <= 0xdfff)
                        return false; // a low surrogate with no high one before it
                    if (unit >= 0xd800 && unit <= 0xdbff)
                    {
                        uint32_t low = 0;
                        if (!consume ("\\u") || !readHex4 (low) || low < 0xdc00 || low > 0xdfff)
                            return false;
                        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                    }
                    appendUtf8 (out, unit);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::string_view text;
    size_t pos = 0;
};

// Decodes one UTF-8 sequence at text[i]; invalid bytes come out as U+FFFD.
uint32_t nextCodePoint (std::string_view text, size_t& i)
{
    const auto lead = (unsigned char) text[i++];
    if (lead < 0x80)
        return lead;
    const int extra = lead >= 0xf0 && lead < 0xf5 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc2 && lead < 0xe0 ? 1 : -1;
    if (extra < 0 || i + (size_t) extra > text.size())
        return 0xfffd;
    uint32_t cp = lead & (0x3fu >> extra);
    for (int k = 0; k < extra; ++k)
    {
        const auto next = (unsigned char) text[i];
        if ((next & 0xc0) != 0x80)
            return 0xfffd;
        cp = (cp << 6) | (next & 0x3fu);
        ++i;
    }
    const uint32_t smallest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (cp < smallest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0xfffd;
    return cp;
}

void appendEscapedUnit (std::string& out, uint32_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(unit >> shift) & 0xf];
}

void appendQuoted (std::string& out, std::string_view text)
{
    out += '"';
    for (size_t i = 0; i < text.size();)
    {
        const uint32_t cp = nextCodePoint (text, i);
        if (cp == '"')
            out += "\\\"";
        else if (cp == '\\')
            out += "\\\\";
        else if (cp == '\n')
            out += "\\n";
        else if (cp == '\r')
            out += "\\r";
        else if (cp == '\t')
            out += "\\t";
        else if (cp >= 0x20 && cp < 0x7f)
            out += (char) cp;
        else if (cp < 0x10000)
            appendEscapedUnit (out, cp);
        else
        {
            appendEscapedUnit (out, 0xd800 + ((cp - 0x10000) >> 10));
            appendEscapedUnit (out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
        }
    }
    out += '"';
}
} // namespace

const JsonValue& JsonValue::operator[] (std::string_view name) const
{
    static const JsonValue none;
    if (type == Type::object)
        for (const auto& member : members)
            if (member.first == name)
                return member.second;
    return none;
}

int64_t JsonValue::asInt64() const
{
    if (type != Type::number)
        return 0;
    if (isWholeNumber)
        return whole;
    if (!(std::abs (number) < 9.2e18))
        return 0;
    return (int64_t) number;
}

bool parseJson (std::string_view text, JsonValue& result)
{
    result = JsonValue{};
    return Parser (text).parseDocument (result);
}

std::string encodeMessage (std::string_view cmd, const std::vector<MessageParam>& params)
{
    std::string json = "{\"cmd\":";
    appendQuoted (json, cmd);
    if (!params.empty())
    {
        json += ",\"params\":{";
        for (size_t i = 0; i < params.size(); ++i)
        {
            const auto& p = params[i];
            if (i > 0)
                json += ',';
            appendQuoted (json, p.key);
            json += ':';
            if (p.type == MessageParam::Type::string)
                appendQuoted (json, p.string);
            else if (p.type == MessageParam::Type::integer)
                json += std::to_string (p.integer);
            else
                json += p.boolean ? "true" : "false";
        }
        json += '}';
    }
    json += '}';

    const size_t length = json.size();
    std::string frame (sizeof (size_t), '\0');
    std::memcpy (frame.data(), &length, sizeof (size_t));
    return frame + json;
}

FrameReader::Result FrameReader::next (std::string& json)
{
    if (isBroken)
        return Result::broken;
    if (pending.size() < sizeof (size_t))
        return Result::needMore;
    size_t length = 0;
    std::memcpy (&length, pending.data(), sizeof (size_t));
    if (length > maxFrameBytes)
    {
        isBroken = true;
        pending.clear();
        return Result::broken;
    }
    if (pending.size() < sizeof (size_t) + length)
        return Result::needMore;
    json.assign (pending, sizeof (size_t), length);
    pending.erase (0, sizeof (size_t) + length);
    return Result::frame;
}
} // namespace deze::webview
