// The service's log and output as the system sees them: the file on disk and what the program
// writes. Every text reaches them through one filter, checked here against ICU's character
// data; the upstream's address is shown without its query; and a log that a failed write
// closed is written again once writing can succeed.

#include "chat/text/Markup.h"
#include "service/Forwarding.h"
#include "service/LogFile.h"
#include "tests/service/HiddenCharacters.h"
#include "tests/service/RawCaller.h"
#include "tests/service/ServiceChild.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace nemro::service;
using namespace nemro::service::test;

namespace
{
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string logOf(const RunningProgram& service)
{
    return service.home.path + "/.local/state/NEMRO/service.log";
}

std::string get(int port, const std::string& path)
{
    return roundTrip(port, "GET " + path + " HTTP/1.1\r\nHost: " + ownHost(port) + "\r\nConnection: close\r\n\r\n");
}
} // namespace

TEST(ServiceLog, ShowsEveryCharacterButThoseATerminalActsOnOrHides)
{
    std::vector<unsigned> wrong;
    for (char32_t c = 0; c <= 0x10ffff; ++c)
    {
        if (c >= 0xd800 && c <= 0xdfff)
            continue;   // no character of its own in UTF-8
        const std::string text = nemro::chat::toUtf8(nemro::chat::Text(1, c));
        const std::string shown = shownText(text, 4);
        if (shown != (hiddenInLog(c) ? "?" : text))
            wrong.push_back(static_cast<unsigned>(c));
    }
    std::ostringstream listed;
    for (std::size_t i = 0; i < wrong.size() && i < 20; ++i)
        listed << " U+" << std::hex << wrong[i];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " shown wrongly:" << listed.str();

    // Bytes that are not UTF-8, and a cut that counts characters.
    EXPECT_EQ(shownText("a\xff\xc0\xaf" "b", 10), "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b");
    EXPECT_EQ(shownText("\xd8\x9c\xd8\x9c\xd8\x9c", 2), "??...");
}

TEST(ServiceLog, NeverShowsTheUpstreamsQueryOrACharacterATerminalActsOn)
{
    // What the settings refuse to start with (a user part, a fragment) is left out all the same.
    const std::pair<const char*, const char*> addresses[] = {
        { "https://user:sk-pw@api.example.com:8443/v1/chat?key=sk-q#sk-f", "https://api.example.com:8443/v1/chat" },
        { "http://[::1]:9/v1/a@b?x=1", "http://[::1]:9/v1/a@b" },
        { "https://api.example.com?key=sk-q", "https://api.example.com" },
        { "https://u@api.example.com", "https://api.example.com" },
    };
    for (const auto& [address, shown] : addresses)
        EXPECT_EQ(shownAddress(address), shown) << address;

    const std::string upstream = "https://api.example.com/v1/chat/completions";
    const std::string secret = "sk-in-the-query";
    RunningProgram service({ "--upstream", upstream + "?key=" + secret });
    ASSERT_TRUE(service.started) << service.child.output;
    EXPECT_NE(service.child.output.find("(upstream: " + upstream + ")"), std::string::npos) << service.child.output;
    {
        Child check({ kProgram, "--upstream", upstream + "?key=" + secret + "&b=1", "--check" }, { { "HOME", service.home.path } });
        EXPECT_EQ(check.finish(10), 0) << check.output;
        EXPECT_NE(check.output.find("upstream: " + upstream + "\n"), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find(secret), std::string::npos) << check.output;
    }

    // Format characters raw and percent-encoded: the Arabic letter mark, a byte order mark, a
    // soft hyphen, a tag, an isolate.
    for (const std::string path : { "/\xd8\x9cmark", "/%EF%BB%BFbom", "/soft\xc2\xadhyphen", "/%F3%A0%81%81tag", "/%E2%81%A6isolate" })
        EXPECT_EQ(statusOf(get(service.port, path)), 404) << path;

    // A request's line is written before its reply is sent.
    const std::string log = fileText(logOf(service));
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_NE(log.find("(upstream: " + upstream + ")"), std::string::npos) << log;
    for (const char* shown : { "GET /?mark 404", "GET /?bom 404", "GET /soft?hyphen 404", "GET /?tag 404", "GET /?isolate 404" })
        EXPECT_NE(log.find(shown), std::string::npos) << shown << "\n" << log;
    const nemro::chat::Text decoded = nemro::chat::toUtf32(log);
    EXPECT_EQ(nemro::chat::toUtf8(decoded), log) << "not UTF-8";
    for (const char32_t c : decoded)
        EXPECT_TRUE(c == U'\n' || !hiddenInLog(c)) << "U+" << std::hex << static_cast<unsigned>(c);
}

TEST(ServiceLog, IsWrittenAgainOnceAFailedWriteCanSucceed)
{
    RunningProgram service;
    ASSERT_TRUE(service.started) << service.child.output;
    const std::string path = logOf(service);
    const std::string before = fileText(path);
    ASSERT_NE(before.find("listening on"), std::string::npos) << before;

    // Room for a few bytes more: the next line fails part-way, as on a disk that fills.
    rlimit unlimited {};
    ASSERT_EQ(::prlimit(service.child.pid, RLIMIT_FSIZE, nullptr, &unlimited), 0);
    rlimit low = unlimited;
    low.rlim_cur = before.size() + 10;
    ASSERT_EQ(::prlimit(service.child.pid, RLIMIT_FSIZE, &low, nullptr), 0);
    EXPECT_EQ(statusOf(get(service.port, "/lost")), 404);
    EXPECT_EQ(fileText(path), before) << "a part of a line was left";

    // The disk has room again: the next line is written, and the service never stopped.
    ASSERT_EQ(::prlimit(service.child.pid, RLIMIT_FSIZE, &unlimited, nullptr), 0);
    EXPECT_EQ(statusOf(get(service.port, "/again")), 404);
    const std::string after = fileText(path);
    EXPECT_EQ(after.rfind(before, 0), 0u) << after;
    EXPECT_NE(after.find(" GET /again 404 "), std::string::npos) << after;
    EXPECT_EQ(after.find("/lost"), std::string::npos) << after;
    EXPECT_EQ(after.back(), '\n');
    EXPECT_TRUE(answersThePlugin(service.port));
}
