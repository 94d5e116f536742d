// The chat pane over a real processor: its state after construction, the histories it
// restores from and persists into the processor (also across a saved and reloaded project),
// context switches with their hints, notices and capture rules, the notice queue, layout,
// scrolling, painting per activity state, the view switch, the settings' messages, the
// legacy switch and the model choice, and a shutdown with a request stuck on a stalled
// service.

#include "chat/ChatComponent.h"
#include "chat/OpenAIThread.h"
#include "chat/text/ChatContexts.h"
#include "chat/text/ChatPanelTexts.h"
#include "engine/product/ProductOrchestrator.h"
#include "processor/ProductDataSourceV2.h"
#include "editor/PluginEditor.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/RawHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace nemro::chat::test;
using Messages = std::vector<std::pair<juce::String, bool>>;

namespace
{
// Wraps the four numbers in a juce::Rectangle<int> so that expected bounds read in setBounds order
// and compare directly with getBounds() and statusDotBounds.
juce::Rectangle<int> box(int x, int y, int w, int h)
{
    return { x, y, w, h };
}
} // namespace

// Checks the pane as PaneRig leaves it: a key stored, onboarding marked, the key store's first
// answer taken. Only the visual panel's timer runs. The controller timer is stopped, and the
// request thread exists but has not started.
TEST(ChatPane, BuiltIdleWithItsChildrenInOrderAndNothingRunningButTheVisualTick)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;

    EXPECT_EQ(pane.currentContext, ChatComponent::StemsOverview);
    EXPECT_EQ(pane.currentChip, -1);
    EXPECT_EQ(pane.tabContext, ChatComponent::FullMix);
    EXPECT_EQ(pane.skillLevel, "Beginner");
    EXPECT_EQ(pane.spokenLanguage, "English");
    EXPECT_EQ(pane.messageCount, 0);
    EXPECT_EQ(pane.analysisStart, -1);
    EXPECT_EQ(pane.awaitingRefNoteSlot, -1);
    // Every busy or capture flag starts false. idle() in CaptureSupport.h checks the same flags
    // when a test ends.
    EXPECT_FALSE(pane.armed || pane.capturing || pane.masteringMode || pane.captureSending || pane.requestInFlight
                 || pane.contextAnalysed || pane.v2RequestPending || pane.hasLastMasteringAnalysis);
    EXPECT_EQ(pane.capturePeak, -70.0f);
    EXPECT_EQ(pane.pendingChannelIndex, -1);
    EXPECT_EQ(pane.bandLevelsAvg[6], -200.0f);
    EXPECT_EQ(pane.snapshotStore.capacity, 8u);
    EXPECT_TRUE(pane.contextHistories.empty());
    EXPECT_TRUE(pane.transcript.getMessageList().empty());
    EXPECT_TRUE(rig.historyLines().isEmpty());

    EXPECT_FALSE(pane.isTimerRunning());
    EXPECT_TRUE(pane.visualPanel.isTimerRunning());
    // apiThread is held through a base pointer, so the cast checks which concrete type the
    // constructor built. The ASSERT stops the test before a null thread would be dereferenced.
    auto* thread = dynamic_cast<OpenAIThread*>(pane.apiThread.get());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->getThreadName(), "NEMRO-OpenAI");
    EXPECT_FALSE(thread->isThreadRunning());

    EXPECT_FALSE(pane.transcript.isOpaque());
    // JUCE paints later children over earlier ones. This order therefore puts the welcome and
    // notice overlays on top of everything else, and the test checks it index by index.
    const juce::Component* order[] = { &pane.transcriptViewport, &pane.inputBox,       &pane.sendButton,
                                       &pane.analyzeButton,      &pane.textModeButton, &pane.visualModeButton,
                                       &pane.visualPanel,        &pane.ratingLabel,    &pane.ratingYesButton,
                                       &pane.ratingNoButton,     &pane.settingsNotice, &pane.apiKeyField,
                                       &pane.apiKeySaveButton,   &pane.welcomeOverlay, &pane.noticeOverlay };
    // The count is asserted first so that the loop's index into the fifteen-entry array cannot run
    // past its end.
    ASSERT_EQ(pane.getNumChildComponents(), static_cast<int>(std::size(order)));
    for (int i = 0; i < pane.getNumChildComponents(); ++i)
        EXPECT_EQ(pane.getChildComponent(i), order[i]) << i;
    // Each entry is cast to one common type so the braced list has a single element type. The
    // rating Yes button and the key save button are left out of this check.
    for (const juce::Component* hidden : { static_cast<const juce::Component*>(&pane.visualPanel),
                                           static_cast<const juce::Component*>(&pane.ratingLabel),
                                           static_cast<const juce::Component*>(&pane.ratingNoButton),
                                           static_cast<const juce::Component*>(&pane.noticeOverlay),
                                           static_cast<const juce::Component*>(&pane.settingsNotice),
                                           static_cast<const juce::Component*>(&pane.welcomeOverlay),
                                           static_cast<const juce::Component*>(&pane.apiKeyField) })
        EXPECT_FALSE(hidden->isVisible());
    EXPECT_TRUE(pane.inputBox.isVisible());
    EXPECT_EQ(pane.inputBox.getTextToShowWhenEmpty(), "Ask NEMRO anything about your mix...");
    EXPECT_EQ(pane.analyzeButton.getButtonText(), "Analyze");
}

