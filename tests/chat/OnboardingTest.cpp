// A new pane's onboarding against the advice-service stand-in: the data-use consent card for
// consent stored as false or missing, the consent record it sends (once), the resend of an
// unconfirmed record once per process, and the welcome card once per installation and
// process. The process-wide decisions are reset where a test plays a new process.

#include "tests/LoopbackPort.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/chat/RawHttpServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

using namespace nemro::chat::test;

namespace
{
// The consent record, byte for byte.
const std::string kConsentRecord = R"({"type":"consent","version":"v4"})";
} // namespace

namespace
{
struct Onboarding : ::testing::Test
{
    ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    StandIn standIn;
    nemro::reader::test::ScopedSegmentName segment;
    std::unique_ptr<NemroAudioProcessor> processor = std::make_unique<NemroAudioProcessor>(segment.get());
    std::shared_ptr<MemoryStore::Shared> store = std::make_shared<MemoryStore::Shared>();

    void SetUp() override
    {
        store->key = "sk-test-key-0001";
        newProcess();
    }

    void TearDown() override
    {
        NemroCol::writePalette(0);
        NemroCol::currentScheme = 0;
    }

    /** What a new process knows of the onboarding: nothing. */
    static void newProcess() { ChatComponent::onboardingSession() = {}; }

    /** Consent as stored (nullopt: never written), its confirmation, the welcome card's flag. */
    static void storeOnboarding(std::optional<bool> consent, bool confirmed, bool shownWelcome)
    {
        NemroPrefs prefs;
        for (const char* key : { "training_consent_v4", "training_consent_ts", "training_consent_synced_v4",
                                 "shown_welcome", "shown_walkthrough" })
            prefs->removeValue(key);
        if (consent)
            prefs->setValue("training_consent_v4", *consent);
        prefs->setValue("training_consent_synced_v4", confirmed);
        prefs->setValue("shown_welcome", shownWelcome);
        prefs.save();
    }

    static juce::var stored(const char* key)
    {
        NemroPrefs prefs;
        return prefs->containsKey(key) ? juce::var(prefs->getValue(key)) : juce::var();
    }
    static bool storedTrue(const char* key)
    {
        NemroPrefs prefs;
        return prefs->getBoolValue(key, false);
    }

    /** A pane as the window builds it; its posted onboarding step has run. */
    std::unique_ptr<ChatComponent> openPane()
    {
        ChatComponent::Seams seams;
        seams.checkServiceStatus = false;   // these tests count what reaches the service
        seams.credentials = [s = store] { return std::make_unique<MemoryStore>(s); };
        auto pane = std::make_unique<ChatComponent>(*processor, std::move(seams));
        pane->setBounds(0, 0, 480, 680);
        paneSettled(*pane);
        return pane;
    }
};

bool isIsoLocalTime(const juce::String& text)
{
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))");
    return std::regex_match(text.toStdString(), pattern);
}
} // namespace

