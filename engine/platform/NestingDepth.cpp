#include "engine/platform/NestingDepth.h"

#include <cstddef>

namespace nemro::platform
{

namespace
{
bool isXmlBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The ASCII characters of JUCE's XML names; any other byte ends a tag this look can read.
bool isXmlNameChar(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.' || c == ':';
}
} // namespace

int jsonNestingDepth(std::string_view text, int limit) noexcept
{
    int depth = 0;
    int deepest = 0;
    char quote = 0;   // the quote of the string being skipped, 0 outside strings
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > deepest)
                deepest = depth;
            if (deepest > limit)
                return limit + 1;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

int xmlNestingDepth(std::string_view text, int limit) noexcept
{
    const int refused = limit + 1;
    if (text.size() >= 2
        && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        return refused;
    text = text.substr(0, text.find('\0'));

    const std::size_t n = text.size();
    std::size_t i = 0;
    const auto startsWith = [&](std::string_view part) { return text.compare(i, part.size(), part) == 0; };
    // Moves past the next `end`, or to the end of the text when there is none.
    const auto skipPast = [&](std::string_view end) {
        const std::size_t at = text.find(end, i);
        i = at == std::string_view::npos ? n : at + end.size();
    };
    const auto skipBlanks = [&] {
        while (i < n && isXmlBlank(text[i]))
            ++i;
    };

    int depth = 0;
    int deepest = 0;
    while (i < n)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWith("<!--"))
        {
            i += 4;
            skipPast("-->");
            continue;
        }
        if (startsWith("<![CDATA["))
        {
            i += 9;
            skipPast("]]>");
            continue;
        }
        if (startsWith("<?"))
        {
            i += 2;
            skipPast("?>");
            continue;
        }
        if (startsWith("</"))
        {
            if (depth > 0)
                --depth;
            i += 2;
            skipPast(">");
            continue;
        }
        if (startsWith("<!"))
            return refused;   // a document type, with entities that may expand into anything

        // A start tag: its name, then attributes until > (one level deeper) or />.
        ++i;
        if (i >= n || !isXmlNameChar(text[i]))
            return refused;
        while (i < n && isXmlNameChar(text[i]))
            ++i;
        for (;;)
        {
            skipBlanks();
            if (i >= n)
                return deepest;   // the text ends inside the tag: nothing more can nest
            if (text[i] == '/' && i + 1 < n && text[i + 1] == '>')
            {
                i += 2;
                break;
            }
            if (text[i] == '>')
            {
                ++i;
                if (++depth > deepest)
                    deepest = depth;
                if (deepest > limit)
                    return refused;
                break;
            }
            if (!isXmlNameChar(text[i]))
                return refused;
            while (i < n && isXmlNameChar(text[i]))
                ++i;
            skipBlanks();
            if (i >= n || text[i] != '=')
                return refused;
            ++i;
            skipBlanks();
            if (i >= n || (text[i] != '"' && text[i] != '\''))
                return refused;
            const std::size_t close = text.find(text[i], i + 1);
            if (close == std::string_view::npos)
                return deepest;   // the value runs to the end of the text
            i = close + 1;
        }
    }
    return deepest;
}

} // namespace nemro::platform
