// The pane's side calls against the advice-service stand-in and scripted servers on
// loopback: bug reports and the form's outcome, the status reply with its notice, update
// offer and tolerance data, the installer download, and the browser launch.

#include "chat/BrowserLauncher.h"
#include "editor/PluginEditor.h"
#include "chat/InstallerDownload.h"
#include "chat/text/RequestHeaders.h"
#include "chat/text/ServiceAddress.h"
#include "chat/text/UpdateOffer.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/chat/RawHttpServer.h"
#include "tests/TestEnvironment.h"
#include "tolerances/GenreTolerances.h"
#include "tolerances/TolerancePacking.h"

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include <cstdlib>
#include <fstream>

using namespace nemro::chat::test;

namespace
{
// The tolerance cache and the preferences in a folder of this test's own.
class ScopedConfigHome
{
public:
    // Records whether the variable existed and what it held, so the destructor can restore exactly
    // that state.
    explicit ScopedConfigHome(const juce::File& home)
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had = old != nullptr;
        saved = had ? old : "";
        ::setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedConfigHome()
    {
        // A variable that was unset before is unset again rather than set to an empty value, since
        // the two can read differently.
        if (had)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // The process-wide tolerance document goes back to the embedded one.
        GenreTolerances::get().loadBest();
    }

private:
    // Kept apart from saved so that a variable that was set but empty is told from one that was
    // absent.
    bool had = false;
    std::string saved;
};

// Drops the rig's pane first, then builds a new pane whose only seam supplies credentials; the
// callers then wait on this pane's serviceStatusReceived.
std::unique_ptr<ChatComponent> paneAskingForStatus(PaneRig& rig)
{
    rig.pane.reset();
    ChatComponent::Seams seams;
    // Each credentials request builds a new MemoryStore from the rig's store captured in the
    // lambda.
    seams.credentials = [s = rig.store] { return std::make_unique<MemoryStore>(s); };
    auto pane = std::make_unique<ChatComponent>(*rig.processor, std::move(seams));
    pane->setBounds(0, 0, 420, 640);
    return pane;
}

// Counts the requests whose path begins with pathStart; rfind at position 0 is a prefix test, so
// "/files/t.dat" counts for "/files/".
std::size_t requestsTo(const StandIn& standIn, const std::string& pathStart)
{
    std::size_t n = 0;
    for (const auto& r : standIn.received())
        n += r["path"].get<std::string>().rfind(pathStart, 0) == 0 ? 1 : 0;
    return n;
}

// Packs a document with one empty genre that is also the default, for example {"default_genre":
// "Downloaded", "genres": {"Downloaded": {}}}, so hasGenre shows which document is loaded.
juce::MemoryBlock packedDocument(const char* genre)
{
    return nemro::tolerances::pack(juce::String(R"({"default_genre": ")") + genre + R"(", "genres": {")" + genre
                                   + R"(": {}}})");
}

// Hex SHA-256 of the bytes, in the form compared with the digests the service announces.
std::string sha256Of(const std::string& bytes)
{
    return juce::SHA256(bytes.data(), bytes.size()).toHexString().toStdString();
}

// Reads the file as raw bytes so that a packed binary document compares byte for byte, zero bytes
// included.
std::string fileText(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Sends the form's description as a click on SEND REPORT does, and waits for the outcome.
void sendReport(ChatComponent& pane, const juce::String& description)
{
    // Calls the button's onClick directly, then waits up to 15 seconds for the form to leave
    // Sending; a form that never enters Sending returns at once, and callers check the state
    // themselves.
    pane.showBugReport();
    pane.bugReportOverlay.descriptionEditor.setText(description);
    pane.bugReportOverlay.sendReportButton.onClick();
    pumpUntil([&] { return pane.bugReportOverlay.state != BugReportOverlay::Sending; }, 15000);
}
} // namespace