TEST_F(Onboarding, ConsentStoredFalseOrMissingIsAskedForAndTheAgreementSendsOneRecord)
{
    struct Case
    {
        const char* name;
        std::optional<bool> consent;
        bool shownWelcome;   // true: a first run, the editor's tour took the welcome card's place
    };
    const Case cases[] = { { "missing, first run", std::nullopt, true }, { "false, welcome not seen", false, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        newProcess();
        storeOnboarding(c.consent, false, c.shownWelcome);
        const std::size_t before = standIn.receivedAt("/rate").size();

        auto pane = openPane();
        ChatComponent::ConsentOverlay& card = pane->consentOverlay;
        ASSERT_TRUE(card.isVisible());
        EXPECT_EQ(card.getParentComponent(), pane.get());   // no window here: the pane is the host
        EXPECT_EQ(card.getBounds(), pane->getLocalBounds());
        EXPECT_FALSE(pane->welcomeOverlay.isVisible());
        EXPECT_EQ(card.agreeButton.getButtonText(), "GOT IT, LET'S GO");
        EXPECT_TRUE(card.agreeButton.isVisible());
        EXPECT_TRUE(card.card().contains(card.agreeButton.getBounds().toFloat()));
        EXPECT_TRUE(pane->onboardingCardShown());
        pump(200);
        EXPECT_EQ(standIn.receivedAt("/rate").size(), before) << "nothing is sent before the user agrees";

        card.agreeButton.triggerClick();
        pumpUntil([&] { return !card.isVisible(); }, 2000);
        EXPECT_FALSE(card.isVisible());
        EXPECT_TRUE(storedTrue("training_consent_v4"));
        EXPECT_TRUE(isIsoLocalTime(stored("training_consent_ts").toString())) << stored("training_consent_ts").toString();

        const auto posts = standIn.settledAt("/rate", before + 1);
        ASSERT_EQ(posts.size(), before + 1) << "the record goes out once";
        const auto& post = posts.back();
        EXPECT_EQ(post["method"], "POST");
        EXPECT_EQ(post["body"], kConsentRecord);
        EXPECT_EQ(post["headers"].value("Content-Type", ""), "application/json");
        EXPECT_EQ(post["headers"].value("X-NEMRO-Version", ""), "0.8.5");
        EXPECT_TRUE(pumpUntil([] { return storedTrue("training_consent_synced_v4"); }, 5000)) << "the service stored it";
        EXPECT_EQ(pane->welcomeOverlay.isVisible(), !c.shownWelcome);
        EXPECT_EQ(pane->transcript.getNumMessages(), 0);

        // Another window of this process: no card, nothing sent.
        pane.reset();
        auto second = openPane();
        EXPECT_FALSE(second->consentOverlay.isVisible() || second->welcomeOverlay.isVisible());
        EXPECT_EQ(standIn.settledAt("/rate", before + 2, 300).size(), before + 1);
    }
}

TEST_F(Onboarding, AnUnconfirmedRecordIsSentAgainOnceAProcessUntilTheServiceStoresIt)
{
    RawHttpServer raw;
    setPreference(NemroPrefs::serviceAddressKey, juce::String(raw.url("/ai")));
    storeOnboarding(true, false, true);

    // The service does not say it stored the record: it stays unconfirmed, silently.
    const std::pair<int, std::string> refusals[] = { { 200, R"({"stored":false})" },
                                                     { 502, "<html>bad gateway</html>" } };
    std::size_t sent = 0;
    for (const auto& [status, reply] : refusals)
    {
        newProcess();
        raw.script({ RawHttpServer::Mode::Reply, status, reply });
        auto pane = openPane();
        EXPECT_FALSE(pane->onboardingCardShown());
        ASSERT_TRUE(raw.waitForRequests(++sent, 5000));
        const auto request = raw.requests().back();
        EXPECT_EQ(request.requestLine, "POST /rate HTTP/1.1");
        EXPECT_EQ(request.body, kConsentRecord);
        EXPECT_NE(std::find(request.headerLines.begin(), request.headerLines.end(), "X-NEMRO-Version: 0.8.5"),
                  request.headerLines.end());
        auto second = openPane();   // the same process tries no more
        pump(400);
        EXPECT_EQ(raw.requests().size(), sent) << status;
        EXPECT_FALSE(storedTrue("training_consent_synced_v4")) << status;
        EXPECT_EQ(pane->transcript.getNumMessages(), 0);
    }

    // No service at all: nothing is shown, the record stays unconfirmed.
    newProcess();
    setPreference(NemroPrefs::serviceAddressKey,
                  juce::String("http://127.0.0.1:") + juce::String(nemro::test::unusedLoopbackPort()) + "/ai");
    {
        auto pane = openPane();
        pump(500);
        EXPECT_FALSE(pane->onboardingCardShown());
        EXPECT_EQ(pane->transcript.getNumMessages(), 0);
    }
    EXPECT_FALSE(storedTrue("training_consent_synced_v4"));

    // A later process, and the service stores it: confirmed, and never sent again.
    newProcess();
    setPreference(NemroPrefs::serviceAddressKey, juce::String(raw.url("/ai")));
    raw.script({ RawHttpServer::Mode::Reply, 200, R"({"stored":true})" });
    {
        auto pane = openPane();
        ASSERT_TRUE(raw.waitForRequests(++sent, 5000));
        EXPECT_TRUE(pumpUntil([] { return storedTrue("training_consent_synced_v4"); }, 5000));
    }
    newProcess();
    auto pane = openPane();
    pump(400);
    EXPECT_EQ(raw.requests().size(), sent);
}

// With a preferences file NEMRO refuses, the user still gets past the consent card: the
// agreement holds for the rest of the process (in memory), one record is sent, and the pane says
// which file was not read, why, and that nothing is saved until it is corrected or removed, in
// its settings notice while that holds, never in the conversation. The file stays as it is.
TEST_F(Onboarding, WithARefusedPreferencesFileTheAgreementHoldsForTheProcessAndTheFileIsNamed)
{
    const juce::String address = [] {
        NemroPrefs prefs;
        return prefs->getValue(NemroPrefs::serviceAddressKey);
    }();
    const juce::File file = NemroPrefs::settingsFile();
    const std::string refused = "<!DOCTYPE PROPERTIES><PROPERTIES><VALUE name=\"training_consent_v4\" val=\"1\"/></PROPERTIES>";
    ASSERT_TRUE(file.replaceWithData(refused.data(), refused.size()));
    {
        // The stand-in's address, set in this process as the user would.
        NemroPrefs prefs;
        prefs->setValue(NemroPrefs::serviceAddressKey, address);
    }
    const std::size_t before = standIn.receivedAt("/rate").size();

    auto pane = openPane();
    ChatComponent::ConsentOverlay& card = pane->consentOverlay;
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(pane->transcript.getNumMessages(), 0);
    ASSERT_TRUE(pane->settingsNotice.isVisible());
    const juce::String notice = pane->settingsNotice.text();
    EXPECT_TRUE(notice.startsWith("NEMRO did not read the settings file " + file.getFullPathName() + ": "))
        << notice;
    EXPECT_TRUE(notice.contains("a document type")) << notice;
    EXPECT_TRUE(notice.endsWith("until it is corrected or removed, NEMRO saves no settings, and what you change holds only "
                                "until NEMRO closes."))
        << notice;

    card.agreeButton.triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return !card.isVisible(); }, 2000));
    EXPECT_TRUE(pane->welcomeOverlay.isVisible());
    EXPECT_TRUE(storedTrue("training_consent_v4"));
    ASSERT_EQ(standIn.settledAt("/rate", before + 1).size(), before + 1) << "the record goes out once";
    EXPECT_TRUE(pumpUntil([] { return storedTrue("training_consent_synced_v4"); }, 5000)) << "the service stored it";

    // Another window of this process: no card, nothing sent; the notice again, as the file is
    // still refused, and nothing in the conversation.
    pane.reset();
    auto second = openPane();
    EXPECT_FALSE(second->consentOverlay.isVisible());
    EXPECT_EQ(standIn.settledAt("/rate", before + 2, 300).size(), before + 1);
    EXPECT_TRUE(second->settingsNotice.isVisible());
    EXPECT_EQ(second->settingsNotice.text(), notice);
    EXPECT_EQ(second->transcript.getNumMessages(), 0);

    juce::MemoryBlock now;
    ASSERT_TRUE(file.loadFileAsData(now));
    EXPECT_EQ(now.toString().toStdString(), refused);
}

