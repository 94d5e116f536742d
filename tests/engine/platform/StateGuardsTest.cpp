// The checks a saved state passes before any parser sees it: the shared look at JUCE's binary
// XML wrapper, and the two checks the patched LV2 and VST3 wrappers apply to what a host
// hands back.

#include "engine/platform/HostStateGuards.h"
#include "engine/platform/SavedStateText.h"
#include "RepeatedText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace nemro::platform;
using nemro::test::repeated;

namespace
{
/** A block as JUCE's copyXmlToBinary lays it out: magic, length, text, zero byte. */
std::string wrapped(const std::string& text, std::int64_t declared = -2)
{
    const auto length = static_cast<std::uint32_t>(declared == -2 ? static_cast<std::int64_t>(text.size()) : declared);
    std::string block = "VC2!";
    for (int i = 0; i < 4; ++i)
        block += static_cast<char>((length >> (8 * i)) & 0xFFu);
    return block + text + std::string(1, '\0');
}

std::optional<std::string_view> check(const std::string& block)
{
    return savedStateText(block.data(), static_cast<int>(block.size()));
}
} // namespace

TEST(SavedStateText, RefusesWhatNeitherPlugInWritesBeforeAnyParserSeesIt)
{
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NEMROReaderState slot=\"3\" name=\"Kick\"/>";
    ASSERT_EQ(check(wrapped(good)), std::string_view(good));

    std::string manyAttributes = "<NEMROState";
    for (int i = 0; i < kMaxStateAttributes + 1; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"1\"";
    manyAttributes += "/>";

    struct Case
    {
        const char* what;
        std::string block;
        bool accepted;
    };
    const Case cases[] = {
        { "nesting at the limit", wrapped(repeated("<a>", kMaxStateAngleBrackets / 2) + repeated("</a>", kMaxStateAngleBrackets / 2)), true },
        { "nesting beyond it", wrapped(repeated("<a>", 40000)), false },
        { "attributes beyond the limit", wrapped(manyAttributes), false },
        { "element cut short", wrapped("<NEMROState genre=\"Techno\""), false },
        { "blanks after the element", wrapped("<NEMROState/> \n\t"), true },
        { "another magic word", "XC2!" + wrapped("<a/>").substr(4), false },
        { "declared length 0", wrapped("<a/>", 0), false },
        { "declared length -1", wrapped("<a/>", 0xFFFFFFFF), false },
        { "declared length beyond the block", wrapped("<a/>", 0x7FFFFFFF), true },
        { "declared length cutting the element", wrapped("<NEMROState/>", 5), false },
        { "8 bytes", wrapped("").substr(0, 8), false },
        { "character cut at the end", wrapped("<a b=\"\xC3\"/>"), false },
        { "continuation without a lead", wrapped("<a b=\"\x80\"/>"), false },
        { "above U+10FFFF", wrapped("<a b=\"\xF4\x90\x80\x80\"/>"), false },
        { "five-byte lead", wrapped("<a b=\"\xF8\x88\x80\x80\x80\"/>"), false },
        { "a surrogate", wrapped("<a b=\"\xED\xA0\x80\"/>"), false },
        // JUCE's reader decodes the longer forms of '<', '>' and '"', which the counts here and
        // the nesting look do not see as markup; JUCE writes every character beyond ASCII as a
        // reference.
        { "100,000 levels in two-byte '<' and '>'",
          wrapped("<NEMROState>" + nemro::test::nestedInTwoByteAngles(100000) + "</NEMROState>"), false },
        { "a two-byte quote that ends a chat history early",
          wrapped("<NEMROState chatHistory=\"MSG|U|\xC0\xA2>" + nemro::test::nestedInTwoByteAngles(1000) + "\"/>"), false },
        { "JUCE's references for characters beyond ASCII", wrapped("<NEMROState chatHistory=\"&#1103;&#128075;\"/>"), true },
        // Few '<', but JUCE's parser would expand the entity by recursion without end.
        { "a document type", wrapped("<!DOCTYPE a [<!ENTITY e \"&xe;\">]><NEMROState g=\"&e;\"/>"), false },
        { "a broken tag", wrapped("<NEMROState g=\"1\" \"/>"), false },
        // JUCE's reader takes an unknown entity name up to the next ';', and loops for good on an
        // instruction followed by text inside an element.
        { "JUCE's own references", wrapped("<NEMROState g=\"&amp;&lt;&gt;&quot;&#12354;&#9;\"/>"), true },
        { "an unknown entity", wrapped("<NEMROState g=\"&y\" h=';\"/>'/>"), false },
        { "an instruction inside the element", wrapped("<NEMROState><?x?>text</NEMROState>"), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.block).has_value(), c.accepted) << c.what;

    EXPECT_FALSE(savedStateText(nullptr, 100));
    const std::string block = wrapped(good);
    EXPECT_FALSE(savedStateText(block.data(), -5));
}

TEST(SavedStateText, TextEndsAtItsLengthTheBlocksEndOrAZeroByte)
{
    const std::string block = wrapped("<a/>") + "<b/>";   // bytes behind the zero are not the text
    EXPECT_EQ(check(block), std::string_view("<a/>"));
    const std::string embedded = wrapped(std::string("<a/>\0<b/>", 9));
    EXPECT_EQ(check(embedded), std::string_view("<a/>"));
}

TEST(HostStateGuards, Base64StateMustHoldTheBytesItsPrefixAnnounces)
{
    using nemro::hoststate::base64StateFits;
    struct Case
    {
        const char* text;
        bool fits;
    };
    const Case cases[] = {
        { "0.", true },
        { "3.AAAA", true },               // 4 characters carry 3 bytes
        { "4.AAAA", false },
        { "4.AAAAAA", true },
        { "-1.AAAA", false },             // the prefix that crashed the host
        { "4294967295.", false },
        { "2147483648.AAAA", false },     // beyond int
        { "2147483647.AAAA", false },     // within int, but nothing to fill it
        { "99999999999.AAAA", false },    // more digits than any int
        { " 3.AAAA", false },
        { "+3.AAAA", false },
        { ".AAAA", false },
        { "3AAAA", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64StateFits(c.text), c.fits) << c.text;
    EXPECT_FALSE(base64StateFits(nullptr));
}

TEST(HostStateGuards, PrivateTrailerMustFitInsideTheState)
{
    using nemro::hoststate::privateTrailerFits;
    constexpr std::uint64_t id = 15;   // "JUCEPrivateData"
    EXPECT_TRUE(privateTrailerFits(100, 100 - id - 16, id));    // no state of the plug-in's own
    EXPECT_TRUE(privateTrailerFits(100, 10, id));
    EXPECT_FALSE(privateTrailerFits(100, 100 - id - 15, id));
    EXPECT_FALSE(privateTrailerFits(id + 8, 0, id));            // no room for the leading zero word
    EXPECT_FALSE(privateTrailerFits(100, 0x7FFFFFFFFFFFFFFFull, id));
    EXPECT_FALSE(privateTrailerFits(100, 0xFFFFFFFFFFFFFFF0ull, id));
}
