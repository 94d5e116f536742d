/*
 * Parses a whole text into a Value tree by recursive descent, so tests can check that output is
 * valid JSON and then inspect it. Parser walks a byte position through a borrowed string. value()
 * dispatches on the first byte to object(), array(), string(), number() or a keyword, and
 * containers recurse with a depth count. The first failure is latched in ok and err, and the later
 * steps become no-ops, so parse() reports the earliest error with the offset where scanning
 * stopped. The namespace-level valid() and parse() are one-shot wrappers around a temporary
 * Parser.
 */
#pragma once

// A strict RFC 8259 JSON reader for tests: it accepts exactly one JSON value
// (with optional surrounding whitespace) and rejects everything else
// (NaN/Infinity words, leading zeros, trailing commas, raw control
// characters in strings, bad escapes, lone surrogates are accepted as the
// RFC grammar does). It also returns the parsed tree so tests can look at
// member order and values.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace strict_json {

// One parsed JSON node in which only the fields matching kind are filled; a default Value is Null.
// A Number keeps its literal spelling, so "1.50e2" stays that string rather than becoming a
// converted double.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text; // number literal as written, or decoded string
    std::vector<Value> items;                          // array elements
    std::vector<std::pair<std::string, Value>> members; // object members in order

    // Linear search in member order that returns the first member with that key, so a later
    // duplicate key is never found. It returns nullptr when the key is absent, so callers can test
    // for presence without failing the test.
    const Value* get(const std::string& key) const
    {
        for (const auto& m : members)
            if (m.first == key)
                return &m.second;
        return nullptr;
    }
    // The member under key, or (failing the running test) a null value when there is none.
    const Value& at(const std::string& key) const
    {
        if (const Value* found = get(key))
            return *found;
        ADD_FAILURE() << "no member \"" << key << "\"";
        return missing();
    }
    // Array element i, or (failing the running test) a null value when there is none.
    const Value& item(std::size_t i) const
    {
        if (i < items.size())
            return items[i];
        ADD_FAILURE() << "no element " << i << " of " << items.size();
        return missing();
    }
    // Function-local static Null value whose reference stays valid after at() or item() return.
    // Failed lookups can therefore be chained: v.at("a").at("b") on an empty object records two
    // failures instead of crashing.
    static const Value& missing()
    {
        static const Value none;
        return none;
    }
    // Member names in document order, duplicates included, for asserting the order in which an
    // object was written.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const auto& m : members)
            out.push_back(m.first);
        return out;
    }
};

class Parser {
public:
    // Keeps a reference to text, not a copy, so the string must outlive the Parser; valid() and
    // parse() satisfy this by using the Parser only within one call.
    explicit Parser(const std::string& text) : s(text) {}

    // True when the whole text is one valid JSON value.
    bool parse(Value& out, std::string* error = nullptr)
    {
        // Resetting pos and ok lets a Parser be reused. A stale err is harmless because it is
        // reported only when ok is false, and fail() overwrites it on the first new failure.
        pos = 0;
        ok = true;
        ws();
        value(out, 0);
        ws();
        // Whitespace after the value is skipped first, so "[1] \n" passes. For "1 2" the number
        // ends at byte 1, ws() moves to byte 2, and the text fails with "trailing characters at
        // byte 2".
        if (ok && pos != s.size())
            fail("trailing characters");
        // The reported offset is pos at the moment parsing stopped. That can lie past the
        // offending byte, because containers still consume a closing bracket after a failed
        // element.
        if (!ok && error != nullptr)
            *error = err + " at byte " + std::to_string(pos);
        return ok;
    }

private:
    const std::string& s;
    std::size_t pos = 0;
    bool ok = true;
    std::string err;

