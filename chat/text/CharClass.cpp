/*
 * Classifies a code point as a cased letter and gives its simple upper-case form. classify
 * dispatches on code-point ranges to one function per block (Latin, Greek, Cyrillic, Latin
 * Extended Additional), and every other code point is no letter and maps to itself. isLetter and
 * upperCase both read the one CaseInfo that classify returns, while isWhitespace checks a fixed
 * list of its own.
 */
#include "chat/text/CharClass.h"

namespace nemro::chat
{
namespace
{
// What classify yields for one code point.
struct CaseInfo
{
    bool letter = false;
    char32_t upper = 0;   // the upper-case form; equals the character when unchanged
};

// Alternating pairs: the upper-case letter at `upperParity` (0 even, 1 odd), the lower-case
// one right after it.
constexpr CaseInfo pair(char32_t c, unsigned upperParity) noexcept
{
    // With upperParity 0, 0x101 is odd and maps to 0x100, while 0x100 stays. With parity 1, 0x13a
    // is even and maps to 0x139.
    return (c & 1u) == upperParity ? CaseInfo { true, c } : CaseInfo { true, c - 1 };
}

// A letter that upper-casing leaves unchanged.
constexpr CaseInfo same(char32_t c) noexcept { return { true, c }; }
// Not a letter, and left unchanged.
constexpr CaseInfo none(char32_t c) noexcept { return { false, c }; }

CaseInfo latin(char32_t c) noexcept
{
    if (c < 0x80)
    {
        if (c >= U'a' && c <= U'z')
            return { true, c - 0x20 };
        return { c >= U'A' && c <= U'Z', c };
    }
    if (c < 0x100)
    {
        if (c == 0xd7 || c == 0xf7 || c < 0xc0)
            return none(c);          // signs, punctuation, the micro sign
        if (c == 0xdf)
            return same(c);          // sharp s has no single upper-case letter
        if (c == 0xff)
            return { true, 0x178 };
        // Lower-case 0xe0..0xfe move down by 0x20, so 0xe9 becomes 0xc9. The letters 0xc0..0xde
        // are already upper case and stay.
        return c >= 0xe0 ? CaseInfo { true, c - 0x20 } : same(c);
    }
    if (c < 0x180)
    {
        // Ranges where the upper-case letter sits at the even code point.
        if (c <= 0x12f || (c >= 0x132 && c <= 0x137) || (c >= 0x14a && c <= 0x177))
            return pair(c, 0);
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e))
            return pair(c, 1);
        if (c == 0x131)
            return { true, U'I' };
        if (c == 0x17f)
            return { true, U'S' };
        return same(c);              // 0x130, 0x138, 0x149, 0x178
    }
    if (c >= 0x1cd && c <= 0x1dc)
        return pair(c, 1);
    if ((c >= 0x1de && c <= 0x1ef) || (c >= 0x1f8 && c <= 0x21f) || (c >= 0x222 && c <= 0x233))
        return pair(c, 0);
    return none(c);
}

CaseInfo greek(char32_t c) noexcept
{
    if (c == 0x386 || (c >= 0x388 && c <= 0x38a) || c == 0x38c || c == 0x38e || c == 0x38f
        || (c >= 0x391 && c <= 0x3a1) || (c >= 0x3a3 && c <= 0x3ab) || c == 0x390 || c == 0x3b0)
        return same(c);
    if (c == 0x3ac)
        return { true, 0x386 };
    // These move 37 down, so 0x3ad becomes 0x388.
    if (c >= 0x3ad && c <= 0x3af)
        return { true, c - 37 };
    if (c == 0x3c2)
        return { true, 0x3a3 };
    // Final sigma was caught just above, so 0x3c2 never takes this plain 0x20 shift.
    if ((c >= 0x3b1 && c <= 0x3c1) || (c >= 0x3c3 && c <= 0x3cb))
        return { true, c - 0x20 };
    if (c == 0x3cc)
        return { true, 0x38c };
    // 0x3cd becomes 0x38e and 0x3ce becomes 0x38f (63 down).
    if (c == 0x3cd || c == 0x3ce)
        return { true, c - 63 };
    return none(c);
}

CaseInfo cyrillic(char32_t c) noexcept
{
    // classify only passes 0x400 and up here, so this branch covers 0x400..0x42f, which are upper
    // case and stay.
    if (c <= 0x42f)
        return same(c);
    if (c <= 0x44f)
        return { true, c - 0x20 };
    // 0x450..0x45f move 0x50 down, so 0x451 becomes 0x401.
    if (c <= 0x45f)
        return { true, c - 0x50 };
    // This test must come before the 0x48a check, so that 0x482..0x489 fall through to none.
    if (c <= 0x481 || (c >= 0x48a && c <= 0x4bf) || c >= 0x4d0)
        return pair(c, 0);
    if (c < 0x48a)
        return none(c);              // numeric sign and combining marks
    if (c == 0x4c0)
        return same(c);
    if (c == 0x4cf)
        return { true, 0x4c0 };
    return pair(c, 1);               // 0x4c1 .. 0x4ce
}

CaseInfo latinAdditional(char32_t c) noexcept
{
    // Only 0x1e96..0x1e9f reach the two branches below.
    if (c <= 0x1e95 || c >= 0x1ea0)
        return pair(c, 0);
    if (c == 0x1e9b)
        return { true, 0x1e60 };
    return same(c);                  // letters with no single upper-case form, capital sharp s
}

CaseInfo classify(char32_t c) noexcept
{
    // The ranges do not overlap; gaps such as 0x250..0x36f and 0x530..0x1dff give none.
    if (c < 0x250)
        return latin(c);
    if (c >= 0x370 && c < 0x400)
        return greek(c);
    if (c >= 0x400 && c < 0x530)
        return cyrillic(c);
    if (c >= 0x1e00 && c < 0x1f00)
        return latinAdditional(c);
    return none(c);
}
} // namespace

bool isLetter(char32_t c) noexcept
{
    return classify(c).letter;
}

char32_t upperCase(char32_t c) noexcept
{
    return classify(c).upper;
}

bool isWhitespace(char32_t c) noexcept
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f
           || c == 0x205f || c == 0x3000;
}

} // namespace nemro::chat
