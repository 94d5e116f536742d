#pragma once

// How deeply a received document nests, measured before any parser sees it. The JSON and XML
// parsers both programs use, and the copies and writers of what they build (nlohmann's copy
// and dump(), juce::var, juce::XmlElement), recurse once per level: a reply, a download, a
// hand-edited file or a saved state nested some ten thousand levels deep exhausts the stack
// of the thread that reads it, inside the host. Every such text is measured here first and
// refused when it nests deeper than the limit. Plain C++, no recursion, no allocation.

#include "engine/platform/Utf8.h"   // isStrictUtf8: what JUCE reads must pass it as well as this look

#include <cstddef>
#include <string_view>

namespace nemro::platform
{

/** The deepest nesting accepted in a document from outside: far above anything the advice
    service, the tolerance data, the preferences or a saved state hold. */
inline constexpr int kMaxReceivedNesting = 64;

/** The deepest nesting of arrays and objects in a JSON text, read byte by byte. Strings are
    skipped, in double quotes and in single quotes (which JUCE's parser reads as strings too),
    with their backslash escapes. The count stops past `limit`: anything deeper gives
    limit + 1. Before JUCE's parser reads a text this look passed, the text must be strict
    UTF-8 as well (isStrictUtf8); nlohmann's parser refuses any other itself. */
int jsonNestingDepth(std::string_view text, int limit = kMaxReceivedNesting) noexcept;

/** The length of the XML character reference at the start of `text` (which starts with '&'):
    one of the five named ones (&amp; &lt; &gt; &quot; &apos;, in any case, as JUCE reads them)
    or a numeric one (&#1 to 12 decimal digits; or &#x with 1 to 8 hex digits) for a character
    from U+0001 to U+10FFFF; `character` is then the character it stands for. 0 for anything
    else: JUCE's reader takes any other name up to the next ';' wherever that lies and hands it
    back as text, which in element content it parses as markup (so "&<!--;" hides what follows
    from a look that takes it for a comment), and a malformed numeric one makes it step over the
    character after it (a closing quote, or the end of the text). */
std::size_t xmlReferenceLength(std::string_view text, char32_t& character) noexcept;

/** Told of each start tag, attribute and piece of text the XML look reads, for checks beyond
    nesting. Each returns false to refuse the text. */
class XmlVisitor
{
public:
    virtual ~XmlVisitor() = default;
    /** A start tag, once read whole, of an element named `name` at `depth` (1 for the
        outermost), ending just before `end`. */
    virtual bool element(int depth, std::string_view name, std::size_t end) noexcept = 0;
    /** An attribute of the element named `element` at `depth`: its name and its value as
        written between its quotes (its references checked, not replaced; a value the text ends
        in runs to its end), before its element. */
    virtual bool attribute(int depth, std::string_view element, std::string_view name, std::string_view value) noexcept = 0;
    /** Text that JUCE's reader may keep inside the element at `depth` (0 outside them): a
        character other than an ASCII blank, a reference or a CDATA section; told once or more
        per piece. */
    virtual bool text(int depth) noexcept = 0;
};

/** The deepest nesting of elements JUCE's XML parser would build from `text` (which ends at
    its first zero byte, as a JUCE string does). Comments, CDATA sections and processing
    instructions outside the elements are skipped. A text this look cannot vouch for counts as
    deeper than the limit (limit + 1): one that is not strict UTF-8 (isStrictUtf8: JUCE would
    read markup where this look reads other bytes; a UTF-16 byte-order mark, which makes JUCE
    convert the text before parsing, is none either), one that declares a document type (JUCE
    expands its entities by recursion, into elements too), a tag that is not a name,
    attributes name="value" (or 'value') and a closing > or /> (after a broken tag JUCE reads
    on, so it may build elements where this look would not count them), an '&' in content or a
    value that does not start a reference xmlReferenceLength accepts, or a processing
    instruction inside an element (JUCE's reader can loop on one for good). Files and states
    either plug-in writes are none of these. A visitor, when given, hears of every start tag,
    attribute and piece of text up to where the look stops, and can refuse. */
int xmlNestingDepth(std::string_view text, int limit = kMaxReceivedNesting, XmlVisitor* visitor = nullptr) noexcept;

/** The text nests no deeper than `limit`. */
inline bool jsonNestedWithin(std::string_view text, int limit = kMaxReceivedNesting) noexcept
{
    return jsonNestingDepth(text, limit) <= limit;
}
inline bool xmlNestedWithin(std::string_view text, int limit = kMaxReceivedNesting) noexcept
{
    return xmlNestingDepth(text, limit) <= limit;
}

} // namespace nemro::platform