// The rig holds a key, so the test can check that neither the key nor any local path reaches the
// report body.
TEST(ServiceCalls, ABugReportReachesTheServiceWithItsDiagnosticsAndNoKeyOrPath)
{
    PaneRig rig("sk-test-key-0001");
    StandIn standIn;
    ASSERT_TRUE(standIn.running.started);
    ChatComponent& pane = *rig.pane;
    pane.setBounds(0, 0, 420, 640);

    // Spaces at both ends, quotes, a backslash, a newline, a tab, a control byte and the key
    // itself exercise trimming, JSON escaping and key removal together.
    const juce::String description = "  Analyze froze \"twice\" \\ after\nStop\t\x01 and my key sk-test-key-0001 showed  ";
    sendReport(pane, description);
    EXPECT_EQ(pane.bugReportOverlay.state, BugReportOverlay::Sent);
    EXPECT_EQ(pane.bugReportOverlay.sendReportButton.getButtonText(), "CLOSE");
    EXPECT_FALSE(pane.bugReportOverlay.descriptionEditor.isEnabled());

    // Exactly one report goes out; the other requests in the log come from the pane's other calls.
    ASSERT_EQ(requestsTo(standIn, "/rate"), 1u);
    const auto& received = standIn.received();
    std::size_t i = 0;
    // Finds the report's index, since other requests may come before it in the log.
    while (received[i]["path"] != "/rate")
        ++i;
    EXPECT_EQ(standIn.header(i, "Content-Type"), "application/json");
    EXPECT_EQ(standIn.header(i, "X-NEMRO-Version"), "0.8.5");
    const std::string raw = standIn.bodyText(i);
    // The raw text is searched before parsing, so the key or a path would be caught in any member,
    // diagnostics included.
    EXPECT_EQ(raw.find("sk-test-key-0001"), std::string::npos);
    EXPECT_EQ(raw.find(rig.home.home().getFullPathName().toStdString()), std::string::npos);
    EXPECT_EQ(raw.find("/usr/"), std::string::npos);
    const auto body = standIn.body(i);
    EXPECT_EQ(body["type"], "bug");
    // Trimmed, and the key replaced.
    EXPECT_EQ(body["description"].get<std::string>().rfind("Analyze froze \"twice\" \\ after\nStop\t\x01 and my key ", 0), 0u);
    // The description ends in the last letter of the text, so the trailing spaces were trimmed,
    // while the prefix up to "my key " survived unchanged.
    EXPECT_EQ(body["description"].get<std::string>().back(), 'd');
    const auto& d = body["diagnostics"];
    EXPECT_EQ(d["plugin_version"], "0.8.5");
    EXPECT_EQ(d["shm_schema"], 18);
    EXPECT_EQ(d["juce_version"], juce::SystemStats::getJUCEVersion().toStdString());
    // The build is expected to use JUCE 7, and the reported version is the running library's own.
    EXPECT_EQ(d["juce_version"].get<std::string>().rfind("JUCE v7.", 0), 0u);
    EXPECT_EQ(d["daw"], "Unknown");   // a host JUCE does not know (this test program)
    EXPECT_EQ(d["v2_active"], true);   // the pane built the evidence path
    EXPECT_EQ(d["skill"], pane.skillLevel.toStdString());
    EXPECT_GT(d["cpu_cores"].get<int>(), 0);
    EXPECT_GT(d["ram_mb"].get<int>(), 0);
}

TEST(ServiceCalls, TheFormComesBackForAnotherTryUnlessTheReplySaysStored)
{
    PaneRig rig;
    RawHttpServer server;
    // The service address points at this server's /ai path; the report still arrives as POST /rate
    // on the same server.
    setPreference(NemroPrefs::serviceAddressKey, juce::String(server.url("/ai")));
    ChatComponent& pane = *rig.pane;
    pane.setBounds(0, 0, 420, 640);

    struct Case
    {
        const char* name;
        RawHttpServer::Script script;
        bool stored;
    };
    // Only a reply carrying stored:true counts as stored; a 200 without that member, a 422, an
    // HTML page and a closed connection all return the form to editing.
    const Case cases[] = {
        { "stored true", { RawHttpServer::Mode::Reply, 200, R"({"stored":true})", {} }, true },
        { "stored false", { RawHttpServer::Mode::Reply, 422, R"({"stored":false,"error":"invalid_record"})", {} }, false },
        { "no stored member", { RawHttpServer::Mode::Reply, 200, R"({"ok":true})", {} }, false },
        { "an HTML page", { RawHttpServer::Mode::Reply, 502, "<html><body>Bad Gateway</body></html>", {} }, false },
        { "no reply", { RawHttpServer::Mode::CloseAtOnce, 0, "", {} }, false },
    };
    // The same pane and server serve every case, so each case also checks that the form recovers
    // for the next try.
    for (const Case& c : cases)
    {
        server.script(c.script);
        sendReport(pane, "The meter froze.");
        EXPECT_EQ(pane.bugReportOverlay.state, c.stored ? BugReportOverlay::Sent : BugReportOverlay::Editing) << c.name;
        EXPECT_EQ(pane.bugReportOverlay.sendReportButton.getButtonText(), c.stored ? "CLOSE" : "TRY AGAIN") << c.name;
        EXPECT_EQ(pane.bugReportOverlay.descriptionEditor.isEnabled(), !c.stored) << c.name;
        // The description is kept after every outcome, so a retry does not need the text typed
        // again.
        EXPECT_EQ(pane.bugReportOverlay.descriptionEditor.getText(), "The meter froze.") << c.name;
    }
    // Five cases give four requests, because the connection closed at once delivers no request.
    EXPECT_EQ(server.requests().size(), 4u);   // the connection closed at once carries none
    EXPECT_EQ(server.requests()[0].requestLine, "POST /rate HTTP/1.1");

    // No service at all: the same, at once.
    setPreference(NemroPrefs::serviceAddressKey, juce::String("http://127.0.0.1:1/ai"));
    // Port 1 on loopback has no listener, so the connection fails straight away and the form
    // offers another try.
    sendReport(pane, "The meter froze.");
    EXPECT_EQ(pane.bugReportOverlay.sendReportButton.getButtonText(), "TRY AGAIN");

    // A blank description is not sent; a second press while sending does nothing.
    pane.showBugReport();
    // Opening the form again resets the button label from its last outcome.
    EXPECT_EQ(pane.bugReportOverlay.sendReportButton.getButtonText(), "SEND REPORT");
    pane.bugReportOverlay.descriptionEditor.setText("   \n ");
    pane.bugReportOverlay.sendReportButton.onClick();
    EXPECT_EQ(pane.bugReportOverlay.state, BugReportOverlay::Editing);
    int sends = 0;
    // Replacing onSend counts the sends without any network call.
    pane.bugReportOverlay.onSend = [&sends](juce::String) { ++sends; };
    pane.bugReportOverlay.descriptionEditor.setText("x");
    pane.bugReportOverlay.sendReportButton.onClick();
    // The second press comes while the form is already sending, and the count shows it is ignored.
    pane.bugReportOverlay.sendReportButton.onClick();
    EXPECT_EQ(sends, 1);
    // The replaced onSend reports no outcome, so the form is still in its sending state at the
    // end.
    EXPECT_EQ(pane.bugReportOverlay.sendReportButton.getButtonText(), "SENDING...");
}