// Feeds hand-written history lines through a close-and-reopen and checks how the pane rebuilds its
// contexts from them.
TEST(ChatPane, RestoresTheCurrentContextAndMergesTheDismissedAdvice)
{
    PaneRig rig;
    const juce::String longAnswer = juce::String::repeatedString("line\n", 60);
    // From the persist test below, CTX fields read as context, chip and a counter: 1 is the full
    // mix, 5 the stems overview, 0 a stem. MSG lines carry U for the user or A for an answer, then
    // the text.
    const juce::StringArray lines { "CTX|1|-1|2", "MSG|U|q",    "CTX|5|-1|3",          "MSG|U|hello", "MSG|Ux",
                                    "MSG|A|b|c",  "CTX|1|-1",   "MSG|A|" + longAnswer, "DIS|Kick:mud", "junk" };
    // The dismissed list holds a duplicate of the DIS line's entry and an empty string. After the
    // merge the processor keeps "Kick:mud" and "Pad:air" once each, and the empty string is
    // dropped.
    ChatComponent& pane = rig.reopenWith(lines, { "Pad:air", "Kick:mud", "" });

    // "MSG|Ux" is skipped, "CTX|1|-1" ignored (its message stays with the stems overview),
    // "b|c" keeps its bar.
    EXPECT_EQ(messagesOf(pane), (Messages { { "hello", true }, { "b|c", false }, { longAnswer, false } }));
    // The overview shows three messages and counts three. The malformed "MSG|Ux" line added
    // nothing.
    EXPECT_EQ(pane.messageCount, 3);
    const ChatComponent::ContextKey fullMix { ChatComponent::FullMix, -1 };
    ASSERT_EQ(pane.contextHistories.count(fullMix), 1u);
    EXPECT_EQ(pane.contextHistories[fullMix].messages, (Messages { { "q", true } }));
    // Restoring leaves the processor's lines exactly as given, "junk" included. Only a later
    // persist rewrites them.
    EXPECT_EQ(rig.historyLines(), lines);
    {
        const juce::ScopedLock lock(rig.processor->genreLock);
        EXPECT_EQ(rig.processor->dismissedAdvice, juce::StringArray({ "Kick:mud", "Pad:air" }));
    }

    // The posted scroll brings the end of the restored transcript into view.
    pane.setBounds(0, 0, 400, 300);
    ASSERT_TRUE(pumpPosted());
    ASSERT_GT(pane.transcript.getHeight(), pane.transcriptViewport.getHeight());
    // The end position is the transcript's height minus the viewport's height, which is the
    // largest view position the viewport allows.
    EXPECT_EQ(pane.transcriptViewport.getViewPositionY(), pane.transcript.getHeight() - pane.transcriptViewport.getHeight());
}

// Fills three contexts, each through sendMessage, which stores the text as an answer (MSG|A).
// Saved contexts are written in key order: stem 0, then full mix 1. The current one, the stems
// overview, comes last, followed by the DIS lines.
TEST(ChatPane, PersistsSavedContextsInKeyOrderThenTheCurrentOneThenTheDismissedAdvice)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.setContext(ChatComponent::Stem, 2);
    pane.sendMessage("kick | snare");
    pane.setContext(ChatComponent::FullMix, -1);
    pane.sendMessage("mix");
    pane.setContext(ChatComponent::StemsOverview, -1);
    pane.sendMessage("overview");
    rig.processor->addDismissedAdviceEntry("Kick:mud");
    pane.persistContextHistoriesToProcessor();
    // Each context has a counter of 1. The bars inside "kick | snare" are written unescaped; the
    // restore test shows that everything after the second bar is read back as the text.
    EXPECT_EQ(rig.historyLines(), juce::StringArray({ "CTX|0|2|1", "MSG|A|kick | snare", "CTX|1|-1|1", "MSG|A|mix",
                                                      "CTX|5|-1|1", "MSG|A|overview", "DIS|Kick:mud" }));

    // Switching to the pair already shown changes and writes nothing.
    rig.setHistoryLines({ "sentinel" }, { "Kick:mud" });
    pane.setContext(ChatComponent::StemsOverview, -1);
    EXPECT_EQ(rig.historyLines(), juce::StringArray({ "sentinel" }));
}

// Builds a stem context with a user line and an answer, and marks it analysed by hand as an
// Analyze would. It then checks that switching away and back restores both the messages and that
// state.
TEST(ChatPane, StemFullMixStemRestoresTranscriptAndStateAlsoAfterTheProjectIsReopened)
{
    PaneRig rig;
    ChatComponent* pane = rig.pane.get();
    pane->setContext(ChatComponent::Stem, 3);
    // transcript.addMessage does not count the message, so the counter is raised by hand.
    // sendMessage then counts the answer, which brings the total to the two expected later.
    ++pane->messageCount;
    pane->transcript.addMessage("How is the kick?", true);
    pane->sendMessage("| band | verdict |\n| sub | ok |");
    pane->contextAnalysed = true;
    pane->analysisStart = 1;
    const Messages stem = messagesOf(*pane);

    // A context never visited starts empty, with a zero count, not analysed, and analysisStart at
    // -1.
    pane->setContext(ChatComponent::FullMix, -1);
    EXPECT_TRUE(messagesOf(*pane).empty());
    EXPECT_EQ(pane->messageCount, 0);
    EXPECT_FALSE(pane->contextAnalysed);
    EXPECT_EQ(pane->analysisStart, -1);
    pane->sendMessage("mix advice");

    pane->setContext(ChatComponent::Stem, 3);
    EXPECT_EQ(messagesOf(*pane), stem);
    EXPECT_EQ(pane->messageCount, 2);
    EXPECT_TRUE(pane->contextAnalysed);
    EXPECT_EQ(pane->analysisStart, 1);

    // Close the window, save the project, open it in a new processor: every transcript
    // comes back with its bars (what an Analyze ran is not part of the saved lines).
    rig.pane.reset();
    // The saved state is loaded into a fresh processor on the same segment. The new pane therefore
    // sees only what went through getStateInformation and setStateInformation.
    juce::MemoryBlock state;
    rig.processor->getStateInformation(state);
    rig.processor = std::make_unique<NemroAudioProcessor>(rig.segment.get());
    rig.processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pane = &rig.makePane();
    pane->setContext(ChatComponent::Stem, 3);
    EXPECT_EQ(messagesOf(*pane), stem);
    EXPECT_EQ(pane->messageCount, 2);
    // The analysed flag is not part of the saved lines, so it comes back false even though the
    // messages and count return.
    EXPECT_FALSE(pane->contextAnalysed);
    pane->setContext(ChatComponent::FullMix, -1);
    EXPECT_EQ(messagesOf(*pane), (Messages { { "mix advice", false } }));
}

