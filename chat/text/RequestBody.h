#pragma once

// Request bodies assembled by concatenation: the JSON string escape, one named slot of the
// "nemro" envelope, the envelope itself, and the check a body passes before it is sent.
// Plain C++ on UTF-8 text; chat/RequestJson.h gives the request builders the juce::String
// forms.

#include <string>
#include <string_view>

namespace nemro::chat
{

/** The inside of a JSON string (no surrounding quotation marks). The text is walked one
    code point at a time: backspace, tab, line feed, form feed, quotation mark and backslash
    get their short escapes, a carriage return is dropped, every other code point below 32
    and 127 become "\u" and four upper-case hexadecimal digits, everything else is copied
    as UTF-8 (the solidus and all non-ASCII letters unchanged). A byte that is not part of
    valid UTF-8 (a stray continuation byte, an encoded surrogate, ...) becomes U+FFFD, so the
    result is always valid UTF-8. */
std::string jsonEscape(std::string_view utf8);

/** Empty for an empty value; otherwise ,"name":"escaped value". The name is written as it
    is: callers pass plain identifiers. */
std::string nemroField(const char* name, std::string_view value);

/** ,"nemro":{"kind":"kind","slots":{...}}: the slots text without its first character when
    that is a comma (only one comma is removed). The kind is written as it is. */
std::string nemroObject(const char* kind, std::string_view slots);

/** True when the body may be sent: it is empty, or it is one complete JSON value (strict:
    valid UTF-8, nothing after the value). */
bool passesPreflight(std::string_view body);

} // namespace nemro::chat