TEST(ServiceCalls, TheStatusReplyPostsItsNoticeOnceAndInstallsNewToleranceDataOnce)
{
    PaneRig rig;
    // Points the tolerance cache and preferences at the test's home, and puts the embedded
    // document back when the test ends.
    ScopedConfigHome config(rig.home.home());
    const auto packed = packedDocument("Downloaded");
    const juce::File served = rig.home.tmp().getChildFile("tolerances_2026.dat");
    // StandIn serves this file as the tolerance download and announces it with the version set
    // below.
    ASSERT_TRUE(served.replaceWithData(packed.getData(), packed.getSize()));

    auto settings = nemro::service::test::configFor("");
    settings.tolerancesFile = served.getFullPathName().toStdString();
    settings.tolerancesVersion = "2026.03";
    settings.announce.noticeMessage = "Maintenance tonight.";
    settings.announce.noticeUrl = "https://nemro.app/status";
    StandIn standIn(settings);
    ASSERT_TRUE(standIn.running.started) << standIn.running.startError;

    // The pane is built after StandIn runs, so its status request reaches it.
    auto pane = paneAskingForStatus(rig);
    // Waits both for the status reply and for the end of the tolerance fetch that the reply
    // starts.
    ASSERT_TRUE(pumpUntil([&] { return pane->serviceStatusReceived && !pane->tolFetchInFlight; }, 15000));
    // The new document becomes visible through GenreTolerances, within a further 5 seconds.
    ASSERT_TRUE(pumpUntil([&] { return GenreTolerances::get().hasGenre("Downloaded"); }, 5000));
    // The cache holds exactly the served bytes.
    EXPECT_EQ(fileText(GenreTolerances::cacheFile()), std::string(static_cast<const char*>(packed.getData()), packed.getSize()));
    {
        NemroPrefs prefs;
        EXPECT_EQ(prefs->getValue("tol_cached_version"), "2026.03");
    }
    // On a first install there was no cache to keep, so no previous copy exists.
    EXPECT_FALSE(GenreTolerances::previousCacheFile().exists());   // a first install keeps no copy

    // The same reply again, twice: no second notice, no second download.
    pane->handlePostCheckSignals();
    // Both calls act on the reply the pane already holds: the installed version now matches the
    // announced one, and the notice was already posted.
    pane->handlePostCheckSignals();
    pump(300);
    // handlePostCheckSignals sends no new status request, and no second download starts.
    EXPECT_EQ(requestsTo(standIn, "/status"), 1u);
    EXPECT_EQ(requestsTo(standIn, "/files/"), 1u);
    int notices = 0;
    // The notice is its message and its address joined by a blank line and "Update here:".
    for (const auto& [text, user] : messagesOf(*pane))
        notices += text == "Maintenance tonight.\n\nUpdate here: https://nemro.app/status" ? 1 : 0;
    EXPECT_EQ(notices, 1);

    // Two calls before the first download ends start one download.
    {
        NemroPrefs prefs;
        // Marking an older cached version makes the announced version new again, so the next call
        // downloads.
        prefs->setValue("tol_cached_version", "older");
        prefs.save();
    }
    // The second call comes while the first download is in flight and does not start another.
    pane->handlePostCheckSignals();
    pane->handlePostCheckSignals();
    ASSERT_TRUE(pumpUntil([&] { return !pane->tolFetchInFlight; }, 15000));
    EXPECT_EQ(requestsTo(standIn, "/files/"), 2u);
    // Replacing an installed cache keeps the replaced file as the previous cache.
    EXPECT_TRUE(GenreTolerances::previousCacheFile().existsAsFile());
}

