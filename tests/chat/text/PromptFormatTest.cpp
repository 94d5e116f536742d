// The number forms every prompt text uses.

#include "chat/text/PromptFormat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace nemro::prompt;

TEST(PromptFormat, FixedGeneralRoundedAndTruncatedForms)
{
    EXPECT_EQ(fixed(-0.04, 1), "-0.0");        // a small negative value keeps its sign
    EXPECT_EQ(fixed(12.345f, 2), "12.35");     // the float widened: 12.3450002...
    EXPECT_EQ(fixed(-14.25, 1), "-14.2");      // printf's binary rounding
    EXPECT_EQ(fixed(1e20, 1), "100000000000000000000.0");
    EXPECT_EQ(general(2500.0f), "2500");
    EXPECT_EQ(general(187.5f), "187.5");
    EXPECT_EQ(general(37.5f), "37.5");
    EXPECT_EQ(general(1234567.0), "1.23457e+06");
    EXPECT_EQ(general(0.0001), "0.0001");
    EXPECT_EQ(rounded(12.5), "12");            // ties to even
    EXPECT_EQ(rounded(13.5), "14");
    EXPECT_EQ(rounded(-2.5), "-2");
    EXPECT_EQ(truncated(127.9f), "127");
    EXPECT_EQ(truncated(-0.5), "0");           // never "-0"
    EXPECT_EQ(truncated(-3.7), "-3");
    EXPECT_EQ(truncated(1e300), fixed(1e300, 0));
    EXPECT_EQ(truncated(std::nan("")), "nan");
}

TEST(PromptFormat, BandSharePercentSwitchesToWholeNumbersAtTen)
{
    struct Case
    {
        float share;
        const char* text;
    };
    const Case cases[] = {
        { 0.0949f, "9.5" }, { 0.095f, "9.5" },  { 0.105f, "10" }, { 0.125f, "12" }, { 0.25f, "25" },
        { 0.0f, "0.0" },    { 0.0999f, "10.0" }, // 9.99 is below ten: one decimal
    };
    for (const auto& c : cases)
        EXPECT_EQ(sharePercent(c.share), c.text) << c.share;

    // Shares whose single-precision percent is exactly x.5 round to the even neighbour (no float
    // share gives exactly 13.5).
    const auto shareFor = [](float percent) {
        float below = percent / 100.0f;
        float above = below;
        for (int step = 0; step < 16; ++step)
        {
            if (below * 100.0f == percent)
                return below;
            if (above * 100.0f == percent)
                return above;
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 1.0f);
        }
        return std::nanf("");
    };
    EXPECT_EQ(sharePercent(shareFor(12.5f)), "12");
    EXPECT_EQ(sharePercent(shareFor(11.5f)), "12");
    EXPECT_EQ(sharePercent(shareFor(14.5f)), "14");
}
} // namespace
