/*
 * Measures how deeply JSON and XML text nests, bounded by a limit. A refused text returns limit +
 * 1 as soon as the refusal is known. The XML scan also refuses text that is not strict UTF-8 after
 * the first NUL is cut, an unreadable character reference, a document type, an instruction inside
 * an element, and a malformed tag or attribute. An optional visitor hears each element, attribute
 * and non-blank text byte, and can refuse the text by returning false. xmlReferenceLength decodes
 * one named or numeric reference for both the text scan and the attribute check.
 */
#include "engine/platform/NestingDepth.h"

#include "engine/platform/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace nemro::platform
{

namespace
{
// The six ASCII blank bytes.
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

char asciiLower(char c) noexcept
{
    // ASCII-only case folding, independent of locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int digitValue(char c, int base) noexcept
{
    // 99 stays at or above any base, so a non-digit (or a hex letter in base 10) comes back as -1.
    int value = 99;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (base == 16 && asciiLower(c) >= 'a' && asciiLower(c) <= 'f')
        value = asciiLower(c) - 'a' + 10;
    return value < base ? value : -1;
}

// Every '&' in `value` starts a reference xmlReferenceLength accepts.
bool referencesReadable(std::string_view value) noexcept
{
    // Each search resumes after the reference just read. A trailing lone '&' fails because it is
    // shorter than 3 bytes.
    char32_t character = 0;
    for (std::size_t at = value.find('&'); at != std::string_view::npos; at = value.find('&', at))
    {
        const std::size_t length = xmlReferenceLength(value.substr(at), character);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
} // namespace

// Returns the bytes consumed, from '&' through ';', and sets character; it returns 0 when the text
// is unreadable. Named references match case-insensitively, so "&AMP;" reads as '&'. Example:
// "&#x41;" reads hex digits "41", stops at the ';' in position 5, sets 0x41 and returns 6.
std::size_t xmlReferenceLength(std::string_view text, char32_t& character) noexcept
{
    struct Named
    {
        std::string_view name;   // after the '&', with its ';'
        char32_t character;
    };
    static constexpr Named kNamed[] = { { "amp;", U'&' }, { "lt;", U'<' }, { "gt;", U'>' }, { "quot;", U'"' },
                                        { "apos;", U'\'' } };
    // The size check also makes the text[2] read below safe.
    if (text.size() < 3 || text[0] != '&')
        return 0;
    for (const Named& named : kNamed)
    {
        if (text.size() < 1 + named.name.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < named.name.size() && same; ++k)
            same = asciiLower(text[1 + k]) == named.name[k];
        if (same)
        {
            character = named.character;
            return 1 + named.name.size();
        }
    }
    if (text[1] != '#')
        return 0;

    // JUCE reads at most 8 hex digits or 12 decimal ones, and only up to the ';'.
    const bool hex = text[2] == 'x' || text[2] == 'X';
    const int base = hex ? 16 : 10;
    const std::size_t maxDigits = hex ? 8 : 12;
    const std::size_t first = hex ? 3 : 2;
    std::size_t at = first;
    std::uint64_t value = 0;
    // A ninth hex or thirteenth decimal digit stops the loop, and the byte there is not ';', so
    // the reference is refused.
    for (; at < text.size() && at - first < maxDigits; ++at)
    {
        const int digit = digitValue(text[at], base);
        if (digit < 0)
            break;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    // Zero and code points above 0x10FFFF are refused, as is a missing ';'.
    if (at == first || at >= text.size() || text[at] != ';' || value == 0 || value > 0x10FFFFu)
        return 0;
    character = static_cast<char32_t>(value);
    return at + 1;
}

// Counts bracket and brace depth outside strings, which may use either quote. A backslash skips
// the next byte, and a closer at depth 0 is ignored. Example: [{"a":[1]}] gives 3. An unterminated
// string swallows the rest of the text.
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

int xmlNestingDepth(std::string_view text, int limit, XmlVisitor* visitor) noexcept
{
    const int refused = limit + 1;
    text = text.substr(0, text.find('\0'));
    if (!isStrictUtf8(text))
        return refused;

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
        // Outside tags, references must parse. Each non-blank byte, or each whole reference, is
        // reported to the visitor at the current depth, including text outside the root.
        if (text[i] != '<')
        {
            char32_t character = 0;
            const std::size_t reference = text[i] == '&' ? xmlReferenceLength(text.substr(i), character) : 1;
            if (reference == 0 || (visitor != nullptr && !isXmlBlank(text[i]) && !visitor->text(depth)))
                return refused;
            i += reference;
            continue;
        }
        // Comment contents are not checked; an unterminated comment runs to the end.
        if (startsWith("<!--"))
        {
            i += 4;
            skipPast("-->");
            continue;
        }
        // A CDATA section is reported once as text, and its contents are never scanned for tags.
        if (startsWith("<![CDATA["))
        {
            if (visitor != nullptr && !visitor->text(depth))
                return refused;
            i += 9;
            skipPast("]]>");
            continue;
        }
        if (startsWith("<?"))
        {
            // Inside an element, JUCE's reader skips an instruction as blank, finds text after
            // it, steps back to read that text, and meets the instruction again, for good.
            if (depth > 0)
                return refused;
            i += 2;
            skipPast("?>");
            continue;
        }
        // Closing names are not matched against openers, and depth never drops below 0.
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
        const std::size_t nameStart = i;
        while (i < n && isXmlNameChar(text[i]))
            ++i;
        const std::string_view name = text.substr(nameStart, i - nameStart);
        for (;;)
        {
            skipBlanks();
            // A tag cut off by the end of the text is not counted.
            if (i >= n)
                return deepest;   // the text ends inside the tag: nothing more can nest
            if (text[i] == '/' && i + 1 < n && text[i + 1] == '>')
            {
                i += 2;
                // A self-closing element is reported one level deeper, but depth stays put. The
                // position handed over lies just past the tag.
                if (visitor != nullptr && !visitor->element(depth + 1, name, i))
                    return refused;
                break;
            }
            if (text[i] == '>')
            {
                ++i;
                // The visitor hears the element before the limit test, so it can see an element at
                // limit + 1 just before the refusal.
                if (visitor != nullptr && !visitor->element(depth + 1, name, i))
                    return refused;
                if (++depth > deepest)
                    deepest = depth;
                if (deepest > limit)
                    return refused;
                break;
            }
            if (!isXmlNameChar(text[i]))
                return refused;
            const std::size_t attributeStart = i;
            while (i < n && isXmlNameChar(text[i]))
                ++i;
            const std::string_view attributeName = text.substr(attributeStart, i - attributeStart);
            skipBlanks();
            if (i >= n || text[i] != '=')
                return refused;
            ++i;
            skipBlanks();
            if (i >= n || (text[i] != '"' && text[i] != '\''))
                return refused;
            // A value runs to the next matching quote, so it may hold '>' or the other quote.
            const std::size_t close = text.find(text[i], i + 1);
            const std::string_view value = text.substr(i + 1, close == std::string_view::npos ? close : close - i - 1);
            // Attributes reach the visitor before element() is called for their tag.
            if (!referencesReadable(value) || (visitor != nullptr && !visitor->attribute(depth + 1, name, attributeName, value)))
                return refused;
            if (close == std::string_view::npos)
                return deepest;   // the value runs to the end of the text
            i = close + 1;
        }
    }
    return deepest;
}

} // namespace nemro::platform