// The plug-in a user loads: the editor exactly as the host builds it asks for the status reply
// once, and shows the notice, installs the tolerance data and offers the update it announces.
TEST(ServiceCalls, TheEditorAsTheHostBuildsItAsksForTheStatusAndActsOnItOnce)
{
    PaneRig rig;
    // Only the editor's own pane talks to StandIn, so the counts below are that pane's alone.
    rig.pane.reset();
    ScopedConfigHome config(rig.home.home());
    const auto packed = packedDocument("Announced");
    const juce::File served = rig.home.tmp().getChildFile("tolerances_2026.dat");
    ASSERT_TRUE(served.replaceWithData(packed.getData(), packed.getSize()));
    auto settings = nemro::service::test::configFor("");
    settings.tolerancesFile = served.getFullPathName().toStdString();
    settings.tolerancesVersion = "2026.04";
    settings.announce.noticeMessage = "Maintenance tonight.";
    settings.announce.noticeUrl = "https://nemro.app/status";
    settings.announce.updateVersion = "0.9.0";
    settings.announce.updateUrl = "https://nemro.app/update";
    StandIn standIn(settings);
    ASSERT_TRUE(standIn.running.started) << standIn.running.startError;

    // createEditor builds the editor with no seams, as a host does.
    std::unique_ptr<juce::AudioProcessorEditor> editor(rig.processor->createEditor());
    auto* nemroEditor = dynamic_cast<NemroPluginEditor*>(editor.get());
    ASSERT_NE(nemroEditor, nullptr);
    ChatComponent& pane = nemroEditor->chat;
    ASSERT_TRUE(pumpUntil([&] { return pane.serviceStatusReceived && !pane.tolFetchInFlight; }, 15000));
    ASSERT_TRUE(pumpUntil([&] { return GenreTolerances::get().hasGenre("Announced"); }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return pane.updateOverlay.isVisible(); }, 5000));
    pump(800);   // another tick of the visual panel, which would offer the update again
    {
        NemroPrefs prefs;
        EXPECT_EQ(prefs->getValue("tol_cached_version"), "2026.04");
    }
    // One status request and one download in all, even after the extra panel tick.
    EXPECT_EQ(requestsTo(standIn, "/status"), 1u);
    EXPECT_EQ(requestsTo(standIn, "/files/"), 1u);
    int notices = 0;
    int offers = 0;
    for (const auto& [text, user] : messagesOf(pane))
    {
        notices += text == "Maintenance tonight.\n\nUpdate here: https://nemro.app/status" ? 1 : 0;
        offers += text.startsWith("A new NEMRO version is available: 0.9.0") ? 1 : 0;
    }
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(pane.updateOverlay.headline, "NEMRO 0.9.0 is ready. You have 0.8.5.");
    editor.reset();
    GenreTolerances::get().loadBest();
}

// No test reaches the advice service a developer runs at the default address: the test
// environment points the service's address at a loopback port this process holds, and the
// editor as the host builds it (no seams) asks there, and nowhere else.
TEST(ServiceCalls, AnEditorBuiltInATestAsksOnlyAtThePortTheTestEnvironmentHolds)
{
    // The test environment holds a port of its own, different from the default, so no test reaches
    // a service on the default port.
    ASSERT_GT(nemro::test::servicePort(), 0);
    ASSERT_NE(nemro::test::servicePort(), nemro::chat::kDefaultServicePort);
    const juce::String address = "http://127.0.0.1:" + juce::String(nemro::test::servicePort()) + "/ai";
    EXPECT_EQ(juce::SystemStats::getEnvironmentVariable(nemro::chat::kServiceAddressVariable, {}), address);

    PaneRig rig;   // a user past the onboarding: the status request is all that goes out
    rig.pane.reset();
    // With no stored address preference, the address comes from the environment variable.
    EXPECT_EQ(NemroPrefs()->getValue(NemroPrefs::serviceAddressKey), "");
    EXPECT_EQ(NemroPrefs().adviceServiceAddress().url, address);
    // The listener takes over the socket the environment has held from the start, so the port
    // stays with this process throughout.
    RawHttpServer listener(nemro::test::takeServicePortSocket());   // the test's own port, listened on now
    ASSERT_EQ(listener.port(), nemro::test::servicePort());
    // An empty status object is enough to set serviceStatusReceived.
    listener.script({ RawHttpServer::Mode::Reply, 200, "{}", {} });
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(rig.processor->createEditor());
        ChatComponent& pane = dynamic_cast<NemroPluginEditor&>(*editor).chat;
        ASSERT_TRUE(pumpUntil([&] { return pane.serviceStatusReceived; }, 15000));
    }   // gone, with its side calls joined
    // One connection and one request: nothing but the status request leaves the editor.
    EXPECT_EQ(listener.connections().size(), 1u);
    const auto requests = listener.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "GET /status HTTP/1.1");
}

