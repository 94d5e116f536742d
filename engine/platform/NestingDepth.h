#pragma once

// How deeply a received document nests, measured before any parser sees it. The JSON and XML
// parsers both programs use, and the copies and writers of what they build (nlohmann's copy
// and dump(), juce::var, juce::XmlElement), recurse once per level: a reply, a download, a
// hand-edited file or a saved state nested some ten thousand levels deep exhausts the stack
// of the thread that reads it, inside the host. Every such text is measured here first and
// refused when it nests deeper than the limit. Plain C++, no recursion, no allocation.

#include <string_view>

namespace nemro::platform
{

/** The deepest nesting accepted in a document from outside: far above anything the advice
    service, the tolerance data, the preferences or a saved state hold. */
inline constexpr int kMaxReceivedNesting = 64;

/** The deepest nesting of arrays and objects in a JSON text. Strings are skipped, in double
    quotes and in single quotes (which JUCE's parser reads as strings too), with their
    backslash escapes. The count stops past `limit`: anything deeper gives limit + 1. */
int jsonNestingDepth(std::string_view text, int limit = kMaxReceivedNesting) noexcept;

/** The deepest nesting of elements JUCE's XML parser would build from `text` (which ends at
    its first zero byte, as a JUCE string does). Comments, CDATA sections and processing
    instructions are skipped. A text this look cannot vouch for counts as deeper than the limit
    (limit + 1): one that declares a document type (JUCE expands its entities by recursion, into
    elements too), a tag that is not a name, attributes name="value" (or 'value') and a closing
    > or /> (after a broken tag JUCE reads on, so it may build elements where this look would
    not count them), or a text with a UTF-16 byte-order mark (JUCE converts it before parsing).
    Files and states either plug-in writes are none of these. */
int xmlNestingDepth(std::string_view text, int limit = kMaxReceivedNesting) noexcept;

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
