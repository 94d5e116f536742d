#pragma once

// JSON written as text from what a reader of the parser's events (nlohmann's SAX interface)
// sees, without a document tree: what the service reads of a caller's body or an upstream's
// answer is passed on this way, at a cost in step with its size. A tree would cost many times
// the text, and looking up each new member name among the earlier ones costs the square of
// their number. Plain C++.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nemro::service
{

/** Appends `text` escaped for the inside of a JSON string, as nlohmann's dump() escapes it
    (quote, backslash and the control characters). Bytes that are not UTF-8 become U+FFFD. */
void appendJsonEscaped(std::string& out, std::string_view text);

/** Appends `text` as a JSON string: in quotes, escaped. */
void appendJsonString(std::string& out, std::string_view text);

/** `text` as a JSON string. */
std::string jsonString(std::string_view text);

/** Writes the events of one JSON value, compact, onto the end of a string: commas and colons
    where they belong, strings escaped, numbers as the parser read them. */
class JsonTextWriter
{
public:
    /** Starts a value at the end of `target`. */
    void begin(std::string& target)
    {
        out = &target;
        levels.clear();
    }
    /** A value is being written (begun, and not yet whole). */
    bool writing() const { return out != nullptr; }

    /** A scalar as written in JSON text (a number, true, false, null). */
    void raw(std::string_view text);
    /** An integer in decimal digits, as the parser read it. */
    void number(std::int64_t value);
    void number(std::uint64_t value);
    void string(std::string_view text);
    void key(std::string_view name);
    void open(char bracket);
    /** Closes the innermost array or object; the value is whole once the outermost closes. */
    void close(char bracket);

private:
    struct Level
    {
        bool any = false;        // a member or element has been written
        bool afterKey = false;   // a member's name has been written, its value not yet
    };
    void beforeValue();
    template <typename Integer>
    void integer(Integer value);
    void finishScalar();

    std::string* out = nullptr;
    std::vector<Level> levels;
};

} // namespace nemro::service