// While a request is on its way, the activity bar of the editor as the host builds it shows
// over the top rows of the transcript (not only the header's last row) and moves.
TEST(ServiceCalls, TheActivityBarShowsOverTheTranscriptAndMovesUntilTheAnswerIsIn)
{
    PaneRig rig;
    rig.pane.reset();
    RawHttpServer server;
    // Hold keeps the request open with no reply, so requestInFlight stays true while the bar is
    // examined.
    server.script({ RawHttpServer::Mode::Hold, 200, {}, {} });
    setPreference(NemroPrefs::serviceAddressKey, juce::String(server.url()));
    std::unique_ptr<juce::AudioProcessorEditor> editor(rig.processor->createEditor());
    auto& nemroEditor = dynamic_cast<NemroPluginEditor&>(*editor);
    ChatComponent& pane = nemroEditor.chat;
    // A key is saved only once the store has left Loading, and read back before the question is
    // sent.
    ASSERT_TRUE(pumpUntil([&] { return pane.keyStore.keeping() != ApiKeyStore::Keeping::Loading; }, 5000));
    pane.saveApiKey("sk-test-key-0001");
    ASSERT_TRUE(pumpUntil([&] { return pane.loadApiKey().isNotEmpty(); }, 5000));
    pane.setContext(ChatComponent::Mastering, -1);
    // Marks the context as analysed, and the snapshot lock guards the processor flag set below.
    pane.contextAnalysed = true;
    {
        const juce::ScopedLock sl(rig.processor->snapshotLock);
        rig.processor->hasMasterSnapshot = true;   // an Analyze earlier in the session
    }
    pane.sendUserQuestion("is the master too loud");
    // On failure the last transcript message is printed, which tells why the question was not
    // sent.
    ASSERT_TRUE(pane.requestInFlight) << messagesOf(pane).back().first;

    // The bar's rows, in pane coordinates 33 to 35, as the window paints them.
    const auto barRow = [&](int y) {
        // The whole editor is captured, so whatever the editor paints over the pane counts; the
        // pane's origin maps pane rows into the snapshot.
        const auto shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const auto origin = editor->getLocalPoint(&pane, juce::Point<int> {});
        std::vector<juce::Colour> row;
        for (int x = 0; x < pane.getWidth(); ++x)
            row.push_back(shot.getPixelAt(origin.x + x, origin.y + y));
        return row;
    };
    const auto accentish = [](juce::Colour c) {
        // A pixel counts as accent when its hue is within 0.05 of the accent's and its saturation
        // is above 0.3, so grey and dark background pixels are excluded.
        return std::abs(c.getHue() - NemroCol::accent.getHue()) < 0.05f && c.getSaturation() > 0.3f;
    };
    // Gives the first accent pixel's x in a row, or -1 when there is none.
    const auto sweepAt = [&](const std::vector<juce::Colour>& row) {
        for (std::size_t x = 0; x < row.size(); ++x)
            if (accentish(row[x]))
                return static_cast<int>(x);
        return -1;
    };
    // Row 35 is the bar's bottom row; it must show accent within 2 seconds.
    ASSERT_TRUE(pumpUntil([&] { return sweepAt(barRow(35)) >= 0; }, 2000)) << "the bar's bottom row is hidden";
    const int first = sweepAt(barRow(34));
    EXPECT_GE(first, 0);
    // Movement is seen as a change in the first accent pixel's x on row 34.
    EXPECT_TRUE(pumpUntil([&] { return sweepAt(barRow(34)) != first; }, 3000)) << "the bar does not move";
    EXPECT_TRUE(pane.requestInFlight);
    // Releasing the held request lets the connection end before the editor is destroyed.
    server.releaseHeld();
    editor.reset();
}