// For each context, checks the input's hint and which mode notice key, if any, the switch shows.
TEST(ChatPane, HintsAndModeNoticesPerContext)
{
    struct Case
    {
        ChatComponent::ChatContext context;
        int chip;
        const char* hint;
        const char* notice;   // empty: none
    };
    const Case cases[] = {
        { ChatComponent::Stem, 3, "Ask about Ch 4...", "mode_stem" },   // no Reader on the chip
        { ChatComponent::FullMix, -1, "Ask about the full mix...", "mode_full_mix" },
        { ChatComponent::Mastering, -1, "Ask about mastering...", "mode_mastering" },
        { ChatComponent::Spectrum, -1, "Ask about frequency masking...", "" },
        { ChatComponent::StereoPhase, -1, "Ask about stereo & phase...", "" },
    };
    PaneRig rig;
    for (const Case& c : cases)
    {
        // Every case gets a new pane, so a notice card left visible by the previous case cannot
        // affect this one.
        ChatComponent& pane = rig.makePane();
        pane.setBounds(0, 0, 400, 600);
        pane.setContext(c.context, c.chip);
        EXPECT_EQ(pane.inputBox.getTextToShowWhenEmpty(), c.hint) << c.hint;
        EXPECT_EQ(pane.noticeOverlay.isVisible(), juce::String(c.notice).isNotEmpty()) << c.hint;
        EXPECT_EQ(pane.noticeOverlay.key, c.notice);
        if (pane.noticeOverlay.isVisible())
        {
            // Without an editor around it the card covers the pane.
            EXPECT_EQ(pane.noticeOverlay.getParentComponent(), &pane);
            EXPECT_EQ(pane.noticeOverlay.getBounds(), pane.getLocalBounds());
        }
    }

    // Back to the stems overview, and to a channel that has a transcript but no counter:
    // those two wait for an empty transcript; the other contexts show theirs anyway.
    ChatComponent& pane = rig.makePane();
    // The switch to the full mix first makes the later switch to the stems overview a real change;
    // switching to the pair already shown does nothing.
    pane.setContext(ChatComponent::FullMix, -1);
    pane.noticeOverlay.setVisible(false);
    // These entries give stem 2 and mastering a transcript with one message but a zero counter.
    // The loop then shows that only the stems overview and a stem hold their notice back for a
    // non-empty transcript.
    pane.contextHistories[{ ChatComponent::Stem, 2 }] = { { { "old", false } }, 0, false, -1 };
    pane.contextHistories[{ ChatComponent::Mastering, -1 }] = { { { "old", false } }, 0, false, -1 };
    for (const auto& [context, chip, shown] : { std::make_tuple(ChatComponent::StemsOverview, -1, true),
                                                std::make_tuple(ChatComponent::Stem, 2, false),
                                                std::make_tuple(ChatComponent::Mastering, -1, true) })
    {
        pane.noticeOverlay.setVisible(false);
        pane.setContext(context, chip);
        EXPECT_EQ(pane.noticeOverlay.isVisible(), shown) << context;
    }

    // Inside the plug-in window the card covers the whole window.
    NemroPluginEditor editor(*rig.processor);
    editor.chat.setContext(ChatComponent::Mastering, -1);
    EXPECT_EQ(editor.chat.noticeOverlay.getParentComponent(), &editor);
    EXPECT_EQ(editor.chat.noticeOverlay.getBounds(), editor.getLocalBounds());
}

// Sets a mastering capture with an answer in flight by hand. It then checks which parts a switch
// to the spectrum keeps and which a switch to the full mix clears.
TEST(ChatPane, ACaptureSurvivesTheSpectrumButNoOtherSwitch)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.armed = pane.masteringMode = pane.requestInFlight = pane.captureSending = true;
    pane.busyPhase = 0.4f;
    pane.tickCount = 12;
    pane.analyzeButton.setButtonText("Asking...");
    pane.analyzeButton.setEnabled(false);
    pane.inputBox.setEnabled(false);
    pane.startTimer(30);

    pane.setContext(ChatComponent::Spectrum, -1);
    EXPECT_TRUE(pane.armed && pane.masteringMode);
    // The spectrum switch drops the pending request state: the request flags, busyPhase and the
    // disabled controls. The capture's armed state, tickCount and timer stay as they were.
    EXPECT_FALSE(pane.requestInFlight || pane.captureSending);
    EXPECT_EQ(pane.busyPhase, 0.0f);
    EXPECT_EQ(pane.tickCount, 12);
    EXPECT_TRUE(pane.isTimerRunning());
    EXPECT_EQ(pane.analyzeButton.getButtonText(), "Analyze");
    EXPECT_TRUE(pane.analyzeButton.isEnabled() && pane.inputBox.isEnabled());

    pane.setContext(ChatComponent::FullMix, -1);
    // Any other switch ends the capture, zeroes tickCount and stops the controller timer.
    EXPECT_FALSE(pane.armed || pane.masteringMode || pane.capturing);
    EXPECT_EQ(pane.tickCount, 0);
    EXPECT_FALSE(pane.isTimerRunning());
    EXPECT_EQ(pane.tabContext, ChatComponent::FullMix);
    // A stem switch moves visualChip to the new chip, while tabContext keeps its full-mix value.
    pane.setContext(ChatComponent::Stem, 7);
    EXPECT_EQ(pane.visualChip, 7);
    EXPECT_EQ(pane.tabContext, ChatComponent::FullMix);
}

TEST(ChatPane, AChannelAnEarlierAnswerCoveredStartsWithItsSection)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    // Each section holds a label, a text and a slot, where -1 means no slot. A section is found
    // either by its slot or by a label that matches the chip's "Ch N" name. The test's comment on
    // the stem-5 switch shows " CH 6 " being matched despite its spaces and capitals.
    pane.channelSections = { { "Kick In", "about the kick", -1 }, { "Bass", "about slot 4", 3 }, { " CH 6 ", "by name", -1 } };

    pane.setContext(ChatComponent::Stem, 3);   // by its slot
    EXPECT_EQ(messagesOf(pane), (Messages { { "about slot 4", false } }));
    EXPECT_EQ(pane.messageCount, 1);
    // The section fills the transcript, and the stem notice, which waits for an empty transcript,
    // stays hidden.
    EXPECT_FALSE(pane.noticeOverlay.isVisible());

    pane.setContext(ChatComponent::Stem, 5);   // "Ch 6" by its label
    EXPECT_EQ(messagesOf(pane), (Messages { { "by name", false } }));

    // Returning to stem 3 restores the saved transcript and does not add the section a second
    // time. Chip 9 matches no section and starts empty.
    pane.setContext(ChatComponent::Stem, 3);   // the section is not added twice
    EXPECT_EQ(messagesOf(pane), (Messages { { "about slot 4", false } }));
    pane.setContext(ChatComponent::Stem, 9);
    EXPECT_TRUE(messagesOf(pane).empty());
}

