// The service's times as its settings give them to its server: the product's figures, each
// time the tests' scale lengthens `--time-scale` times and each it leaves as it is, and the
// values that flag takes.

#include "service/AdviceService.h"
#include "service/ServiceConfig.h"
#include "tests/service/ServiceChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace nemro::service;

namespace
{
// A time in milliseconds, fractions kept.
template <typename Duration>
double ms(Duration time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}
} // namespace

TEST(ServiceSettings, TheTimeScaleLengthensTheHeadsBodysAndReplysTimesTheTurnAndTheLingerAlone)
{
    // The product's times (service/CONTRACT.md, "Limits"), written out, in milliseconds.
    constexpr double kHead = 10000, kBody = 60000, kWrite = 60000, kTurn = 5000, kLinger = 2000;
    constexpr double kSlowBody = 1000;   // a small body's caller that kept the service waiting this long may go
    Config settings;
    settings.stopSeconds = 3;
    settings.maxBodyBytes = 2u << 20;
    const HttpLimits product = AdviceService::serverLimits(settings);
    for (const double factor : { 1.0, 2.5, 4.0, 40.0, 1000.0 })
    {
        SCOPED_TRACE(factor);
        settings.timeScale = factor;
        const HttpLimits limits = AdviceService::serverLimits(settings);
        EXPECT_EQ(ms(limits.headTime), kHead * factor);
        EXPECT_EQ(ms(limits.bodyTime), kBody * factor);
        EXPECT_EQ(ms(limits.writeTime), kWrite * factor);
        EXPECT_EQ(ms(limits.book.queueTime), kTurn * factor);
        EXPECT_EQ(ms(limits.lingerTime), kLinger * factor);
        // A stop ends within the settings' time, however long the rest; a caller that keeps a
        // small body waiting is judged by the product's second.
        EXPECT_EQ(ms(limits.stopTime), 3000);
        EXPECT_EQ(ms(limits.book.slowBodyTime), kSlowBody);
        // And no figure that is not a time changes with it.
        EXPECT_EQ(limits.maxBodyBytes, std::size_t { 2u << 20 });
        EXPECT_EQ(limits.maxHeadBytes, product.maxHeadBytes);
        EXPECT_EQ(limits.maxHeadFields, product.maxHeadFields);
        EXPECT_EQ(limits.workers, product.workers);
        EXPECT_EQ(limits.quickWorkers, product.quickWorkers);
        EXPECT_EQ(limits.book.maxConnections, product.book.maxConnections);
        EXPECT_EQ(limits.book.maxBodyBytesHeld, product.book.maxBodyBytesHeld);
        EXPECT_EQ(limits.book.smallBodyBytes, product.book.smallBodyBytes);
        EXPECT_EQ(limits.book.smallBodyRoom, product.book.smallBodyRoom);
        EXPECT_EQ(limits.book.maxReplyBytesHeld, product.book.maxReplyBytesHeld);
    }
}

TEST(ServiceSettings, TheTimeScaleFlagTakesANumberFrom1To1000AndNothingElse)
{
    const nemro::service::test::ScratchHome home;
    const Environment env { { "HOME", home.path } };
    struct Case
    {
        std::vector<std::string> args;
        double scale;   // 0: refused
    };
    const Case cases[] = {
        { { "--time-scale", "1" }, 1 },
        { { "--time-scale", "1000" }, 1000 },
        { { "--time-scale", "2.5" }, 2.5 },
        { { "--time-scale", "40" }, 40 },
        { { "--time-scale", "999.75" }, 999.75 },
        { { "--time-scale", "1.0" }, 1 },
        { { "--time-scale", "0" }, 0 },
        { { "--time-scale", "0.999" }, 0 },
        { { "--time-scale", "1000.001" }, 0 },
        { { "--time-scale", "1001" }, 0 },
        { { "--time-scale", "-4" }, 0 },
        { { "--time-scale", "+4" }, 0 },
        { { "--time-scale", "nan" }, 0 },
        { { "--time-scale", "NaN" }, 0 },
        { { "--time-scale", "inf" }, 0 },
        { { "--time-scale", "infinity" }, 0 },
        { { "--time-scale", "1e2" }, 0 },
        { { "--time-scale", "0x10" }, 0 },
        { { "--time-scale", "4x" }, 0 },
        { { "--time-scale", "4 " }, 0 },
        { { "--time-scale", " 4" }, 0 },
        { { "--time-scale", "4,5" }, 0 },
        { { "--time-scale", "1.2.3" }, 0 },
        { { "--time-scale", "" }, 0 },
        { { "--time-scale" }, 0 },
        { { "--time-scale", "--check" }, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.size() > 1 ? "\"" + c.args[1] + "\"" : std::string("no value"));
        const ConfigResult result = loadConfig(c.args, env);
        if (c.scale > 0)
        {
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.config.timeScale, c.scale);
        }
        else
        {
            EXPECT_EQ(result.error, "--time-scale needs a number from 1 to 1000");
        }
    }
    // Without the flag the product's times are the service's own.
    const ConfigResult plain = loadConfig({}, env);
    EXPECT_EQ(plain.error, "");
    EXPECT_EQ(plain.config.timeScale, 1);
}
