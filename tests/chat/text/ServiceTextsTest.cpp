// The advice service's status reply, update offers and bug reports as plain text: what is
// read, offered, opened, saved and sent.

#include "chat/text/BugReport.h"
#include "chat/text/ServiceStatus.h"
#include "chat/text/UpdateOffer.h"
#include "tests/chat/text/ErrorTableCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nemro::chat;

TEST(ServiceStatus, ReadsTheSixFieldsAndTakesWrongTypesAsNothing)
{
    ServiceStatus s;
    // Any JSON object is accepted, and each call rewrites s in full rather than merging into it.
    ASSERT_TRUE(parseServiceStatus(R"({"update":{"version":"0.9.0","url":"https://nemro.app/u","notes":"Faster.",
        "mac":"https://nemro.app/N.pkg","sha256":"ab"},"update_notice":{"message":"Maintenance","url":"https://nemro.app/n"},
        "tolerances":{"version":"2026.03","url":"http://127.0.0.1:1/files/t.dat","sha256":"cd","bytes":5000}})",
                                   s));
    EXPECT_EQ(s.update.version, "0.9.0");
    EXPECT_EQ(s.update.mac, "https://nemro.app/N.pkg");
    EXPECT_EQ(s.update.sha256, "ab");
    EXPECT_EQ(s.notice.message, "Maintenance");
    EXPECT_EQ(s.tolerances.bytes, 5000);

    // Wrong types and negative sizes read as nothing; the fields of an earlier reply go.
    ASSERT_TRUE(parseServiceStatus(R"({"update":{"version":9},"update_notice":"x","tolerances":{"bytes":-4,"url":[]}})", s));
    EXPECT_EQ(s.update.version, "");
    EXPECT_EQ(s.notice.message, "");
    EXPECT_EQ(s.tolerances.bytes, 0);
    EXPECT_EQ(s.tolerances.url, "");
    // bytes must be a whole JSON integer; 1.5e3 reads as 0 although its value is whole.
    ASSERT_TRUE(parseServiceStatus(R"({"tolerances":{"bytes":1.5e3}})", s));
    EXPECT_EQ(s.tolerances.bytes, 0);

    // Empty, unparsable, non-object and over-deep replies return false.
    const std::string notObjects[] = {
        "", "<html>502 Bad Gateway</html>", "[1,2]", "\"text\"", "{\"update\":",
        // Nested deeper than a received document may.
        test::deeplyNested(R"({"update":{"version":"0.9.0"},"x":)", "}"),
        test::deeplyNested(R"({"update_notice":{"message":"Hi"},"x":)", "}", true),
    };
    for (const std::string& notAnObject : notObjects)
        EXPECT_FALSE(parseServiceStatus(notAnObject, s)) << notAnObject.substr(0, 80);
}

