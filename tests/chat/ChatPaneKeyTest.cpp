// The own AI-service key in the chat pane: the masked field while no key is stored, the key
// kept by the real Secret Service (tests/with-secret-service.sh) across a restart and found
// in no file, the run-only notice where there is no keyring, and texts that cannot be a key.

#include "chat/ChatComponent.h"
#include "chat/text/ChatPanelTexts.h"
#include "tests/chat/ChatPaneSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace nemro::chat::test;

namespace
{
// Started as a child by the restart test: open a pane as a host would, wait for the
// keyring's answer, print the key it has, exit before any test runs.
const int paneChild = [] {
    const char* segment = std::getenv("NEMRO_CHATPANE_CHILD_SEGMENT");
    if (segment == nullptr)
        return 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        NemroAudioProcessor processor(segment);
        ChatComponent pane(processor);
        paneSettled(pane, 10000);
        std::printf("key=%s field=%d model=%s\n", pane.loadApiKey().toRawUTF8(), pane.keyFieldShown() ? 1 : 0,
                    pane.aiModel.toRawUTF8());
        std::fflush(stdout);
    }
    std::_Exit(0);
    return 1;
}();

std::string openPaneInAChild(const std::string& segment)
{
    return runThisProgram("NEMRO_CHATPANE_CHILD_SEGMENT='" + segment + "'");
}

bool transcriptHolds(const ChatComponent& pane, const juce::String& text)
{
    for (const auto& [message, isUser] : pane.transcript.getMessageList())
        if (message.contains(text))
            return true;
    return false;
}
} // namespace

TEST(ChatPaneKey, EnteredInTheMaskedFieldKeptByTheKeyringAcrossARestartAndInNoFile)
{
    ScopedTestHome home;
    markOnboarded();
    const juce::String key = "sk-pane-restart-K9x";
    {
        juce::ScopedJuceInitialiser_GUI gui;
        nemro::reader::test::ScopedSegmentName segment;
        NemroAudioProcessor processor(segment.get());
        setPreference("ai_model", juce::String("gpt-4o"));
        auto pane = std::make_unique<ChatComponent>(processor);
        pane->setBounds(0, 0, 480, 680);
        ASSERT_TRUE(pumpUntil([&] { return pane->keyFieldShown() && pane->apiKeyField.isVisible(); }, 10000));
        EXPECT_EQ(pane->apiKeyField.getPasswordCharacter(), static_cast<juce::juce_wchar>(0x2022));
        EXPECT_EQ(pane->aiModel, "");

        pane->apiKeyField.setText(" " + key + " ");
        pane->apiKeyField.onReturnKey();
        EXPECT_TRUE(pane->apiKeyField.isEmpty());
        EXPECT_FALSE(pane->apiKeyField.isVisible());
        EXPECT_EQ(pane->loadApiKey(), key);
        EXPECT_EQ(pane->aiModel, "gpt-4o");   // an own key: the chosen model is asked for
        ASSERT_TRUE(pumpUntil([&] { return pane->messageCount == 1; }, 10000));
        EXPECT_EQ(pane->transcript.getMessageList().back().first, nemro::chat::kApiKeyStoredMessage);
        EXPECT_FALSE(transcriptHolds(*pane, key));

        // What a host saves of the project holds no trace of it either.
        pane.reset();
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        ASSERT_TRUE(home.home().getChildFile("project.state").replaceWithData(state.getData(), state.getSize()));

        // A restart: a new process opens the pane and finds the key in the keyring.
        EXPECT_EQ(openPaneInAChild(segment.get()), "key=" + key.toStdString() + " field=0 model=gpt-4o\n");
    }
    EXPECT_TRUE(filesHolding(home.home(), key.toStdString()).isEmpty())
        << filesHolding(home.home(), key.toStdString()).joinIntoString(", ");
    const char* keyringData = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(keyringData, nullptr);
    EXPECT_TRUE(filesHolding(juce::File(keyringData), key.toStdString()).isEmpty());
}

TEST(ChatPaneKey, WithoutAKeyringTheChatSaysOnceThatTheKeyIsKeptForThisRunOnly)
{
    ScopedTestHome home;
    markOnboarded();
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor(segment.get());
    ChatComponent::Seams seams;
    seams.checkServiceStatus = false;   // these tests count what reaches the service
    seams.credentials = [] { return std::unique_ptr<CredentialStore>(); };
    ChatComponent pane(processor, std::move(seams));
    ASSERT_TRUE(pumpUntil([&] { return pane.keyFieldShown(); }, 5000));

    pane.saveApiKey("sk-first-run-only");
    ASSERT_TRUE(pumpUntil([&] { return pane.messageCount == 1; }, 5000));
    EXPECT_EQ(pane.transcript.getMessageList().back().first, nemro::chat::kApiKeyThisRunOnlyMessage);
    EXPECT_EQ(pane.loadApiKey(), "sk-first-run-only");
    EXPECT_FALSE(pane.keyFieldShown());

    pane.saveApiKey("sk-second-run-only");
    pump(300);
    EXPECT_EQ(pane.messageCount, 1);
    EXPECT_EQ(pane.loadApiKey(), "sk-second-run-only");

    // Removing the key brings the field back.
    pane.saveApiKey("");
    EXPECT_TRUE(pane.keyFieldShown());
    EXPECT_TRUE(pane.apiKeyField.isVisible());
}

TEST(ChatPaneKey, ATextThatCannotBeAKeyIsRefusedAndStoredNowhere)
{
    PaneRig rig("");
    ChatComponent& pane = *rig.pane;
    ASSERT_TRUE(pane.keyFieldShown());
    for (const char* text : { "sk-abc def", "sk-abc\tdef" })
    {
        const int before = pane.messageCount;
        pane.apiKeyField.setText(text);
        pane.apiKeyField.onReturnKey();
        EXPECT_EQ(pane.messageCount, before + 1);
        EXPECT_FALSE(transcriptHolds(pane, "abc"));
        EXPECT_TRUE(pane.loadApiKey().isEmpty());
        EXPECT_TRUE(pane.keyFieldShown());
    }
    pump(100);
    EXPECT_EQ(rig.store->writes, 0);

    // The field was emptied each time; an empty field does nothing at all.
    EXPECT_TRUE(pane.apiKeyField.isEmpty());
    pane.apiKeyField.onReturnKey();
    EXPECT_EQ(pane.messageCount, 2);
}
