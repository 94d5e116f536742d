// Letter class and upper-casing for any code point: the C library's answers on ASCII, the
// C.UTF-8 locale's answers on the alphabets we classify, and no surprises elsewhere.

#include "chat/text/CharClass.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cwctype>
#include <locale.h>

using namespace nemro::chat;

TEST(CharClass, AsciiAgreesWithTheCLibrary)
{
    for (int c = 0; c < 128; ++c)
    {
        const auto cp = static_cast<char32_t>(c);
        EXPECT_EQ(isLetter(cp), std::isalpha(c) != 0) << c;
        EXPECT_EQ(upperCase(cp), static_cast<char32_t>(std::toupper(c))) << c;
        EXPECT_EQ(isAsciiDigit(cp), std::isdigit(c) != 0) << c;
        EXPECT_EQ(isWhitespace(cp), std::isspace(c) != 0) << c;
    }
}

TEST(CharClass, AccentedLettersOfTheAnswerLanguages)
{
    struct Case
    {
        char32_t c;
        bool letter;
        char32_t upper;
    };
    const Case cases[] = {
        { U'ä', true, U'Ä' }, { U'ö', true, U'Ö' }, { U'ü', true, U'Ü' }, { U'Ü', true, U'Ü' },
        { U'ß', true, U'ß' }, { U'ẞ', true, U'ẞ' }, { U'ñ', true, U'Ñ' }, { U'é', true, U'É' },
        { U'ó', true, U'Ó' }, { U'Ú', true, U'Ú' }, { U'ÿ', true, U'Ÿ' }, { U'ĳ', true, U'Ĳ' },
        { U'ł', true, U'Ł' }, { U'ž', true, U'Ž' }, { U'ı', true, U'I' }, { U'ạ', true, U'Ạ' },
        { U'ș', true, U'Ș' }, { U'ω', true, U'Ω' }, { U'ς', true, U'Σ' }, { U'я', true, U'Я' },
        { U'ё', true, U'Ё' },
        // Signs, punctuation, arrows, emoji, caseless scripts, beyond Unicode.
        { U'×', false, U'×' }, { U'µ', false, U'µ' }, { U'—', false, U'—' }, { U'→', false, U'→' },
        { U'•', false, U'•' }, { U'中', false, U'中' }, { U'\U0001F39A', false, U'\U0001F39A' },
        { 0xd800, false, 0xd800 }, { 0x10ffff, false, 0x10ffff }, { 0xffffffff, false, 0xffffffff },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(isLetter(c.c), c.letter) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(upperCase(c.c), c.upper) << std::hex << static_cast<unsigned>(c.c);
    }
    EXPECT_TRUE(isWhitespace(0xa0));
    EXPECT_TRUE(isWhitespace(0x2009));
    EXPECT_FALSE(isWhitespace(0x200b));   // zero-width space is no space
}

// Every code point: upper-casing is stable, only letters change, and they stay letters. Where
// we call something a letter, the C.UTF-8 locale agrees on the class and the upper case.
TEST(CharClass, EveryCodePointAgreesWithTheUtf8Locale)
{
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    int letters = 0;
    for (char32_t c = 0; c <= 0x10ffff; ++c)
    {
        const char32_t upper = upperCase(c);
        ASSERT_EQ(upperCase(upper), upper) << std::hex << static_cast<unsigned>(c);
        if (upper != c)
        {
            ASSERT_TRUE(isLetter(c)) << std::hex << static_cast<unsigned>(c);
            ASSERT_TRUE(isLetter(upper)) << std::hex << static_cast<unsigned>(c);
        }
        if (!isLetter(c))
            continue;
        ++letters;
        if (utf8 == static_cast<locale_t>(nullptr))
            continue;
        const auto wide = static_cast<wint_t>(c);
        ASSERT_NE(iswalpha_l(wide, utf8), 0) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(static_cast<char32_t>(towupper_l(wide, utf8)), upper) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_GT(letters, 600);
    if (utf8 != static_cast<locale_t>(nullptr))
        freelocale(utf8);
    else
        GTEST_SKIP() << "no C.UTF-8 locale on this machine: classes checked for consistency only";
}
