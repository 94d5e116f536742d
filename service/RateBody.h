#pragma once

// What POST /rate receives, read without building a document tree. A record is stored as one
// line, so nothing of it needs a tree: an array of a million empty objects would cost a tree
// tens of times its text, and the allocator keeps what a tree took. The body is read once by
// a SAX parser (strict JSON, valid UTF-8), which keeps the members the records use and writes
// the diagnostics object out again as compact text. Plain C++.

#include <optional>
#include <string>
#include <string_view>

namespace nemro::service
{

struct RateBody
{
    /** The body is one JSON object (false: not JSON, or another value). */
    bool object = false;
    /** The top-level members the records use: their text when they are strings, else empty. */
    std::string type, version, description, record, rating;
    /** The top-level "diagnostics" when it is an object: compact JSON text, its members in the
        order they came. */
    std::optional<std::string> diagnostics;
};

/** Reads `text`, which the caller has found nested no deeper than it allows. A member named
    twice counts as its last value, as in a parsed tree. Copies of the body's size at most. */
RateBody readRateBody(std::string_view text);

} // namespace nemro::service