// Checks showNotice's queue: a key already on screen is dropped, while queued keys may repeat. It
// also checks that "Got it" shows the next waiting notice unless its key was silenced while it
// waited.
TEST(ChatPane, NoticeQueueAndSilencing)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.setBounds(0, 0, 400, 600);
    SystemNoticeOverlay& notice = pane.noticeOverlay;
    const auto gotIt = [&notice] { notice.gotItButton.onClick(); };

    pane.showNotice("a", "A", "first");
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.key, "a");
    pane.showNotice("a", "A", "again");   // the key on screen: dropped
    pane.showNotice("b", "B", "");
    pane.showNotice("b", "B", "");        // only queued: queued twice
    pane.showNotice("c", "C", "");
    EXPECT_EQ(notice.body, "first");
    // The queue holds b, b and c. The repeated "a" was dropped because "a" was on screen at the
    // time.
    ASSERT_EQ(notice.queue.size(), 3u);

    setPreference("notice_off_c", true);  // silenced while it waits
    gotIt();
    EXPECT_EQ(notice.key, "b");
    EXPECT_TRUE(notice.isVisible());
    gotIt();
    EXPECT_EQ(notice.key, "b");
    gotIt();
    // The third "Got it" reaches c, finds it silenced and skips it. With nothing left, the card
    // hides and clears its key.
    EXPECT_FALSE(notice.isVisible());
    EXPECT_TRUE(notice.queue.empty());
    EXPECT_TRUE(notice.key.isEmpty());

    // "Don't show again" silences the key for good; a silenced key is neither shown nor queued.
    pane.showNotice("d", "D", "");
    notice.dontShowAgainToggle.setToggleState(true, juce::dontSendNotification);
    gotIt();
    // Ticking the toggle before "Got it" makes isSilenced("d") true. After that, showNotice for d
    // neither shows it nor queues it behind e.
    EXPECT_TRUE(SystemNoticeOverlay::isSilenced("d"));
    pane.showNotice("d", "D", "");
    EXPECT_FALSE(notice.isVisible());
    pane.showNotice("e", "E", "");
    pane.showNotice("d", "D", "");
    EXPECT_TRUE(notice.queue.empty());
    EXPECT_FALSE(notice.dontShowAgainToggle.getToggleState());   // unticked for each new notice

    // With an empty key nothing is stored.
    gotIt();
    pane.showNotice("", "", "no key");
    ASSERT_TRUE(notice.isVisible());
    notice.dontShowAgainToggle.setToggleState(true, juce::dontSendNotification);
    gotIt();
    // The prefix alone is checked: an empty key must not create a "notice_off_" preference even
    // with the toggle ticked.
    EXPECT_FALSE(NemroPrefs()->containsKey("notice_off_"));

    // Another card over the window drops the waiting notices; the notice card itself keeps them.
    pane.showNotice("f", "F", "");
    pane.showNotice("g", "G", "");
    // Showing the notice card itself as the full-window card keeps the one waiting notice, g. Any
    // other card hides the notice and empties its queue and key.
    pane.showOverlayFullWindow(notice);
    EXPECT_EQ(notice.queue.size(), 1u);
    juce::Component card;
    pane.showOverlayFullWindow(card);
    EXPECT_FALSE(notice.isVisible());
    EXPECT_TRUE(notice.queue.empty());
    EXPECT_TRUE(notice.key.isEmpty());
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(card.getParentComponent(), &pane);
    EXPECT_EQ(card.getBounds(), pane.getLocalBounds());
    // The card is a local object, so it is taken off the pane before the test ends.
    pane.removeChildComponent(&card);
}

// Works through SystemNoticeOverlay::card() at fixed sizes. At 600 by 400 with no text, the card
// is 460 wide, inset 70 on each side, and at its 150 minimum height. It sits at y 125, which is
// (400 - 150) / 2.
TEST(ChatPane, NoticeCardSize)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SystemNoticeOverlay notice;

    notice.setSize(600, 400);
    EXPECT_EQ(notice.card(), juce::Rectangle<float>(70.0f, 125.0f, 460.0f, 150.0f));   // no title, no body
    notice.title = "Full Mix mode.";
    const juce::Rectangle<float> titled = notice.card();
    EXPECT_EQ(titled.getHeight(), 150.0f);                                            // still the minimum

    // At 170 high the card keeps its 150 minimum height and stands at y 10.
    notice.setSize(300, 170);                                                          // under 174 high
    EXPECT_EQ(notice.card().getHeight(), 150.0f);
    EXPECT_EQ(notice.card().getY(), 10.0f);

    notice.setSize(600, 400);
    notice.body = juce::String::repeatedString("A long body that wraps over many lines. ", 60);
    // A long body makes the card grow, but only to the overlay's height minus 24: 400 - 24 = 376.
    EXPECT_EQ(notice.card().getHeight(), 376.0f);                                     // the window minus 24

    // The buttons stand under the card of the notice that is taken.
    notice.setVisible(false);
    ASSERT_TRUE(notice.prepare("k", "Title", "Body"));
    const juce::Rectangle<float> c = notice.card();
    // The buttons are placed from the card's bottom minus 16. "Got it" is 120 by 30, centred, and
    // ends at that line. The toggle is 190 by 22, sits 26 in from the card's left edge and 60
    // above that line.
    const int b = static_cast<int>(c.getBottom() - 16.0f);
    EXPECT_EQ(notice.gotItButton.getBounds(), box(static_cast<int>(c.getX() + c.getWidth() * 0.5f) - 60, b - 30, 120, 30));
    EXPECT_EQ(notice.dontShowAgainToggle.getBounds(), box(static_cast<int>(c.getX()) + 26, b - 60, 190, 22));
}