// Each bad download must leave both the cache bytes and the recorded version as they were.
TEST(ServiceCalls, ABadToleranceDownloadLeavesTheInstalledDocumentAndVersionAlone)
{
    PaneRig rig;
    ScopedConfigHome config(rig.home.home());
    const auto installed = packedDocument("Installed");
    // Installs a first document with its own correct digest, then records its version.
    ASSERT_TRUE(GenreTolerances::installCache(installed.getData(), installed.getSize(),
                                              GenreTolerances::sha256Hex(installed.getData(), installed.getSize())));
    const std::string installedBytes = fileText(GenreTolerances::cacheFile());
    {
        NemroPrefs prefs;
        prefs->setValue("tol_cached_version", "2026.01");
        prefs.save();
    }

    const auto offered = packedDocument("Offered");
    const std::string body(static_cast<const char*>(offered.getData()), offered.getSize());
    RawHttpServer server;
    ChatComponent& pane = *rig.pane;

    struct Case
    {
        const char* name;
        RawHttpServer::Mode mode;
        int status;
        std::string sha256;
        std::int64_t bytes;
    };
    // Each case fails one check: a digest that matches nothing; a size announced as body.size() /
    // 2 - 1 (a 100-byte body is announced as 49, and 100 exceeds 98); a body cut short; and a 404.
    const Case cases[] = {
        { "another digest", RawHttpServer::Mode::Reply, 200, std::string(64, 'a'), 0 },
        { "longer than twice the announced size", RawHttpServer::Mode::Reply, 200, sha256Of(body),
          static_cast<std::int64_t>(body.size() / 2 - 1) },
        { "cut midway", RawHttpServer::Mode::HalfBody, 200, sha256Of(body), 0 },
        { "an error page", RawHttpServer::Mode::Reply, 404, sha256Of(body), 0 },
    };
    for (const Case& c : cases)
    {
        server.script({ c.mode, c.status, body, {} });
        // Setting the reply's tolerance entry by hand, together with serviceStatusReceived, lets
        // handlePostCheckSignals act without a status request.
        pane.serviceStatus.tolerances = { "2026.03", server.url("/files/t.dat"), c.sha256, c.bytes };
        pane.serviceStatusReceived = true;
        pane.handlePostCheckSignals();
        // The announced version differs from the recorded one, so a fetch starts.
        ASSERT_TRUE(pane.tolFetchInFlight) << c.name;
        if (c.mode == RawHttpServer::Mode::HalfBody)
        {
            // Waits until the request arrives, lets part of the body through for 200 ms, then
            // releases the hold so the connection ends with the body incomplete.
            ASSERT_TRUE(server.waitForRequests(server.requests().size() + 1, 5000));
            pump(200);
            server.releaseHeld();
        }
        ASSERT_TRUE(pumpUntil([&] { return !pane.tolFetchInFlight; }, 15000)) << c.name;
        EXPECT_EQ(fileText(GenreTolerances::cacheFile()), installedBytes) << c.name;
        NemroPrefs prefs;
        EXPECT_EQ(prefs->getValue("tol_cached_version"), "2026.01") << c.name;
    }
    // Each failure left the old version recorded, so every case fetched again: four cases, four
    // requests.
    EXPECT_EQ(server.requests().size(), 4u);

    // The right bytes from the same server install.
    server.script({ RawHttpServer::Mode::Reply, 200, body, {} });
    // The right digest and the exact size.
    pane.serviceStatus.tolerances = { "2026.03", server.url("/files/t.dat"), sha256Of(body), static_cast<std::int64_t>(body.size()) };
    pane.handlePostCheckSignals();
    ASSERT_TRUE(pumpUntil([&] { return !pane.tolFetchInFlight; }, 15000));
    EXPECT_EQ(fileText(GenreTolerances::cacheFile()), body);
    // The replaced document moves to the previous cache file.
    EXPECT_EQ(fileText(GenreTolerances::previousCacheFile()), installedBytes);
}