// The settings notice belongs to this process and its preferences file, not to the project: a
// pane's state saved while the file was refused holds no notice, and restored into a process whose
// file reads shows none; where the file is still refused it shows exactly one, in the notice,
// never in the conversation. A file mended while the window is open takes the notice away at the
// next look at the preferences.
struct SettingsNoticeAndState : Onboarding
{
    static constexpr const char* kNoticeStart = "did not read the settings file";

    static int noticesIn(const ChatComponent& pane)
    {
        int count = pane.settingsNotice.isVisible() && pane.settingsNotice.text().contains(kNoticeStart) ? 1 : 0;
        for (const auto& message : pane.transcript.getMessages())
            count += message.text.contains(kNoticeStart) ? 1 : 0;
        return count;
    }
};

TEST_F(SettingsNoticeAndState, ShownWhileTheFileIsRefusedAndNeverSavedWithTheState)
{
    storeOnboarding(true, true, true);
    const juce::File file = NemroPrefs::settingsFile();
    juce::MemoryBlock readable;
    ASSERT_TRUE(file.loadFileAsData(readable));
    const std::string refused = "<!DOCTYPE PROPERTIES><PROPERTIES/>";

    // Saved while the file is refused: the conversation goes with the state, the notice does not.
    ASSERT_TRUE(file.replaceWithData(refused.data(), refused.size()));
    juce::MemoryBlock state;
    {
        auto pane = openPane();
        ASSERT_EQ(noticesIn(*pane), 1);
        pane->sendMessage("An answer kept with the project.");
        pane.reset();
        processor->getStateInformation(state);
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    const juce::String saved = xml->toString();
    EXPECT_TRUE(saved.contains("An answer kept with the project.")) << "the state holds the conversation";
    EXPECT_FALSE(saved.contains(kNoticeStart));
    EXPECT_FALSE(saved.contains(file.getFullPathName())) << "the user's home travels with no project";

    const struct
    {
        const char* what;
        bool fileReads;
        int notices;
    } cases[] = { { "restored where the preferences file reads", true, 0 },
                  { "restored where it is still refused", false, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        newProcess();
        if (c.fileReads)
            ASSERT_TRUE(file.replaceWithData(readable.getData(), readable.getSize()));
        else
            ASSERT_TRUE(file.replaceWithData(refused.data(), refused.size()));
        processor = std::make_unique<NemroAudioProcessor>(segment.get());
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        auto pane = openPane();
        ASSERT_EQ(pane->transcript.getNumMessages(), 1);
        EXPECT_EQ(pane->transcript.getMessages()[0].text, "An answer kept with the project.");
        EXPECT_EQ(noticesIn(*pane), c.notices);
        EXPECT_EQ(pane->settingsNotice.isVisible(), c.notices == 1);
    }

    // Mended while the window is open: the next look at the preferences reads it, and the notice goes.
    ASSERT_TRUE(file.replaceWithData(refused.data(), refused.size()));
    auto pane = openPane();
    ASSERT_EQ(noticesIn(*pane), 1);
    ASSERT_TRUE(file.replaceWithData(readable.getData(), readable.getSize()));
    {
        NemroPrefs prefs;
    }
    pane->followPreferencesRefusal();
    EXPECT_EQ(noticesIn(*pane), 0);
    EXPECT_FALSE(pane->settingsNotice.isVisible());
    EXPECT_EQ(pane->transcriptViewport.getY(), 34) << "the content reaches up to the header again";
}

TEST_F(Onboarding, TheWelcomeCardOnceAnInstallationAndAProcess)
{
    storeOnboarding(true, true, false);
    auto pane = openPane();
    ChatComponent::WelcomeOverlay& card = pane->welcomeOverlay;
    ASSERT_TRUE(card.isVisible());
    EXPECT_FALSE(pane->consentOverlay.isVisible());
    EXPECT_EQ(card.getBounds(), pane->getLocalBounds());
    const juce::Rectangle<int> inner = card.card();
    EXPECT_EQ(inner, juce::Rectangle<int>(-10, 125, 500, 430));   // its size even in a narrower pane
    EXPECT_EQ(card.startButton.getButtonText(), "Get started");
    EXPECT_EQ(card.dontShowAgainToggle.getButtonText(), "Don't show again");

    // Ticked, then "Get started": shown, and the tour is not to start on its own.
    card.dontShowAgainToggle.setToggleState(true, juce::sendNotification);
    card.startButton.triggerClick();
    pumpUntil([&] { return !card.isVisible(); }, 2000);
    EXPECT_FALSE(card.isVisible());
    EXPECT_TRUE(storedTrue("shown_welcome"));
    EXPECT_TRUE(storedTrue("shown_walkthrough"));
    EXPECT_EQ(standIn.settledAt("/rate", 1, 300).size(), 0u) << "a confirmed consent is not sent";

    // The decision is taken once a process: another window shows no card, whatever is stored.
    pane.reset();
    storeOnboarding(true, true, false);
    auto second = openPane();
    EXPECT_FALSE(second->welcomeOverlay.isVisible());
}

TEST_F(Onboarding, TheCardsAsPainted)
{
    storeOnboarding(false, false, false);
    auto pane = openPane();
    ASSERT_TRUE(pane->consentOverlay.isVisible());
    const juce::Image consent = pane->createComponentSnapshot(pane->getLocalBounds(), true, 1.0f);
    const juce::Rectangle<int> card = pane->consentOverlay.card().toNearestInt();
    EXPECT_EQ(consent.getPixelAt(card.getCentreX(), card.getY() + 1), NemroCol::accent);   // the strip along the top
    EXPECT_GT(nemro::test::pixelsNear(consent, pane->consentOverlay.agreeButton.getBounds().reduced(4), NemroCol::accent, 8),
              2000);
    EXPECT_TRUE(nemro::test::matchesReference(consent, juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference/consent-dark.png")));

    // A low window: the card keeps 12 pixels to each edge and its button inside.
    pane->setBounds(0, 0, 360, 300);
    EXPECT_EQ(pane->consentOverlay.card(), juce::Rectangle<float>(12.0f, 12.0f, 336.0f, 276.0f));
    EXPECT_TRUE(pane->consentOverlay.card().contains(pane->consentOverlay.agreeButton.getBounds().toFloat()));

    pane->setBounds(0, 0, 560, 680);
    pane->consentOverlay.agreeButton.triggerClick();
    pumpUntil([&] { return pane->welcomeOverlay.isVisible(); }, 2000);
    ASSERT_TRUE(pane->welcomeOverlay.isVisible());
    const juce::Image welcome = pane->createComponentSnapshot(pane->getLocalBounds(), true, 1.0f);
    const juce::Rectangle<int> inner = pane->welcomeOverlay.card();
    EXPECT_EQ(welcome.getPixelAt(inner.getCentreX(), inner.getY() + 1), NemroCol::accent);
    EXPECT_TRUE(nemro::test::matchesReference(welcome, juce::File(NEMRO_TEST_SOURCE_DIR "/chat/reference/welcome-dark.png")));
}
