/*
 * Checks the UTF-8 cutting helpers and the name hand-off used for channel names. utf8PrefixBytes
 * cuts at a byte limit without splitting a multi-byte sequence. utf8FirstCharacters cuts at a
 * count of characters. NameHandOff lets one thread store names while another copies them, and
 * every copy must be one whole stored name.
 */
#include "reader/ChannelName.h"
#include "tests/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace nemro::reader;

TEST(ChannelName, ByteCutNeverSplitsAUtf8Character)
{
    struct Case
    {
        std::string text;
        std::size_t maxBytes;
        std::size_t expected;
    };
    const std::string twoByte = "\xC3\xA4";           // ä
    const std::string threeByte = "\xE2\x82\xAC";     // €
    const std::string fourByte = "\xF0\x9F\x8E\xB8";  // guitar
    // The cut must back off to the start of a character that would cross the limit. For example,
    // 62 'a' plus the two-byte ä is 64 bytes, and a cut at 63 would land inside ä, so 62 bytes
    // remain. 59 'a' plus the four-byte character is exactly 63 bytes, so the trailing "b" is the
    // only thing dropped.
    const Case cases[] = {
        { "Bass", 63, 4 },
        { std::string(63, 'a'), 63, 63 },
        { std::string(64, 'a'), 63, 63 },
        { std::string(62, 'a') + twoByte, 63, 62 },
        { std::string(61, 'a') + twoByte, 63, 63 },
        { std::string(61, 'a') + threeByte, 63, 61 },
        { std::string(60, 'a') + fourByte, 63, 60 },
        { std::string(59, 'a') + fourByte + "b", 63, 63 },
        { "", 63, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8PrefixBytes(c.text.data(), c.text.size(), c.maxBytes), c.expected);
    }
}

TEST(ChannelName, CharacterCutCountsCharactersNotBytes)
{
    std::string umlauts;
    for (int i = 0; i < 70; ++i)
        umlauts += "\xC3\xA4";
    // 70 two-byte characters take 140 bytes, and keeping 63 characters leaves 126 bytes, far above
    // 63.
    EXPECT_EQ(utf8FirstCharacters(umlauts, 63).size(), 126u);
    EXPECT_EQ(utf8FirstCharacters("Lead Vox", 63), "Lead Vox");
    EXPECT_EQ(utf8FirstCharacters(std::string(70, 'x'), 63), std::string(63, 'x'));
}

TEST(ChannelName, HandOffCopyIsNeverAMixOfTwoNames)
{
    NameHandOff handOff("Channel 1");
    char out[kNameCapacity];
    // copy returns the byte length, and the buffer is NUL-terminated, which EXPECT_STREQ relies
    // on.
    ASSERT_EQ(handOff.copy(out), 9);
    EXPECT_STREQ(out, "Channel 1");

    const std::string a(63, 'a');
    const std::string b = "bbbbbbbbbb";
    std::atomic<bool> stop { false };
    // The renamer alternates a 63-byte name with a 10-byte one. A torn copy would therefore show
    // up as a mix, such as the b's followed by leftover a's.
    std::thread renamer([&] {
        for (int i = 0; !stop.load(); ++i)
            handOff.store(i % 2 == 0 ? a : b);
    });
    int copies = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nemro::test::waitLimitMs(5000));
    // At least 200000 attempts are made. The loop keeps going past that until 1000 copies have
    // succeeded or the deadline passes.
    for (int i = 0; i < 200000 || (copies < 1000 && std::chrono::steady_clock::now() < deadline); ++i)
    {
        const int n = handOff.copy(out);
        // A negative result carries no name, so it is skipped and not counted as a copy.
        if (n < 0)
            continue;
        ++copies;
        const std::string got(out, static_cast<std::size_t>(n));
        ASSERT_TRUE(got == a || got == b || got == "Channel 1") << got;
        // The terminator must sit right after the returned bytes, not after leftovers of a longer
        // earlier name.
        ASSERT_EQ(std::strlen(out), static_cast<std::size_t>(n));
    }
    stop = true;
    renamer.join();
    EXPECT_GT(copies, 0);
}