    // Only the first failure is recorded. Callers return right after calling it, and value(),
    // object() and array() stop once ok is false.
    void fail(const char* why)
    {
        if (ok) {
            ok = false;
            err = why;
        }
    }
    // Bounds-checked peek that is false at the end of the text, so the grammar branches need no
    // separate end checks.
    bool at(char c) const { return pos < s.size() && s[pos] == c; }
    // Only the four JSON whitespace bytes are skipped; a form feed, for example, is left in place
    // and rejected by whichever check comes next.
    void ws()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }
    // Consumes word only when every byte matches; on a mismatch pos is untouched, so value() can
    // try true, false and null in turn from the same spot. "nullx" matches null here, and the
    // following check rejects the leftover x.
    bool literal(const char* word)
    {
        std::size_t i = 0;
        while (word[i] != '\0') {
            if (pos + i >= s.size() || s[pos + i] != word[i])
                return false;
            ++i;
        }
        pos += i;
        return true;
    }

    // Words such as NaN, Infinity or True reach the final branch because they start with neither a
    // container, a quote nor a digit, and they match no literal. A value inside more than 200
    // enclosing containers fails as too deep instead of recursing further.
    void value(Value& v, int depth)
    {
        if (!ok)
            return;
        if (depth > 200) {
            fail("too deep");
            return;
        }
        // Covers empty or whitespace-only input, and text that ends right after '[', ',' or ':'
        // where a value is still owed.
        if (pos >= s.size()) {
            fail("unexpected end");
            return;
        }
        const char c = s[pos];
        if (c == '{') {
            object(v, depth);
        } else if (c == '[') {
            array(v, depth);
        } else if (c == '"') {
            v.kind = Value::String;
            string(v.text);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number(v);
        } else if (literal("true")) {
            v.kind = Value::Bool;
            v.boolean = true;
        } else if (literal("false")) {
            v.kind = Value::Bool;
            v.boolean = false;
        } else if (literal("null")) {
            v.kind = Value::Null;
        } else {
            fail("unexpected character");
        }
    }

    // Entered with pos on '{'. Members are appended in the order read, duplicates included. After
    // a comma a name is required, so "{\"a\":1,}" fails with expected member name.
    void object(Value& v, int depth)
    {
        v.kind = Value::Object;
        ++pos; // {
        ws();
        // The empty object is handled before the loop because the loop demands a member name
        // first.
        if (at('}')) {
            ++pos;
            return;
        }
        while (ok) {
            ws();
            if (!at('"')) {
                fail("expected member name");
                return;
            }
            std::string name;
            // Names are decoded like string values, so escapes are resolved and get() compares
            // decoded names.
            string(name);
            ws();
            if (!at(':')) {
                fail("expected colon");
                return;
            }
            ++pos;
            ws();
            Value member;
            value(member, depth + 1);
            v.members.emplace_back(std::move(name), std::move(member));
            ws();
            if (at(',')) {
                ++pos;
                continue;
            }
            if (at('}')) {
                ++pos;
                return;
            }
            fail("expected comma or closing brace");
        }
    }

    // Same shape as object(): entered on '[', returns early for an empty array, and accepts only
    // ',' or ']' after each element, so "[1,]" and "[1 2]" are rejected.
    void array(Value& v, int depth)
    {
        v.kind = Value::Array;
        ++pos; // [
        ws();
        if (at(']')) {
            ++pos;
            return;
        }
        while (ok) {
            ws();
            Value item;
            value(item, depth + 1);
            v.items.push_back(std::move(item));
            ws();
            if (at(',')) {
                ++pos;
                continue;
            }
            if (at(']')) {
                ++pos;
                return;
            }
            fail("expected comma or closing bracket");
        }
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Entered with pos on the opening quote; appends decoded characters to out and returns after
    // the closing quote. Bytes from 0x20 up, including UTF-8 sequences, are copied byte for byte.
    void string(std::string& out)
    {
        ++pos; // opening quote
        while (ok) {
            if (pos >= s.size()) {
                fail("unterminated string");
                return;
            }
            // Casting to unsigned char keeps bytes 0x80..0xFF from comparing as negative and
            // falling into the control-character check.
            const auto c = static_cast<unsigned char>(s[pos]);
            if (c == '"') {
                ++pos;
                return;
            }
            if (c < 0x20) {
                fail("raw control character in string");
                return;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos;
                continue;
            }
            ++pos;
            if (pos >= s.size()) {
                fail("unterminated escape");
                return;
            }
            // Only the eight single-letter JSON escapes and u are accepted; \x or \' fails with
            // bad escape.
            const char e = s[pos++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (pos >= s.size() || hex(s[pos]) < 0) {
                            fail("bad unicode escape");
                            return;
                        }
                        cp = cp * 16 + static_cast<unsigned>(hex(s[pos++]));
                    }
                    if (cp < 0x80) {
                        out += static_cast<char>(cp);
                    } else {
                        out += '?'; // content beyond ASCII is not inspected by the tests
                    }
                    break;
                }
                default:
                    fail("bad escape");
                    return;
            }
        }
    }

    // Checks the RFC number grammar without converting: an optional minus, then a lone 0 or a
    // digit run starting at 1..9, then an optional fraction and an optional signed exponent, each
    // needing at least one digit. "-0.50E+2" is stored with exactly that spelling.
    void number(Value& v)
    {
        const std::size_t start = pos;
        if (at('-'))
            ++pos;
        // A leading 0 ends the integer part, so "01" scans as "0" and the caller rejects the
        // remaining 1.
        if (at('0')) {
            ++pos;
        } else if (pos < s.size() && s[pos] >= '1' && s[pos] <= '9') {
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
                ++pos;
        } else {
            // Reached when a minus is not followed by a digit, as in "-x" or "-.5", because
            // value() enters number() only on '-' or a digit.
            fail("bad number");
            return;
        }
        if (at('.')) {
            ++pos;
            if (!(pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) {
                fail("bad fraction");
                return;
            }
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
                ++pos;
        }
        if (at('e') || at('E')) {
            ++pos;
            if (at('+') || at('-'))
                ++pos;
            if (!(pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) {
                fail("bad exponent");
                return;
            }
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
                ++pos;
        }
        v.kind = Value::Number;
        v.text = s.substr(start, pos - start);
    }
};

// Builds a tree only to discard it; the temporary Parser lives for the whole call, which keeps the
// borrowed text valid.
inline bool valid(const std::string& text, std::string* error = nullptr)
{
    Value v;
    return Parser(text).parse(v, error);
}

// Ignores the success flag and returns whatever was built, which can be a partial tree or Null for
// invalid text; use valid() when validity matters.
inline Value parse(const std::string& text)
{
    Value v;
    Parser(text).parse(v);
    return v;
}

} // namespace strict_json