TEST(ServiceStatus, NoticeTextReadLimitAndWhenToDownload)
{
    // The message comes first, then a blank line and the link line. The link appears only if it
    // passes the openable-address check, and an empty message gives empty text whatever the link
    // holds.
    EXPECT_EQ(serviceNoticeText({ "Maintenance tonight.", "https://nemro.app/status" }),
              "Maintenance tonight.\n\nUpdate here: https://nemro.app/status");
    EXPECT_EQ(serviceNoticeText({ "Maintenance tonight.", "" }), "Maintenance tonight.");
    // An address we would not open is not shown as a link either.
    EXPECT_EQ(serviceNoticeText({ "Hi", "https://x.com/$(reboot)" }), "Hi");
    EXPECT_EQ(serviceNoticeText({ "", "https://nemro.app" }), "");

    // The limit is twice the announced size, 1000 giving 2000. Zero or a negative size gives 4
    // MiB, and a huge size is capped at 64 MiB.
    EXPECT_EQ(toleranceReadLimit(1000), 2000u);
    EXPECT_EQ(toleranceReadLimit(0), 4u << 20);
    EXPECT_EQ(toleranceReadLimit(-1), 4u << 20);
    EXPECT_EQ(toleranceReadLimit(std::int64_t { 1 } << 40), 64u << 20);

    // A download is wanted only when all of these hold. The reply was received and no download is
    // running. The version is non-empty and differs from the installed one. The address is
    // non-empty and the digest is 64 characters long. The version is at most 64 characters, with
    // no markup, entity reference or control character.
    const std::string digest(64, 'a');
    const ServiceStatus::Tolerances offer { "2026.03", "http://127.0.0.1:1/files/t.dat", digest, 10 };
    struct Case
    {
        const char* name;
        ServiceStatus::Tolerances offer;
        const char* installed;
        bool running, received, wanted;
    };
    const Case cases[] = {
        { "new version", offer, "2026.01", false, true, true },
        { "first install", offer, "", false, true, true },
        { "installed already", offer, "2026.03", false, true, false },
        { "one at a time", offer, "", true, true, false },
        { "reply not received", offer, "", false, false, false },
        { "no version", { "", offer.url, digest, 10 }, "", false, true, false },
        { "no address", { "2026.03", "", digest, 10 }, "", false, true, false },
        { "short digest", { "2026.03", offer.url, std::string(63, 'a'), 10 }, "", false, true, false },
        { "a version of 64 characters", { std::string(64, '9'), offer.url, digest, 10 }, "", false, true, true },
        { "a version of 65 characters", { std::string(65, '9'), offer.url, digest, 10 }, "", false, true, false },
        { "a version that is markup", { "<a>2026</a>", offer.url, digest, 10 }, "", false, true, false },
        { "a version with a reference", { "2026&amp;", offer.url, digest, 10 }, "", false, true, false },
        { "a version with a control character", { "2026\x1b", offer.url, digest, 10 }, "", false, true, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(wantsToleranceDownload(c.offer, c.installed, c.running, c.received), c.wanted) << c.name;
}

TEST(UpdateOffer, OnlyALaterVersionIsOffered)
{
    struct Case
    {
        const char* offered;
        bool newer;
    };
    const Case cases[] = {
        { "0.8.6", true },  { "0.9", true },      { "1.0.0", true },   { "v0.8.10", true }, { "0.8.5", false },
        { "0.8.5.0", false }, { "0.8.4", false }, { "0.7.99", false }, { "0.08.5", false }, { "", false },
        { "0.9-beta", false }, { "1..2", false }, { "0.8.5 ", false }, { "9999999.0", false }, { "1.2.3.4.5", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerVersion(c.offered, "0.8.5"), c.newer) << c.offered;

    // An offer needs both a later version and an address that passes the openable-address check.
    ServiceStatus::Update update { "0.9.0", "https://nemro.app/update", "", "", "" };
    EXPECT_TRUE(offersUpdate(update, "0.8.5"));
    update.url = "javascript:alert(1)";
    EXPECT_FALSE(offersUpdate(update, "0.8.5"));
}

TEST(UpdateOffer, OnlyHttpsAddressesOfAStrictCharacterSetAreOpened)
{
    // Only https is accepted. Percent escapes need two hex digits, and the port must be present
    // and within range. Userinfo, blanks, line breaks, shell and quote characters, angle brackets,
    // a host starting with a hyphen and overlong addresses are refused.
    for (const char* good : { "https://nemro.app", "https://nemro.app/", "https://dl.nemro.app:8443/u/0.9.0?os=mac#notes",
                              "https://nemro.app/a%20b/N_1-2.~x+y=z" })
        EXPECT_TRUE(isOpenableWebAddress(good)) << good;
    for (const char* bad : { "http://nemro.app", "file:///etc/passwd", "https://", "https://user@nemro.app/",
                             "https://nemro.app/a b", "https://nemro.app/$(touch /tmp/x)", "https://nemro.app/;reboot",
                             "https://nemro.app/`id`", "https://nemro.app/x|y", "https://nemro.app/x&y",
                             "https://nemro.app/'x'", "https://nemro.app/\"x\"", "https://nemro.app/%zz",
                             "https://nemro.app/\nx", "https://-x.app", "https://nemro.app:99999/",
                             "https://nemro.app:/", "--help", "https://nemro.app/<x>" })
        EXPECT_FALSE(isOpenableWebAddress(bad)) << bad;
    EXPECT_FALSE(isOpenableWebAddress("https://nemro.app/" + std::string(2100, 'a')));
}

TEST(UpdateOffer, TextsOfTheOfferAndTheCard)
{
    // The notes line is written only when notes are non-empty; the other lines are fixed.
    ServiceStatus::Update update { "0.9.0", "https://nemro.app/update", "Faster meters.", "", "" };
    EXPECT_EQ(updateOfferMessage(update, "0.8.5"),
              "A new NEMRO version is available: 0.9.0 (you have 0.8.5).\nWhat's new: Faster meters.\n"
              "Download: https://nemro.app/update\nClose your DAW before running the installer.");
    update.notes.clear();
    EXPECT_EQ(updateOfferMessage(update, "0.8.5"),
              "A new NEMRO version is available: 0.9.0 (you have 0.8.5).\n"
              "Download: https://nemro.app/update\nClose your DAW before running the installer.");
    EXPECT_EQ(updateHeadline("0.9.0", "0.8.5"), "NEMRO 0.9.0 is ready. You have 0.8.5.");
}

TEST(UpdateOffer, InstallerNamesAreSanitised)
{
    struct Case
    {
        const char* address;
        const char* name;
    };
    // The name is the last path segment without query or fragment. An empty segment or .. gives
    // the fixed fallback name, and a leading dot is dropped. Each byte outside letters, digits,
    // dot, underscore and hyphen becomes an underscore, so a two-byte character turns into two
    // underscores.
    const Case cases[] = {
        { "https://nemro.app/dl/NEMRO_0.9.0.pkg?token=1#x", "NEMRO_0.9.0.pkg" },
        { "https://nemro.app/dl/", "NEMRO_Setup" },
        { "https://nemro.app", "NEMRO_Setup" },
        { "https://nemro.app/dl/..", "NEMRO_Setup" },
        { "https://nemro.app/dl/.hidden.pkg", "hidden.pkg" },
        { "https://nemro.app/dl/a%2F..%2Fb.pkg", "a_2F.._2Fb.pkg" },
        { "https://nemro.app/dl/$(rm -rf ~);x.pkg", "__rm_-rf____x.pkg" },
        { "https://nemro.app/dl/N\xc3\xa9MRO.pkg", "N__MRO.pkg" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(installerFileName(c.address), c.name) << c.address;
    // The name is cut to 100 characters while keeping the extension: 96 a's followed by .pkg.
    const std::string longName = installerFileName("https://nemro.app/" + std::string(300, 'a') + ".pkg");
    EXPECT_EQ(longName.size(), 100u);
    EXPECT_EQ(longName.substr(96), ".pkg");
}

TEST(UpdateOffer, AnInstallerIsKeptOnlyWithItsSizeHeaderAndDigest)
{
    // The announced digest is compared without regard to case, but it must be 64 hex digits.
    const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case
    {
        const char* name;
        std::uint64_t size;
        std::string head, announced;
        bool kept;
    };
    // Kept only if all hold: the size is above 1 MiB (exactly 1048576 is refused), the first bytes
    // match an accepted installer signature, and the digest matches the one announced.
    const Case cases[] = {
        { "package", 1048577, "xar!", digest, true },
        { "windows installer", 1048577, "MZ\x90", digest, true },
        { "digest in capitals", 2000000, "xar!", upper, true },
        { "exactly 1 MiB", 1048576, "xar!", digest, false },
        { "an HTML page", 2000000, "<htm", digest, false },
        { "another digest", 2000000, "xar!", std::string(64, '0'), false },
        { "no digest announced", 2000000, "xar!", "", false },
        { "digest not hex", 2000000, "xar!", std::string(64, 'g'), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(installerAccepted(c.size, c.head, digest, c.announced), c.kept) << c.name;
}

TEST(BugReport, BodyIsValidJsonWhateverTheDescriptionHolds)
{
    // The diagnostics keys follow a fixed order. The host program's path is reduced to its last
    // component, and the processor name is trimmed and capped at 64 bytes.
    BugDiagnostics d;
    d.pluginVersion = "0.8.5";
    d.shmSchema = 18;
    d.juceVersion = "JUCE v7.0.5";
    d.os = "Linux";
    d.cpu = "  Intel(R) Core(TM) i7 CPU @ 3.00GHz " + std::string(80, 'x');
    d.daw = "/home/someone/bin/Bitwig Studio";
    d.sampleRate = 48000.0;
    d.bufferSize = 512;
    d.fontScale = 1.25;
    d.v2Active = true;
    d.captureGeneration = 7;
    const std::string diagnostics = bugDiagnosticsJson(d);

    // Quotes, a backslash, line and tab characters, raw control bytes and a multi-byte character
    // must all come back unchanged after parsing.
    const std::string description = "It said \"no\" \\ then\nstopped\t\x01\x1f \xc3\xa9";
    const auto body = nlohmann::ordered_json::parse(bugReportBody(description, diagnostics));
    EXPECT_EQ(body["type"], "bug");
    EXPECT_EQ(body["description"], description);
    std::vector<std::string> keys;
    for (const auto& item : body.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "type", "description", "diagnostics" }));

    const auto& diag = body["diagnostics"];
    std::vector<std::string> diagKeys;
    for (const auto& item : diag.items())
        diagKeys.push_back(item.key());
    EXPECT_EQ(diagKeys, (std::vector<std::string> { "plugin_version", "shm_schema", "juce_version", "os", "arch", "cpu",
                                                     "cpu_cores", "ram_mb", "daw", "sample_rate", "buffer_size",
                                                     "active_readers", "skill", "language", "ai_model", "font_scale",
                                                     "v2_active", "v2_legacy_hits", "v2_master_read_fail",
                                                     "v2_capture_gen" }));
    EXPECT_EQ(diag["juce_version"], "JUCE v7.0.5");
    EXPECT_EQ(diag["daw"], "Bitwig Studio");   // no folder leaves the machine
    EXPECT_LE(diag["cpu"].get<std::string>().size(), 64u);
    EXPECT_EQ(diag["cpu"].get<std::string>().rfind("Intel(R)", 0), 0u);
    EXPECT_EQ(diag["font_scale"], 1.25);
    EXPECT_EQ(diag["v2_active"], true);
    // The serialized text has no blanks, and its keys appear in the fixed order.
    EXPECT_EQ(bugReportBody("x", diagnostics).rfind(R"({"type":"bug","description":"x","diagnostics":{"plugin_version":"0.8.5","shm_schema":18,)", 0), 0u);

    // A CPU name cut inside a character keeps whole characters.
    EXPECT_EQ(cpuNameForReport(std::string(63, 'a') + "\xc3\xa9"), std::string(63, 'a'));
}

TEST(BugReport, OnlyATopLevelStoredTrueCountsAsStored)
{
    struct Case
    {
        std::string reply;
        bool stored;
    };
    // Only a top-level boolean true under stored counts. A string, a number, a nested key,
    // non-JSON and over-deep replies are all read as not stored.
    const Case cases[] = {
        { R"({"stored":true})", true },
        { R"({"stored":false,"error":"invalid_record"})", false },
        { R"({"ok":true})", false },
        { R"({"stored":"true"})", false },
        { R"({"stored":1})", false },
        { R"({"x":{"stored":true}})", false },
        { "<html><body>502 Bad Gateway</body></html>", false },
        { "", false },
        { test::deeplyNested(R"({"stored":true,"x":)", "}"), false },
        { test::deeplyNested(R"({"stored":true,"x":)", "}", true), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(replyStored(c.reply), c.stored) << c.reply.substr(0, 80);
}