TEST(ServiceCalls, OnlyALaterVersionRaisesTheUpdateOfferOncePerPane)
{
    PaneRig rig;
    auto settings = nemro::service::test::configFor("");
    settings.announce.updateVersion = "0.9.0";
    settings.announce.updateUrl = "https://nemro.app/update";
    settings.announce.updateNotes = "Faster meters.";
    StandIn standIn(settings);
    ASSERT_TRUE(standIn.running.started);

    auto pane = paneAskingForStatus(rig);
    ASSERT_TRUE(pumpUntil([&] { return pane->serviceStatusReceived; }, 15000));
    // Counts the messages so that the two refreshes can be shown to add exactly one.
    const auto before = messagesOf(*pane).size();
    pane->refreshVisualPanel();
    pane->refreshVisualPanel();
    // The offer is posted once per pane however often the panel refreshes.
    ASSERT_EQ(messagesOf(*pane).size(), before + 1);
    EXPECT_EQ(messagesOf(*pane).back().first,
              "A new NEMRO version is available: 0.9.0 (you have 0.8.5).\nWhat's new: Faster meters.\n"
              "Download: https://nemro.app/update\nClose your DAW before running the installer.");
    EXPECT_TRUE(pane->updateOverlay.isVisible());
    EXPECT_EQ(pane->updateOverlay.headline, "NEMRO 0.9.0 is ready. You have 0.8.5.");
    EXPECT_EQ(pane->updateOverlay.downloadButton.getButtonText(), "OPEN DOWNLOAD PAGE");   // Linux: the page
    // The button places are checked for the pane's 420 by 640 bounds.
    EXPECT_EQ(pane->updateOverlay.laterButton.getBounds(), juce::Rectangle<int>(272, 438, 110, 34));
    EXPECT_EQ(pane->updateOverlay.downloadButton.getBounds(), juce::Rectangle<int>(38, 438, 210, 34));
    pane->updateOverlay.laterButton.onClick();
    EXPECT_FALSE(pane->updateOverlay.isVisible());

    // Not ours to offer: the same, an older or an unreadable version, a page we would not open.
    for (const char* version : { "0.8.5", "0.8.4", "0.9-beta", "" })
    {
        // A fresh pane has offered nothing yet, so each version is judged on its own.
        rig.makePane();
        rig.pane->serviceStatus.update = { version, "https://nemro.app/update", "", "", "" };
        rig.pane->serviceStatusReceived = true;
        rig.pane->refreshVisualPanel();
        EXPECT_FALSE(rig.pane->updateNoticeShown) << version;
        EXPECT_FALSE(rig.pane->updateOverlay.isVisible()) << version;
    }
    // A later version whose page address holds a space and a semicolon still raises no offer.
    rig.pane->serviceStatus.update = { "0.9.0", "https://nemro.app/u pdate;reboot", "", "", "" };
    rig.pane->refreshVisualPanel();
    EXPECT_FALSE(rig.pane->updateNoticeShown);
}