// Checks the layout at 400 by 600. The stored key means no key row, and the record id leaves room
// for the rating row.
TEST(ChatPane, LayoutAtTheWorkedExampleAndAtTheWindowsDefaultSize)
{
    PaneRig rig;   // a key is stored: no key row
    ChatComponent& pane = *rig.pane;
    pane.lastRecordId = "rec-1";
    pane.setBounds(0, 0, 400, 600);
    // Analyze stands 6 from the right edge: 400 - 6 - 80 = 314. The status dot ends 8 before it at
    // 306 and is centred on the 4..30 button row.
    EXPECT_EQ(pane.analyzeButton.getBounds(), box(314, 4, 80, 26));
    EXPECT_EQ(pane.textModeButton.getBounds(), box(6, 4, 58, 26));
    EXPECT_EQ(pane.visualModeButton.getBounds(), box(68, 4, 64, 26));
    EXPECT_EQ(pane.statusDotBounds, box(296, 12, 10, 10));
    // Send stands 6 from the right and the bottom: 400 - 6 - 52 = 342 and 600 - 6 - 32 = 562. The
    // input fills from 6 to 4 before Send, a width of 332.
    EXPECT_EQ(pane.sendButton.getBounds(), box(342, 562, 52, 32));
    EXPECT_EQ(pane.inputBox.getBounds(), box(6, 562, 332, 32));
    // The rating row stands 7 above the input row. No is 350 = 400 - 6 - 44, Yes is 302 = 350 - 4
    // - 44, and the label ends 8 before Yes, giving 294 - 6 = 288.
    EXPECT_EQ(pane.ratingNoButton.getBounds(), box(350, 531, 44, 24));
    EXPECT_EQ(pane.ratingYesButton.getBounds(), box(302, 531, 44, 24));
    EXPECT_EQ(pane.ratingLabel.getBounds(), box(6, 531, 288, 24));
    // The transcript and the visual panel share the area from 34 (the top row's 4 + 26 + 4) down
    // to 530, with a 2-pixel inset at the sides.
    EXPECT_EQ(pane.transcriptViewport.getBounds(), box(2, 34, 396, 496));
    EXPECT_EQ(pane.visualPanel.getBounds(), box(2, 34, 396, 496));
    EXPECT_EQ(pane.transcript.getWidth(), 396);
    EXPECT_FALSE(pane.apiKeyField.isVisible());

    // The plug-in window as a host first shows it (the Stems tab: the pane on the right two
    // thirds, under the tab bar), with no key in the keyring yet: the key row stands on the
    // input row.
    rig.pane.reset();
    NemroPluginEditor editor(*rig.processor);
    ASSERT_TRUE(paneSettled(editor.chat, 10000));
    // The editor's 1020 by 680 default places the pane on the right 680 pixels, from x 340, and
    // 104 down under the tab bar. That leaves 576 pixels of height.
    EXPECT_EQ(editor.getBounds(), box(0, 0, 1020, 680));
    const ChatComponent& chat = editor.chat;
    EXPECT_EQ(chat.getBounds(), box(340, 104, 680, 576));
    EXPECT_EQ(chat.analyzeButton.getBounds(), box(594, 4, 80, 26));
    EXPECT_EQ(chat.statusDotBounds, box(576, 12, 10, 10));
    EXPECT_EQ(chat.inputBox.getBounds(), box(6, 538, 612, 32));
    EXPECT_EQ(chat.sendButton.getBounds(), box(622, 538, 52, 32));
    EXPECT_TRUE(chat.apiKeyField.isVisible());
    // With no key stored, the key row is 24 high and stands 10 above the input row at 538. The
    // field is 588 wide, ending 4 before the 76-wide save button, which is 6 from the right edge.
    EXPECT_EQ(chat.apiKeyField.getBounds(), box(6, 504, 588, 24));
    EXPECT_EQ(chat.apiKeySaveButton.getBounds(), box(598, 504, 76, 24));
    EXPECT_EQ(chat.transcriptViewport.getBounds(), box(2, 34, 676, 466));
}

// Scrolls are posted, not run at once, so each value is read only after pumpPosted. The thirty
// answers make the transcript more than 300 pixels taller than the view.
TEST(ChatPane, ScrollsAreDeferredAndReadTheSizesWhenTheyRun)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.setBounds(0, 0, 400, 300);
    for (int i = 0; i < 30; ++i)
        pane.sendMessage("message " + juce::String(i));
    ASSERT_TRUE(pumpPosted());
    const int end = pane.transcript.getHeight() - pane.transcriptViewport.getHeight();
    ASSERT_GT(end, 300);
    struct Case
    {
        int y, expected;
    };
    // The cases show that scrollToTopOfNewMessage(y) places the view 8 above y and never above 0.
    // For example, 9 gives 1 and 200 gives 192.
    for (const Case& c : { Case { 0, 0 }, Case { 8, 0 }, Case { 9, 1 }, Case { 200, 192 } })
    {
        pane.scrollToTopOfNewMessage(c.y);
        ASSERT_TRUE(pumpPosted());
        EXPECT_EQ(pane.transcriptViewport.getViewPositionY(), c.expected) << c.y;
    }
    pane.scrollToBottom();
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(pane.transcriptViewport.getViewPositionY(), end);

    // A resize scrolls to the end while the context has messages, else to the top.
    pane.transcriptViewport.setViewPosition(0, 100);
    // A resize scrolls to the end while the context counts messages. Setting messageCount to 0
    // makes the next resize go to the top instead, even though the messages are still there.
    pane.setSize(400, 320);
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(pane.transcriptViewport.getViewPositionY(), pane.transcript.getHeight() - pane.transcriptViewport.getHeight());
    pane.messageCount = 0;
    pane.setSize(400, 300);
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(pane.transcriptViewport.getViewPositionY(), 0);

    // A transcript shorter than the view stays at the top.
    pane.setContext(ChatComponent::FullMix, -1);
    pane.sendMessage("short");
    pane.scrollToBottom();
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(pane.transcriptViewport.getViewPositionY(), 0);

    // A scroll whose pane is gone before it runs does nothing.
    pane.scrollToBottom();
    pane.scrollToTopOfNewMessage(50);
    rig.pane.reset();
    pump(20);
}

