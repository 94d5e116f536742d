// The service's log and output as the system sees them: the file on disk and what the program
// writes, from its first line on. Every text reaches them through one filter, checked here
// against ICU's character data; the upstream's address is shown without its query; and a log
// that a failed write closed is written again once writing can succeed.

#include "chat/text/Markup.h"
#include "service/Forwarding.h"
#include "service/LogFile.h"
#include "tests/service/HiddenCharacters.h"
#include "tests/service/RawCaller.h"
#include "tests/service/ServiceChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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

// Every character of `text` is one a terminal shows, and the text is UTF-8.
void expectShowable(const std::string& text)
{
    const nemro::chat::Text decoded = nemro::chat::toUtf32(text);
    EXPECT_EQ(nemro::chat::toUtf8(decoded), text) << "not UTF-8";
    for (const char32_t c : decoded)
        EXPECT_TRUE(c == U'\n' || !hiddenInLog(c)) << "U+" << std::hex << static_cast<unsigned>(c) << " in:\n" << text;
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
    expectShowable(log);
}

TEST(ServiceLog, TheProgramsOutputShowsTextFromOutsideAsTheLogDoesFromItsFirstLine)
{
    // A sequence that clears the screen, one that sets the terminal's title (OSC ... BEL) and
    // the mark that turns what follows right to left.
    const std::string hostile = "\x1b[2J\x1b]0;title\x07\xe2\x80\xae";
    const std::string shown = "?[2J?]0;title??";
    ScratchHome home;
    const std::string settings = home.path + "/settings" + hostile + ".conf";
    const std::string settingsShown = home.path + "/settings" + shown + ".conf";
    // A folder others may write: a log there is refused with a warning that names it.
    const std::string open = home.path + "/open" + hostile;
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    const std::string openRefused = "the log is not written: other users may write in the folder " + home.path + "/open" + shown;
    struct Case
    {
        const char* what;
        std::string settingsText;   // the settings file's lines
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exit;                   // -1: it starts, and is stopped
        std::string phrase;
    };
    const Case cases[] = {
        { "a setting's name in the file", "bad" + hostile + "name = 1\n", { "--config", settings, "--check" }, {}, 2,
          settingsShown + ":1: unknown setting \"bad" + shown + "name\"" },
        { "a setting's value in the file", "listen = 127.0.0.1" + hostile + "\n", { "--config", settings }, {}, 2,
          "nemro-service: listen is \"127.0.0.1" + shown + "\", not an IP address" },
        { "an option's name", "", { "--bad" + hostile }, {}, 2, "unknown option --bad" + shown + " (see --help)" },
        { "an option's value", "", { "--listen", "127.0.0.1" + hostile, "--check" }, {}, 2,
          "listen is \"127.0.0.1" + shown + "\", not an IP address" },
        { "a settings file that is not there", "", { "--config", home.path + "/missing" + hostile, "--port", "0" }, {}, 2,
          "cannot read the settings file " + home.path + "/missing" + shown + ": " },
        { "--check", "port = 0\n", { "--config", settings, "--check" }, {}, 0, "\nsettings file: " + settingsShown + "\n" },
        { "--check of a file named in the environment", "port = 0\n", { "--check" }, { { "NEMRO_SERVICE_CONFIG", settings } },
          0, "\nsettings file: " + settingsShown + "\n" },
        { "a warning for a value in the file", "log_file = " + open + "/service.log\n", { "--config", settings, "--port", "0" },
          {}, -1, "nemro-service: warning: " + openRefused + " (mode 0777)\n" },
        { "a warning for an option's value", "", { "--port", "0", "--log-file", open + "/service.log" }, {}, -1,
          "nemro-service: warning: " + openRefused + " (mode 0777)\n" },
        { "the start's failure", "",
          { "--port", "0", "--tolerances-file", home.path + "/missing" + hostile, "--tolerances-version", "1" }, {}, 3,
          "nemro-service: cannot read the tolerance file " + home.path + "/missing" + shown + "\n" },
        { "--write-settings", "", { "--write-settings" }, { { "XDG_CONFIG_HOME", home.path + "/config" + hostile } }, 0,
          "settings written: " + home.path + "/config" + shown + "/NEMRO/service.conf\n" },
        // The help names the settings file, the records and the log where the environment puts them.
        { "--help", "", { "--help" },
          { { "XDG_CONFIG_HOME", home.path + "/config" + hostile }, { "XDG_STATE_HOME", home.path + "/state" + hostile } }, 0,
          "\nSettings file: " + home.path + "/config" + shown + "/NEMRO/service.conf\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(settings);
        if (!c.settingsText.empty())
        {
            std::ofstream(settings) << c.settingsText;
            ::chmod(settings.c_str(), 0600);
        }
        std::map<std::string, std::string> env = c.env;
        env["HOME"] = home.path;
        env["NEMRO_SERVICE_UPSTREAM"] = "";
        std::vector<std::string> args { kProgram };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(args, env);
        if (c.exit < 0)
        {
            ASSERT_TRUE(child.readUntil("listening on", 10)) << child.output;
            ::kill(child.pid, SIGTERM);
        }
        EXPECT_EQ(child.finish(10), std::max(c.exit, 0)) << child.output;
        // The rest of each line is there to read, with '?' for every character held back.
        EXPECT_NE(("\n" + child.output).find(c.phrase), std::string::npos) << child.output;
        expectShowable(child.output);
    }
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