TEST(ServiceCalls, AnInstallerIsKeptOnlyWithTheAnnouncedDigestAndNeverOverwritesAFile)
{
    PaneRig rig;
    const juce::File installer = rig.home.tmp().getChildFile("NEMRO_Setup_0.9.0.pkg");
    std::string bytes = "xar!";
    // Pads the bytes to at least 1,100,000, each padding byte a letter cycling from 'a' to 'z'.
    for (int i = 0; bytes.size() < 1100000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(installer.replaceWithData(bytes.data(), bytes.size()));
    auto settings = nemro::service::test::configFor("");
    settings.updateFile = installer.getFullPathName().toStdString();
    settings.announce.updateVersion = "0.9.0";
    settings.announce.updateUrl = "https://nemro.app/update";
    StandIn standIn(settings);
    ASSERT_TRUE(standIn.running.started) << standIn.running.startError;
    // Reads the announced update directly from StandIn's status reply to get the download address
    // and its digest.
    const auto status = nlohmann::json::parse(standIn.running.client().Get("/status")->body)["update"];
    const juce::String address(status["mac"].get<std::string>());
    const std::string digest = status["sha256"];
    ASSERT_EQ(digest, sha256Of(bytes));

    const juce::File folder = rig.home.home().getChildFile("Downloads");
    ASSERT_TRUE(folder.createDirectory());
    // The file name is derived from the address alone, and must equal the served file's name.
    const std::string name = nemro::chat::installerFileName(address.toStdString());
    EXPECT_EQ(name, "NEMRO_Setup_0.9.0.pkg");
    ServiceCalls calls;
    const auto download = [&](const std::string& announced) {
        // Starts a download into the folder and waits up to 20 seconds for its finished flag;
        // callers inspect saved and file.
        auto state = startInstallerDownload(calls, address, announced, folder, name);
        EXPECT_TRUE(pumpUntil([&] { return state->finished.load(); }, 20000));
        return state;
    };

    const auto first = download(digest);
    ASSERT_TRUE(first->saved);
    EXPECT_EQ(first->file, folder.getChildFile("NEMRO_Setup_0.9.0.pkg"));
    EXPECT_EQ(fileText(first->file), bytes);
    EXPECT_FALSE(first->file.hasFileExtension("sh") || first->file.getFileName().startsWithChar('.'));

    // The second download into the same folder is saved under another name and leaves the first
    // file's bytes as they were.
    const auto second = download(digest);   // the first is kept, the second gets a new name
    ASSERT_TRUE(second->saved);
    EXPECT_NE(second->file, first->file);
    EXPECT_EQ(fileText(first->file), bytes);

    // The digest in upper case is still accepted, so the comparison ignores case.
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(download(upper)->saved);

    // A digest that does not match the bytes refuses the file.
    const auto wrong = download(std::string(64, '0'));
    EXPECT_FALSE(wrong->saved);
    // Nothing of the refused file is left, not even its hidden partial file.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 3);
    // Counting with and without hidden files gives the same three files, the two saved by digest
    // and the one saved by upper-case digest, so no partial file remains.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 3);

    // The pane's own path: the update card follows the download to its end.
    rig.pane->serviceStatus.update = { "0.9.0", "https://nemro.app/update", "", address.toStdString(), digest };
    // The overlay enters Downloading at once, before any bytes arrive.
    rig.pane->startInstallerDownload();
    EXPECT_EQ(rig.pane->updateOverlay.state, UpdateOverlay::Downloading);
    ASSERT_TRUE(pumpUntil([&] {
        // The overlay's state is read only after refreshVisualPanel, so the wait calls it on each
        // poll.
        rig.pane->refreshVisualPanel();
        return rig.pane->updateOverlay.state != UpdateOverlay::Downloading;
    }, 20000));
    EXPECT_EQ(rig.pane->updateOverlay.state, UpdateOverlay::Downloaded);
    EXPECT_EQ(rig.pane->updateOverlay.detail, "Saved to: " + rig.pane->installerFile.getFullPathName());
    EXPECT_EQ(rig.pane->updateOverlay.laterButton.getButtonText(), "CLOSE");
    EXPECT_TRUE(rig.pane->updateOverlay.showFileButton.isVisible());

    // Without a digest to check against, nothing is downloaded.
    rig.pane->serviceStatus.update.sha256.clear();
    rig.pane->startInstallerDownload();
    // With no digest the overlay fails at once and its button offers the update page instead.
    EXPECT_EQ(rig.pane->updateOverlay.state, UpdateOverlay::Failed);
    EXPECT_EQ(rig.pane->updateOverlay.showFileButton.getButtonText(), "OPEN UPDATE PAGE");
}

TEST(ServiceCalls, TheBrowserGetsTheAddressAsItsOneArgumentAndAHostileOneNothing)
{
    ScopedTestHome home;
    const juce::File bin = home.home().getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory());
    const juce::File marker = home.home().getChildFile("launched");
    const juce::File opener = bin.getChildFile("xdg-open");
    // A script named xdg-open appends its argument count and first argument to the marker file,
    // one line for each launch.
    ASSERT_TRUE(opener.replaceWithText("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + marker.getFullPathName() + "'\n",
                                     false, false, "\n"));
    ASSERT_TRUE(opener.setExecutePermission(true));
    // The script's folder goes first on PATH so that it is found before any real opener; PATH is
    // restored once the launches are seen.
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);

    const juce::File planted = home.home().getChildFile("planted");
    // Shell substitutions, a semicolon, a plain-http address and an option-like argument are all
    // refused, so none of them reach the opener.
    for (const std::string& hostile : { "https://nemro.app/$(touch " + planted.getFullPathName().toStdString() + ")",
                                       "https://nemro.app/`touch " + planted.getFullPathName().toStdString() + "`",
                                       "https://nemro.app/x;touch " + planted.getFullPathName().toStdString(),
                                       std::string("http://nemro.app/update"), std::string("--help") })
        EXPECT_FALSE(nemro::chat::openInBrowser(hostile)) << hostile;

    const std::string good = "https://nemro.app/update?from=0.8.5#notes";
    EXPECT_TRUE(nemro::chat::openInBrowser(good));
    // revealInFileBrowser hands the opener the file's folder, as the last check shows.
    EXPECT_TRUE(nemro::chat::revealInFileBrowser(home.home().getChildFile("Downloads/NEMRO.pkg").getFullPathName().toStdString()));
    const double end = juce::Time::getMillisecondCounterHiRes() + nemro::test::waitLimitMs(5000);
    // Polls until the marker holds at least two lines or the time limit passes, since the openers
    // run apart from this thread.
    while (!marker.loadFileAsString().trim().contains("\n") && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep(20);
    ::setenv("PATH", oldPath.c_str(), 1);

    EXPECT_FALSE(planted.exists());
    juce::StringArray lines;
    lines.addLines(marker.loadFileAsString().trim());
    // Each launch passed exactly one argument, and no hostile address created the planted file.
    ASSERT_EQ(lines.size(), 2);   // the two openers run side by side, in either order
    EXPECT_TRUE(lines.contains("1|" + juce::String(good)));
    EXPECT_TRUE(lines.contains("1|" + home.home().getChildFile("Downloads").getFullPathName()));
}