// Paints the pane in each activity state and samples pixels. One is the status dot's centre: (301,
// 17) for the 296, 12, 10, 10 box. Others are the pane's top border and points of the activity bar
// across the transcript's top rows.
TEST(ChatPane, StatusDotAndActivityBarPerState)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.setBounds(0, 0, 400, 200);
    pane.currentContext = ChatComponent::FullMix;
    const juce::Colour base = NemroCol::bgChat;
    // What moves in the bar and the dot in the design's colours where they can be read on the
    // pane and the bar's track (here the Dark palette), else the palette's nearest
    // (NemroCol::readableOn).
    const auto readable = [](juce::Colour c, juce::Colour ground = NemroCol::bgChat) { return NemroCol::readableOn(c, ground); };
    const juce::Colour busyBand = base.overlaidWith(NemroCol::accent.withAlpha(static_cast<juce::uint8>(0x26)));
    const juce::Colour busySweep = busyBand.overlaidWith(readable(NemroCol::accent.withAlpha(static_cast<juce::uint8>(0xd9)), busyBand));
    const juce::Colour captureTrack = base.overlaidWith(juce::Colour(0x2ebb1030));
    const juce::Colour progressEnd = readable(juce::Colour(0xccff3040), captureTrack);
    const juce::Colour idleDot = readable(NemroCol::border.brighter(0.3f));
    EXPECT_EQ(idleDot, NemroCol::textMid);   // the design's grey is too faint on the pane

    struct Case
    {
        const char* state;
        std::function<void(ChatComponent&)> set;
        juce::Colour dot;
        std::vector<std::pair<juce::Point<int>, juce::Colour>> pixels;
    };
    // In the half-window capture, 7500 ms of elapsed capture fills the 400-pixel bar to x 200. The
    // sample at 199 is therefore on the progress, and 201 is on the bare track.
    const Case cases[] = {
        { "idle", [](ChatComponent&) {}, idleDot, { { { 100, 34 }, base } } },
        { "idle after an Analyze here", [](ChatComponent& p) { p.contextAnalysed = true; },
          base.overlaidWith(readable(juce::Colour(0x8c3fb058))), { { { 100, 34 }, base } } },
        { "armed", [](ChatComponent& p) { p.armed = true; }, juce::Colour(0xffe07b00),
          { { { 100, 34 }, base.overlaidWith(NemroCol::readableFaded(juce::Colour(0xffe07b00), base, 0.6f)) } } },
        { "capturing half of the window",
          [](ChatComponent& p) {
              p.capturing = true;
              p.captureElapsedMs = 7500;
          },
          juce::Colour(0xffc01e36),
          { { { 350, 34 }, base.overlaidWith(juce::Colour(0x2ebb1030)) },
            { { 199, 32 }, base.overlaidWith(readable(juce::Colour(0x99ffffff), captureTrack.overlaidWith(progressEnd))) },
            { { 201, 34 }, base.overlaidWith(juce::Colour(0x2ebb1030)) } } },
        { "capturing a master",
          [](ChatComponent& p) {
              p.capturing = true;
              p.currentContext = ChatComponent::Mastering;
          },
          juce::Colour(0xffc01e36),
          { { { 200, 34 }, captureTrack.overlaidWith(readable(juce::Colour(0xd9c01e36), captureTrack)) },
            { { 100, 34 }, base.overlaidWith(juce::Colour(0x2ebb1030)) } } },
        { "waiting for an Analyze's answer", [](ChatComponent& p) { p.captureSending = true; }, juce::Colour(0xffc01e36),
          { { { 200, 34 }, busySweep }, { { 100, 33 }, busyBand } } },
        { "waiting for a question's answer", [](ChatComponent& p) { p.requestInFlight = true; },
          idleDot, { { { 200, 35 }, busySweep }, { { 300, 35 }, busyBand } } },
    };
    for (const Case& c : cases)
    {
        // All flags and the context are reset before each case, so a state set by an earlier case
        // cannot carry into this painting.
        pane.contextAnalysed = pane.armed = pane.capturing = pane.captureSending = pane.requestInFlight = false;
        pane.currentContext = ChatComponent::FullMix;
        pane.captureElapsedMs = 0;
        pane.busyPhase = 0.5f;   // the pulse at its height, the sweep over 156..244
        c.set(pane);
        juce::Image image(juce::Image::ARGB, 400, 200, true);
        {
            juce::Graphics g(image);
            pane.paint(g);
            pane.paintOverChildren(g);   // the bar goes over the transcript's top rows
        }
        // A channel distance of up to 3 lets the samples pass despite small rounding in blended
        // colours.
        EXPECT_LE(nemro::test::channelDistance(image.getPixelAt(301, 17), c.dot), 3) << c.state;
        EXPECT_EQ(image.getPixelAt(200, 0), NemroCol::border) << c.state;
        for (const auto& [at, colour] : c.pixels)
            EXPECT_LE(nemro::test::channelDistance(image.getPixelAt(at.x, at.y), colour), 3)
                << c.state << " at " << at.x << "," << at.y;
    }
}

// Checks that paint() times itself only while a request is in flight. The idle paint adds no call,
// and the two busy paints add two. The sum must reach at least the longest single paint.
TEST(ChatPane, PaintIsTimedOnlyWhileSomethingIsInProgress)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.setBounds(0, 0, 300, 200);
    juce::Image image(juce::Image::ARGB, 300, 200, true);
    juce::Graphics g(image);
    pane.paint(g);
    EXPECT_EQ(pane.paintCalls, 0);
    pane.requestInFlight = true;
    pane.paint(g);
    pane.paint(g);
    EXPECT_EQ(pane.paintCalls, 2);
    EXPECT_GE(pane.paintMsSum, pane.paintMsMax);
    EXPECT_GT(pane.paintMsMax, 0.0);
}

// The stored visual_mode preference is read when the pane is built. refreshVisualPanel is called
// directly to apply the mode without waiting for the panel's tick.
TEST(ChatPane, TheViewSwitchIsStoredAndTheSpectrumAlwaysShowsTheTranscript)
{
    PaneRig rig;
    setPreference("visual_mode", true);
    ChatComponent& pane = rig.makePane();
    EXPECT_TRUE(pane.visualMode);
    pane.refreshVisualPanel();
    EXPECT_TRUE(pane.visualPanel.isVisible());
    EXPECT_FALSE(pane.transcriptViewport.isVisible());
    EXPECT_EQ(pane.visualModeButton.findColour(juce::TextButton::buttonColourId), NemroCol::accentLo);
    EXPECT_EQ(pane.textModeButton.findColour(juce::TextButton::buttonColourId), NemroCol::bgCard);

    pane.setContext(ChatComponent::Spectrum, -1);
    pane.refreshVisualPanel();
    // The spectrum always shows the transcript. visualMode itself stays true, so the full mix
    // shows the panel again.
    EXPECT_FALSE(pane.visualPanel.isVisible());
    EXPECT_TRUE(pane.transcriptViewport.isVisible());
    EXPECT_TRUE(pane.visualMode);
    pane.setContext(ChatComponent::FullMix, -1);
    pane.refreshVisualPanel();
    EXPECT_TRUE(pane.visualPanel.isVisible());

    // Typing a question goes back to the text view.
    pane.inputBox.setText("why?");
    // Sending a typed question switches to the text view and stores false in the preference.
    pane.inputBox.onReturnKey();
    EXPECT_FALSE(pane.visualMode);
    EXPECT_TRUE(pane.transcriptViewport.isVisible());
    EXPECT_FALSE(NemroPrefs()->getBoolValue("visual_mode", true));
    EXPECT_EQ(pane.textModeButton.findColour(juce::TextButton::buttonColourId), NemroCol::accentLo);

    // The same choice again writes nothing.
    NemroPrefs::settingsFile().deleteFile();
    pane.setVisualMode(false);
    EXPECT_FALSE(NemroPrefs::settingsFile().exists());
}

// What the visual panel's 700 ms tick sets (the selected view's button, the transcript or the
// panel, the context's picture) is on screen from the pane's first frame and after a context
// switch: the tick changes no pixel.
TEST(ChatPane, TheViewIsPaintedWithoutWaitingForTheVisualTick)
{
    // Checks that what the visual tick would set is already painted: snapshots taken before and
    // after a refreshVisualPanel call must match.
    PaneRig rig;
    // A user who silenced the mode notices of the contexts switched to: their cards would cover
    // the middle of the pane.
    for (const int context : { ChatComponent::Spectrum, ChatComponent::Mastering })
        if (const auto* notice = nemro::chat::modeNotice(context))
            setPreference(("notice_off_" + std::string(notice->key)).c_str(), true);
    for (const bool visual : { false, true })
    {
        SCOPED_TRACE(visual ? "visual view" : "text view");
        setPreference("visual_mode", visual);
        // buildPane skips paneSettled, so no message runs and the visual panel's tick cannot fire
        // before the first snapshot.
        ChatComponent& pane = rig.buildPane();   // no message loop from here on: no tick either
        pane.setBounds(0, 0, 480, 680);
        const auto paintedBeforeAndAfterATick = [&pane](const char* when) {
            const juce::Image before = pane.createComponentSnapshot(pane.getLocalBounds(), true, 1.0f);
            pane.refreshVisualPanel();
            const juce::Image after = pane.createComponentSnapshot(pane.getLocalBounds(), true, 1.0f);
            EXPECT_EQ(nemro::test::differingPixels(before, after), 0) << when;
            return before;
        };

        EXPECT_EQ(pane.visualPanel.isVisible(), visual);
        EXPECT_NE(pane.transcriptViewport.isVisible(), visual);
        const juce::Image first = paintedBeforeAndAfterATick("the first frame");
        juce::TextButton& selected = visual ? pane.visualModeButton : pane.textModeButton;
        juce::TextButton& other = visual ? pane.textModeButton : pane.visualModeButton;
        // The selected button's interior, shrunk by 3 to avoid its edge, must hold more than 200
        // accent pixels within a distance of 8. The other button's interior must hold none.
        EXPECT_GT(nemro::test::pixelsNear(first, selected.getBounds().reduced(3), NemroCol::accentLo, 8), 200);
        EXPECT_EQ(nemro::test::pixelsNear(first, other.getBounds().reduced(3), NemroCol::accentLo, 8), 0);

        pane.setContext(ChatComponent::Spectrum, -1);   // never a picture
        paintedBeforeAndAfterATick("switched to the spectrum");
        pane.setContext(ChatComponent::Mastering, -1);
        // The silenced mastering notice keeps its card off the pane, so it cannot alter the
        // snapshot.
        EXPECT_FALSE(pane.noticeOverlay.isVisible());
        paintedBeforeAndAfterATick("switched to mastering");
    }
}

// Exercises the skill and language setters, whose second argument decides whether a confirmation
// message is added. It also checks notifyRefLoaded.
TEST(ChatPane, ProficiencyLanguageAndReferenceMessages)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    const auto skillInProcessor = [&rig] {
        const juce::ScopedLock lock(rig.processor->genreLock);
        return rig.processor->skillLevel;
    };
    const auto fillCaches = [&pane] {
        pane.channelSections = { { "Kick", "kick text", 0 } };
        pane.lastFullMixAnswer = "mix";
        pane.lastMasteringAnswer = "master";
    };

    // With true, the level reaches both the pane and the processor, and no message is added.
    pane.setSkillLevel("Intermediate", true);
    EXPECT_EQ(pane.skillLevel, "Intermediate");
    EXPECT_EQ(skillInProcessor(), "Intermediate");
    EXPECT_EQ(pane.messageCount, 0);

    fillCaches();
    pane.setSkillLevel("Expert", false);
    EXPECT_EQ(pane.messageCount, 1);
    EXPECT_EQ(messagesOf(pane).back().first, "Proficiency set to Expert. I will adapt my language accordingly.");
    EXPECT_TRUE(pane.channelSections.empty() && pane.lastFullMixAnswer.isEmpty() && pane.lastMasteringAnswer.isEmpty());

    fillCaches();
    // Setting the same level again still posts a confirmation but leaves the cached channel
    // sections and answers in place. The change to Expert above had cleared them.
    pane.setSkillLevel("Expert", false);   // unchanged: confirmed again, the caches stay
    EXPECT_EQ(pane.messageCount, 2);
    EXPECT_EQ(pane.channelSections.size(), 1u);

    pane.setSpokenLanguage("Dutch", false);
    EXPECT_TRUE(messagesOf(pane).back().first.startsWith("Taal ingesteld op Nederlands."));
    EXPECT_TRUE(pane.channelSections.empty());
    pane.setSpokenLanguage(juce::String::fromUTF8(u8"Español"), false);
    // For Spanish the confirmation text is the English one, while spokenLanguage keeps the name as
    // given.
    EXPECT_EQ(messagesOf(pane).back().first, "Language set to English. All responses will be in English.");
    EXPECT_EQ(pane.spokenLanguage, juce::String::fromUTF8(u8"Español"));
    pane.setSpokenLanguage("German", true);
    EXPECT_EQ(pane.messageCount, 4);
    EXPECT_TRUE(pane.buildLanguageDirective().isNotEmpty());
    // A German setting gives a non-empty language directive, while English gives an empty one.
    pane.setSpokenLanguage("English", true);
    EXPECT_TRUE(pane.buildLanguageDirective().isEmpty());

    pane.notifyRefLoaded(0, "Track A");
    // Reference slot 0 is shown to the user as "Reference 1" and "Ref 1", and the pane waits for a
    // note on that slot.
    EXPECT_EQ(pane.awaitingRefNoteSlot, 0);
    EXPECT_TRUE(messagesOf(pane).back().first.startsWith("Reference 1 loaded - Track A."));
    EXPECT_EQ(pane.inputBox.getTextToShowWhenEmpty(), "What do you like about Ref 1?");
    EXPECT_EQ(pane.messageCount, 5);
    // Six lines: one CTX line for the current context plus one MSG line for each of the five
    // counted messages.
    EXPECT_EQ(rig.historyLines().size(), 6);   // every message is in the processor at once
}

// Only the exact value "1" of NEMRO_V2_FORCE_LEGACY forces the legacy road. An unset variable, "1
// " and "true" leave it off.
TEST(ChatPane, LegacySwitchIsExactlyOne)
{
    struct Case
    {
        const char* value;   // null: not set
        bool countersReset;
    };
    for (const Case& c : { Case { nullptr, true }, Case { "1 ", true }, Case { "true", true }, Case { "1", false } })
    {
        const ScopedEnvironment legacy("NEMRO_V2_FORCE_LEGACY", c.value);
        PaneRig rig;
        // The rig's first pane is destroyed before the counters are set, so the pane built next is
        // the one whose constructor resets them or leaves them alone.
        rig.pane.reset();
        rig.processor->masterReadFailCount = 5;
        rig.processor->legacyPromptHits = 7;
        ChatComponent& pane = rig.makePane();
        EXPECT_EQ(ChatComponent::legacyRequestsForced(), !c.countersReset) << (c.value ? c.value : "unset");
        EXPECT_EQ(rig.processor->masterReadFailCount.load(), c.countersReset ? 0 : 5);
        EXPECT_EQ(rig.processor->legacyPromptHits.load(), c.countersReset ? 0 : 7);
        // The constructor builds the engines unless the legacy road is forced.
        EXPECT_EQ(pane.dataSource != nullptr, c.countersReset);
        EXPECT_EQ(pane.orchestrator != nullptr, c.countersReset);
        EXPECT_EQ(pane.createEvidenceEngines(), c.countersReset);
        if (pane.orchestrator != nullptr)
        {
            // The orchestrator refers to the pane's own data source. Calling createEvidenceEngines
            // again returns true and keeps the same orchestrator object.
            EXPECT_EQ(&pane.orchestrator->source, pane.dataSource.get());
            auto* const first = pane.orchestrator.get();
            EXPECT_TRUE(pane.createEvidenceEngines());
            EXPECT_EQ(pane.orchestrator.get(), first);
        }
    }
}

// With an own key the requests name the model the settings show: the stored choice, else the
// settings' first choice.
TEST(ChatPane, TheModelIsAskedForOnlyWithAnOwnKey)
{
    // "abc-123" lacks the "sk-" prefix and gets no model, just as an empty key does. An own key
    // with no stored choice gets "gpt-5-mini". The request thread's metadata carries the same
    // model as the pane.
    struct Case
    {
        const char* key;
        const char* preference;   // null: none stored
        const char* model;
    };
    for (const Case& c : { Case { "sk-own-123", "gpt-4o", "gpt-4o" }, Case { "abc-123", "gpt-4o", "" },
                           Case { "sk-own-123", nullptr, "gpt-5-mini" }, Case { "", "gpt-4o", "" } })
    {
        PaneRig rig(c.key);
        if (c.preference != nullptr)
            setPreference("ai_model", juce::String(c.preference));
        ChatComponent& pane = rig.makePane();
        EXPECT_EQ(pane.aiModel, c.model) << c.key;
        EXPECT_EQ(pane.apiThread->meta.model, c.model) << c.key;
    }
}

// While requestInFlight is set, Return, Send and Analyze all do nothing: the input keeps its text
// untrimmed and nothing is counted.
TEST(ChatPane, NothingIsSentOrStartedWhileARequestIsInFlight)
{
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    pane.requestInFlight = true;
    pane.inputBox.setText("  what about the kick?  ");
    pane.inputBox.onReturnKey();
    pane.sendButton.onClick();
    pane.analyzeButton.onClick();
    EXPECT_EQ(pane.inputBox.getText(), "  what about the kick?  ");
    EXPECT_EQ(pane.messageCount, 0);

    // Idle again: the trimmed question reaches the controller and the input empties.
    pane.requestInFlight = false;
    // Once idle, Return sends the trimmed text as a user message and empties the input. Input made
    // only of spaces adds nothing.
    pane.inputBox.onReturnKey();
    EXPECT_TRUE(pane.inputBox.isEmpty());
    ASSERT_FALSE(messagesOf(pane).empty());
    EXPECT_EQ(messagesOf(pane).front(), std::make_pair(juce::String("what about the kick?"), true));
    pane.inputBox.setText("   ");
    const int before = pane.messageCount;
    pane.inputBox.onReturnKey();
    EXPECT_EQ(pane.messageCount, before);
}

// A raw server holds the request without answering. The test checks that destroying the pane
// returns within the scaled 3000 ms limit, runs no reply callback, and still writes the history.
TEST(ChatPane, ShutsDownWithinSecondsWithARequestStuckOnAStalledService)
{
    RawHttpServer server;
    server.script({ RawHttpServer::Mode::Hold });
    PaneRig rig;
    setPreference(NemroPrefs::serviceAddressKey, juce::String(server.url()));
    rig.pane->setBounds(0, 0, 400, 600);
    rig.pane->sendMessage("before the request");
    // Waiting for the held request would take the server's hold, many times the limit below.
    auto* thread = dynamic_cast<OpenAIThread*>(rig.pane->apiThread.get());
    ASSERT_NE(thread, nullptr);
    // Both limits are set to the server's hold, so the thread cannot give up on its own before the
    // pane is destroyed. A quick return can then come only from the shutdown.
    thread->limits = { RawHttpServer::holdMs(), RawHttpServer::holdMs() };
    bool answered = false;
    rig.pane->apiThread->startRequest("sk-test-key-0001", "{\"q\":1}", [&answered](bool, juce::String) { answered = true; });
    ASSERT_TRUE(server.waitForRequests(1, 10000));

    const auto start = std::chrono::steady_clock::now();
    rig.pane.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(nemro::test::waitLimitMs(3000)));
    // pump gives a late callback a chance to run. answered must still be false afterwards.
    pump(200);
    EXPECT_FALSE(answered);
    // The pane persisted on destruction: the stems overview with its one answer, and no line for
    // the request that never returned.
    EXPECT_EQ(rig.historyLines(), juce::StringArray({ "CTX|5|-1|1", "MSG|A|before the request" }));
    // The held request is released at the end so the server can close its connection.
    server.releaseHeld();
}
