// The evidence path through the pane: a Full Mix Analyze with NEMRO Readers in processes of
// their own reaches the advice-service stand-in as one evidence request (the body member by
// member), its answer is bound, filed, shown, rated and counted, and a follow-up carries the
// same snapshot; the roads that send nothing (refusals, the acknowledgement, a missing key)
// end idle; replies that fail or cannot be bound are never filed; the chain report belongs to
// the Analyze that armed it; the diagnostics file; and the visual view's pictures and the
// editor's tab marks of an answered Analyze.

#include "chat/text/EvidenceRequest.h"
#include "editor/PluginEditor.h"
#include "engine/evidence/MeasurementBoxV2.h"
#include "engine/product/BoxFilling.h"
#include "engine/product/FollowUpRouter.h"
#include "engine/product/ProductOrchestrator.h"
#include "processor/AudioAnalysis.h"
#include "reader/plugin/UserFolder.h"
#include "tests/chat/CaptureSupport.h"
#include "tests/chat/legacy/LegacySession.h"
#include "tests/chat/text/TestBodyJson.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/ReaderProcess.h"
#include "tolerances/GenreTolerances.h"

#include <gtest/gtest.h>

#include <optional>

using namespace nemro::chat::test;
using nemro::processor_test::TestHost;
using nemro::test::ReaderProcess;
namespace product = nemro::product;
using nemro::test::keysOf;

namespace
{
// Resolves a name inside the folder that reader::userNemroFolder returns. The tests read the files
// the pane writes there: the trend table, the diagnostics, the chain report and the last response.
juce::File userFile(const char* name)
{
    return nemro::reader::userNemroFolder().getChildFile(name);
}

// Walks the transcript in order, skips the user's own lines, and returns the first reply that
// begins with `start`. It returns an empty string when no reply matches, so callers test
// isNotEmpty rather than compare text.
juce::String messageStartingWith(const ChatComponent& pane, const juce::String& start)
{
    for (const auto& [text, isUser] : pane.transcript.getMessageList())
        if (!isUser && text.startsWith(start))
            return text;
    return {};
}

// Counts the answers the orchestrator's history holds under the (context, subject) pair. A pair
// that was never filed gives 0 rather than a failure. The pane must have an orchestrator, because
// it is dereferenced without a check, so a legacy pane cannot be passed.
std::size_t filedAnswers(const ChatComponent& pane, product::Context context, const std::string& subject)
{
    const auto* filed = pane.orchestrator->history.find({ context, subject });
    return filed != nullptr ? filed->responses.size() : 0;
}

// The pane in Sending, as a finished capture leaves it.
void sending(ChatComponent& pane)
{
    // The chained assignment sets both flags to true. With the button disabled and relabelled as
    // well, the pane looks just as it does after a finished capture. Each query the tests then
    // call must bring the pane back to idle by itself.
    pane.requestInFlight = pane.captureSending = true;
    pane.analyzeButton.setButtonText("Asking...");
    pane.analyzeButton.setEnabled(false);
}

struct WithReaders : ::testing::Test
{
    ScopedTestHome home;
    StandIn standIn;
    TestHost host { 48000.0, 512 };
    // This is a reference into `host`, so it is valid only because `host` is declared above it.
    NemroAudioProcessor& processor = host.p();
    std::vector<std::unique_ptr<ReaderProcess>> readers;
    std::vector<int> slots;

    // Each Reader process is attached to the host's shared segment, and `receive` returns the slot
    // it took; a negative value means it took none. An ASSERT inside this helper ends only the
    // helper, not the test that called it.
    void startReaders(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            readers.push_back(std::make_unique<ReaderProcess>(host.segment.get()));
            // On failure the message prints the Reader executable's path, which tells a missing
            // build apart from a process that would not start.
            ASSERT_TRUE(readers.back()->started()) << nemro::test::readerExecutable();
            slots.push_back(readers.back()->receive());
            ASSERT_GE(slots.back(), 0);
        }
        // The slots arrive in the order the Readers were received. Sorting them makes slots[0] the
        // lowest, so the tests can name a fixed "first" channel.
        std::sort(slots.begin(), slots.end());
    }

    // Presses Analyze with every Reader's lease just renewed (see renewLeases).
    void analyze(ClockedPane& pane)
    {
        // If any lease cannot be renewed, the assert leaves the helper before Analyze is pressed,
        // so nothing is armed on stale leases.
        ASSERT_TRUE(nemro::test::renewLeases(readers));
        pane->runAnalysis();
    }

    // Plays until the armed capture has ended and its request is on its way: the host plays
    // 30 ms steps, the Readers about as much, and the pane ticks.
    void playCapture(ClockedPane& pane)
    {
        // The host plays a 110 Hz sine at 0.3 amplitude in steps of 30 ms. The loop allows at most
        // 700 steps, which is 21 s of host audio, and stops as soon as the pane reports
        // captureSending.
        host.head.playing = true;
        const auto signal = nemro::processor_test::sine(110.0, 0.3, 48000.0);
        for (int step = 0; step < 700 && !pane->captureSending; ++step)
        {
            host.run(0.03, signal);
            // Two host steps play 60 ms while one Reader tick plays 53 ms. Ticking the Readers on
            // every second step keeps them roughly level with the host, without running ahead of
            // it.
            if (step % 2 == 0)   // a Reader tick plays 53 ms
            {
                for (const auto& reader : readers)
                    ASSERT_GE(reader->tick(), 0);
            }
            pane.tick();
        }
        // This fails when 700 steps passed and the capture never reached its request.
        ASSERT_TRUE(pane->captureSending);
    }
};
} // namespace

TEST_F(WithReaders, FullMixAnalyzeSendsOneEvidenceRequestAndTheAnswerIsFiledUnderTheMaster)
{
    startReaders(2);
    // Slots count from 0 and channel names from 1; for example, slot 2 is named "Channel 3". The
    // kick override is set through GenreTolerances::get() and is cleared again once the request
    // has been made, so later tests do not inherit it.
    const juce::String kickName = "Channel " + juce::String(slots[0] + 1);
    GenreTolerances::get().setStemTypeOverrideForName(kickName, "kick");
    ClockedPane pane(processor);
    // Only the evidence path has an orchestrator; a pane on the legacy road has none.
    ASSERT_NE(pane->orchestrator, nullptr);
    // A language other than English makes the request carry lang_directive. The Mastering test
    // below shows that English leaves it out.
    pane->setSpokenLanguage("German", true);
    // The header is expected to carry this choice, while the body's "model" member holds a fixed
    // value, as the checks below show.
    pane->apiThread->meta.model = "gpt-5-mini";   // the user's own choice
    pane->setContext(ChatComponent::FullMix, -1);
    // Stopping the transport and running one silent block leaves the capture armed and waiting for
    // playback, rather than starting at once.
    host.head.playing = false;
    host.run(0.03, nemro::processor_test::silence());

    analyze(pane);
    ASSERT_TRUE(pane->armed);
    // The generation is read right after arming. The same number must appear as the orchestrator's
    // armed_generation, as the snapshot's analysis_run_id, and as the diagnostics' v2_capture_gen.
    const auto generation = processor.captureGeneration.load();
    EXPECT_EQ(pane->orchestrator->history.armed_generation, generation);
    playCapture(pane);
    // The override is cleared only after the pane is idle again, because the request reads it
    // while the body is being built.
    ASSERT_TRUE(pane.waitUntilIdle());
    GenreTolerances::get().setStemTypeOverrideForName(kickName, {});
    EXPECT_TRUE(pane.idle());

    // Exactly one request, on the evidence path.
    ASSERT_EQ(standIn.count(), 1u);
    // The headers say the kind, the context and the user's model. A zero legacyPromptHits shows
    // the legacy prompt builder was never reached.
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Kind"), "analyze");
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Context"), "full_mix");
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Model"), "gpt-5-mini");
    EXPECT_EQ(processor.legacyPromptHits.load(), 0);
    const auto body = standIn.body(0);
    // keysOf keeps the parsed order, so this checks both which members the body has and their
    // sequence.
    EXPECT_EQ(keysOf(body), (std::vector<std::string> { "model", "temperature", "seed", "messages", "nemro" }));
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["temperature"], 0);
    EXPECT_EQ(body["seed"], 42);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_EQ(body["messages"][0]["content"], nemro::chat::kEvidenceAnalyzeContent);
    const auto& nemro = body["nemro"];
    EXPECT_EQ(keysOf(nemro), (std::vector<std::string> { "kind", "subject", "snapshot", "slots" }));
    EXPECT_EQ(nemro["kind"], "analyze");
    EXPECT_EQ(nemro["subject"], "master");
    EXPECT_EQ(nemro["snapshot"]["analysis_run_id"], generation);
    // The count is 3 because the master is a source in the snapshot alongside the two Reader
    // channels, even though it is not a subject.
    EXPECT_EQ(nemro["snapshot"]["completeness"]["source_count"], 3);   // the master and both channels
    const auto& slotsJson = nemro["slots"];
    EXPECT_EQ(keysOf(slotsJson),
              (std::vector<std::string> { "lang_directive", "lang_block", "chip_types", "evidence_v1" }));
    EXPECT_EQ(slotsJson["lang_directive"], pane->buildLanguageDirective().toStdString());
    EXPECT_EQ(slotsJson["lang_block"], pane->languageOutputBlock().toStdString());
    EXPECT_EQ(slotsJson["evidence_v1"]["schema"], "nemro.evidence.v1");
    // This maps each channel name to its stem type and whether the user chose it. Only the
    // overridden channel is user-selected as "kick"; the other is not. The size of 2 shows the
    // master is left out of the chips.
    std::map<std::string, std::pair<std::string, bool>> chipTypes;
    for (const auto& item : slotsJson["chip_types"])
        chipTypes[item["name"].get<std::string>()] = { item["stem_type"].get<std::string>(),
                                                       item["user_selected"].get<bool>() };
    // std::to_string and juce::String produce the same decimal digits, so this name matches the
    // one built with juce::String for slots[0].
    const std::string otherName = "Channel " + std::to_string(slots[1] + 1);
    EXPECT_EQ(chipTypes[kickName.toStdString()], std::make_pair(std::string("kick"), true));
    EXPECT_EQ(chipTypes[otherName].second, false);
    EXPECT_EQ(chipTypes.size(), 2u) << "Full Mix judges the channels; the master is no subject of it";

    // The answer: bound to the master of Full Mix, filed, shown, rated, counted, and a trend row.
    EXPECT_TRUE(messageStartingWith(*pane, "OFFLINE ANSWER").isNotEmpty());
    EXPECT_EQ(filedAnswers(*pane, product::FULL_MIX, "master"), 1u);
    EXPECT_TRUE(pane->lastRecordId.startsWith("rec_"));
    EXPECT_TRUE(pane->ratingYesButton.isVisible());
    EXPECT_EQ(pane->analysisCount, 1);
    EXPECT_TRUE(pane->contextAnalysed);
    // After empty lines are removed, the trend file holds 6 lines. Four lines come before the
    // column header at index 4, and the one data row at index 5 has "1" in its analysis column,
    // matching analysisCount.
    juce::StringArray trend;
    userFile("ui_thread_trend.tsv").readLines(trend);
    trend.removeEmptyStrings();
    ASSERT_EQ(trend.size(), 6);
    EXPECT_EQ(trend[4], "utc\tanalysis\ttranscript_component_count\ttranscript_message_count\ttranscript_paint_count\t"
                        "transcript_paint_ms_total\ttranscript_paint_ms_max\tchat_timer_ticks_per_s\t"
                        "chat_timer_worst_gap_ms\teditor_timer_work_ms");
    EXPECT_EQ(juce::StringArray::fromTokens(trend[5], "\t", {})[1], "1");
    // The diagnostics must report the path as active and carry the same capture generation. The
    // refusal count must equal the length of the refusals array written beside it.
    const auto diagnostics = nlohmann::ordered_json::parse(userFile("v2_diagnostics.json").loadFileAsString().toStdString());
    EXPECT_EQ(diagnostics["v2_active"], true);
    EXPECT_EQ(diagnostics["v2_capture_gen"], generation);
    EXPECT_EQ(diagnostics["mastering_trigger"], "fixed_window");
    EXPECT_EQ(diagnostics["refusal_count"], diagnostics["refusals"].size());

    // A follow-up carries the Analyze's snapshot again.
    pane->sendUserQuestion("is the low end too heavy");
    ASSERT_TRUE(pane.waitUntilIdle());
    ASSERT_EQ(standIn.count(), 2u);
    EXPECT_EQ(standIn.header(1, "X-NEMRO-Kind"), "followup");
    const auto followUp = standIn.body(1);
    EXPECT_EQ(followUp["messages"][0]["content"], "is the low end too heavy");
    EXPECT_EQ(followUp["nemro"]["kind"], "followup");
    EXPECT_EQ(followUp["nemro"]["subject"], "master");
    EXPECT_EQ(followUp["nemro"]["snapshot"], nemro["snapshot"]);
    EXPECT_EQ(filedAnswers(*pane, product::FULL_MIX, "master"), 2u);
    EXPECT_EQ(pane->analysisCount, 2);
}

TEST_F(WithReaders, AQuestionWhileTheAnalyzeIsArmedLeavesItsChainReportToIt)
{
    // The chain trace is switched on only for this scope, so the chain report file is written at
    // all.
    const ScopedEnvironment trace("NEMRO_V2_CHAIN_TRACE", "1");
    startReaders(1);
    ClockedPane pane(processor);
    pane->setContext(ChatComponent::FullMix, -1);
    host.head.playing = false;
    host.run(0.03, nemro::processor_test::silence());
    analyze(pane);
    ASSERT_TRUE(pane->armed);
    // The chain report state is static on ProductOrchestratorV2, so it is checked directly rather
    // than through the pane.
    ASSERT_TRUE(product::ProductOrchestratorV2::armedChainReport().armed);

    // A question about an earlier Analyze, asked while this one waits for playback.
    pane->contextAnalysed = true;
    pane->sendUserQuestion("how is the balance");
    // Only the follow-up is waited for here. The armed Analyze is still waiting for playback, so
    // the pane is not idle.
    ASSERT_TRUE(pumpUntil([&] { return !pane->requestInFlight; }, 30000));
    ASSERT_EQ(standIn.count(), 1u);
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Kind"), "followup");
    // The follow-up's answer writes no chain report and leaves the report armed, because the
    // report belongs to the Analyze that armed it.
    EXPECT_FALSE(userFile("chain_report.txt").exists());
    EXPECT_TRUE(product::ProductOrchestratorV2::armedChainReport().armed);
    EXPECT_TRUE(pane->armed);

    playCapture(pane);
    ASSERT_TRUE(pane.waitUntilIdle());
    ASSERT_EQ(standIn.count(), 2u);
    EXPECT_EQ(standIn.header(1, "X-NEMRO-Kind"), "analyze");
    // Once the Analyze is answered, its report is written and the armed state is cleared.
    EXPECT_TRUE(userFile("chain_report.txt").existsAsFile());
    EXPECT_FALSE(product::ProductOrchestratorV2::armedChainReport().armed);
}

// Through the editor as the host builds it, with a Reader process and the stand-in: the play
// card goes once playback starts; a channel's answered Analyze leaves its VISUAL view frozen
// with RESET, on the default road as on the legacy one; RESET follows the live audio again; the
// request names the model the settings show.
TEST_F(WithReaders, InTheEditorTheHostBuildsAnAnsweredChannelAnalyzeFreezesItsVisualView)
{
    startReaders(1);
    const int slot = slots[0];
    // A user already onboarded sees no onboarding cards, so only the play card and notices under
    // test appear.
    nemro::chat::test::markOnboarded();
    // The editor is built through createEditor, as a host would do it. The reference dynamic_cast
    // throws if the editor is of another type.
    std::unique_ptr<juce::AudioProcessorEditor> hosted(processor.createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    ChatComponent& pane = editor.chat;
    // The key must not be saved while the key store is still loading.
    ASSERT_TRUE(pumpUntil([&] { return pane.keyStore.keeping() != ApiKeyStore::Keeping::Loading; }, 5000));
    // Saving is followed by a wait until the key can be loaded back, so the later Analyze is not
    // refused for want of a key.
    pane.saveApiKey("sk-test-key-0001");
    ASSERT_TRUE(pumpUntil([&] { return pane.loadApiKey().isNotEmpty(); }, 5000));
    // This collects the key of the notice shown now plus every queued one, so a card counts as
    // offered whether it is visible or waiting.
    const auto offered = [&pane] {
        juce::StringArray keys { pane.noticeOverlay.key };
        for (const auto& waiting : pane.noticeOverlay.queue)
            keys.add(waiting.key);
        return keys;
    };

    // Armed, then playback: the play card goes with it; a second press drops the capture.
    pane.setContext(ChatComponent::Stem, slot);
    host.head.playing = false;
    host.run(0.03, nemro::processor_test::silence());
    ASSERT_TRUE(nemro::test::renewLeases(readers));
    // Arming a channel's Analyze while the transport is stopped queues the "play_stem" card.
    pane.runAnalysis();
    ASSERT_TRUE(pane.armed);
    EXPECT_TRUE(offered().contains("play_stem"));
    host.head.playing = true;
    host.run(0.03, nemro::processor_test::sine(110.0, 0.3, 48000.0));
    // One playing block followed by one tick starts the capture, and the play card is withdrawn
    // with it.
    pane.timerCallback();   // the pane's 30 ms tick
    ASSERT_TRUE(pane.capturing);
    EXPECT_FALSE(offered().contains("play_stem"));
    // A second press while capturing drops the capture. After the next tick, neither the capture
    // nor the timer runs.
    pane.runAnalysis();
    pane.timerCallback();
    ASSERT_FALSE(pane.capturing || pane.isTimerRunning());

    // The channel's Analyze, answered.
    pane.setVisualMode(true);
    ASSERT_TRUE(nemro::test::renewLeases(readers));
    // The capture is skipped: the pane is put into its sending state and the channel is queried
    // directly.
    sending(pane);
    pane.queryChannel(slot, "Tech House");
    // Both flags must clear, because an answer ends the request and the sending state together.
    ASSERT_TRUE(pumpUntil([&] { return !pane.requestInFlight && !pane.captureSending; }, 30000));
    const auto asked = standIn.receivedAt("/ai");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["headers"]["X-NEMRO-Kind"], "analyze");
    EXPECT_EQ(asked[0]["headers"]["X-NEMRO-Model"], editor.settingsPopdown.modelValue.toStdString());

    pane.refreshVisualPanel();
    EXPECT_TRUE(pane.visualPanel.resetButton.isVisible());
    EXPECT_EQ(pane.visualPanel.footer, "Frozen at this channel's last analysis. Press RESET to follow live audio again.");
    // The frozen entry for the slot takes its name from the channel's analysis snapshot.
    ASSERT_EQ(pane.frozenChannels.count(slot), 1u);
    EXPECT_EQ(pane.frozenChannels[slot].name, pane.chipAnalysisSnapshots[slot].name);

    // triggerClick posts the click, so pumpPosted must run the queue before the panel is refreshed
    // again.
    pane.visualPanel.resetButton.triggerClick();
    ASSERT_TRUE(pumpPosted());
    pane.refreshVisualPanel();
    EXPECT_FALSE(pane.visualPanel.resetButton.isVisible());
    EXPECT_TRUE(pane.visualPanel.footer.startsWith("LIVE - following the audio."));
}

// Through the editor as the host builds it: a channel's Analyze that is refused sends nothing
// and freezes nothing, on the default road as on the legacy one. The channel's VISUAL view
// stays live, without RESET: a channel without a Reader says so, one with a Reader shows it live.
TEST_F(WithReaders, InTheEditorTheHostBuildsARefusedChannelAnalyzeLeavesTheVisualViewLive)
{
    startReaders(1);
    const int readerSlot = slots[0];
    // The empty slot is 5 unless the Reader took 5, in which case it is 6; for example, a Reader
    // on slot 2 gives 5 and a Reader on slot 5 gives 6. Slot 0 is never used, because its display
    // value falls back to the master's.
    const int emptySlot = readerSlot == 5 ? 6 : 5;   // not slot 0, whose display value is the master's
    struct Case
    {
        const char* name;
        bool legacy;
        bool keyStillReading;   // else the key is stored
        int slot;
    };
    // The four cases cross the two roads with the two refusals: a channel with no Reader, and a
    // key that is not yet readable.
    const Case cases[] = {
        { "no Reader", false, false, emptySlot },
        { "no key while the key store is still reading", false, true, readerSlot },
        { "legacy road, no Reader", true, false, emptySlot },
        { "legacy road, no key while the key store is still reading", true, true, readerSlot },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The legacy switch lives only for the iteration that needs it. It is declared before the
        // editor, so the editor is destroyed first while the switch is still set.
        std::optional<ScopedLegacyRequests> legacy;
        if (c.legacy)
            legacy.emplace();
        // There are two credential stores. The memory store already holds a key. The gated store
        // answers NotFound, but only once it is opened, so until then the key store stays Loading.
        const auto stored = std::make_shared<MemoryStore::Shared>();
        stored->key = "sk-test-key-0001";
        const auto reading = std::make_shared<GatedStore::Shared>();
        reading->answer = CredentialStore::Result::NotFound;
        ChatComponent::Seams seams;
        seams.checkServiceStatus = false;   // this test counts what reaches the service
        if (c.keyStillReading)
            seams.credentials = [reading] { return std::make_unique<GatedStore>(reading); };
        else
            seams.credentials = [stored] { return std::make_unique<MemoryStore>(stored); };
        nemro::chat::test::markOnboarded();
        // The editor is built with its seams, which choose the credential store and turn off the
        // service status check.
        NemroPluginEditor editor(processor, std::move(seams));
        ChatComponent& pane = editor.chat;
        // The legacy switch alone decides whether the pane has an orchestrator.
        ASSERT_EQ(pane.orchestrator == nullptr, c.legacy);
        if (c.keyStillReading)
            ASSERT_EQ(pane.keyStore.keeping(), ApiKeyStore::Keeping::Loading);
        else
            ASSERT_TRUE(pumpUntil([&] { return pane.loadApiKey().isNotEmpty(); }, 5000));

        pane.setContext(ChatComponent::Stem, c.slot);
        pane.setVisualMode(true);
        ASSERT_TRUE(nemro::test::renewLeases(readers));
        sending(pane);
        pane.queryChannel(c.slot, "Tech House");
        // The refusal comes at once, without any pumping: no flag stays set, and nothing is frozen
        // or kept for the slot.
        EXPECT_FALSE(pane.requestInFlight || pane.captureSending);
        EXPECT_EQ(pane.frozenChannels.count(c.slot), 0u);
        EXPECT_EQ(pane.chipAnalysisSnapshots.count(c.slot), 0u);
        EXPECT_FALSE(pane.liveFollow[static_cast<std::size_t>(c.slot)]);   // as the pane began: no RESET pressed

        pane.refreshVisualPanel();
        EXPECT_FALSE(pane.visualPanel.resetButton.isVisible());
        // The empty slot explains that no Reader is running; the Reader's slot shows live readings
        // and invites an Analyze.
        if (c.slot == emptySlot)
        {
            EXPECT_EQ(pane.visualPanel.emptyText,
                      "No NEMRO Reader is running on this channel. Add one to see live measurements here.");
        }
        else
        {
            EXPECT_TRUE(pane.visualPanel.title.endsWith(" (live)")) << pane.visualPanel.title;
            EXPECT_EQ(pane.visualPanel.footer, "LIVE - following the audio. Run an Analyze to freeze these with a verdict.");
        }
        // Opening the gate lets the pending read finish while the editor still exists.
        GatedStore::open(*reading);   // the key store's read ends before the editor goes
    }
    pump(50);
    EXPECT_TRUE(standIn.receivedAt("/ai").empty());
}

TEST_F(WithReaders, AChannelAnalyzeOfSlotOneWithoutAReaderIsRefusedAndKeepsNoMasterFigures)
{
    // One second of sine makes slot 0's snapshot valid only through its fallback to the master
    // bus. The query below must not take those figures as a channel's.
    host.run(1.0, nemro::processor_test::sine(220.0, 0.3, 48000.0));
    ASSERT_TRUE(processor.getReaderSnapshot(0).valid) << "slot 0's display value falls back to the master bus";
    ClockedPane pane(processor);
    pane->setContext(ChatComponent::Stem, 0);
    sending(*pane);
    pane->queryChannel(0, "Tech House");
    // The refusal is a "- " line naming "chip:1", the 1-based name of slot 0.
    EXPECT_TRUE(pane.lastMessage().startsWith("- ")) << pane.lastMessage();
    EXPECT_TRUE(pane.lastMessage().contains("chip:1")) << pane.lastMessage();
    EXPECT_TRUE(pane.idle());
    EXPECT_EQ(pane->chipAnalysisSnapshots.count(0), 0u);
    EXPECT_EQ(pane->frozenChannels.count(0), 0u);
    pump(50);
    EXPECT_EQ(standIn.count(), 0u);
}

// With no key of the user's own, the editor as the host builds it says the key is needed, and
// an Analyze on the evidence road is refused at the press with the request's own sentence:
// nothing armed, no new capture, no reminder or play card, nothing sent.
TEST(EvidencePath, InTheEditorTheHostBuildsAnAnalyzeWithoutAKeyIsRefusedAtThePress)
{
    ScopedTestHome home;
    StandIn standIn;
    TestHost host { 48000.0, 512 };
    nemro::chat::test::markOnboarded();
    std::unique_ptr<juce::AudioProcessorEditor> hosted(host.p().createEditor());
    ChatComponent& pane = dynamic_cast<NemroPluginEditor&>(*hosted).chat;
    // Loading must finish first. With nothing stored, the key field is then shown, with its
    // placeholder sentence.
    ASSERT_TRUE(pumpUntil([&] { return pane.keyStore.keeping() != ApiKeyStore::Keeping::Loading; }, 5000));
    ASSERT_NE(pane.orchestrator, nullptr);
    EXPECT_TRUE(pane.keyFieldShown());
    EXPECT_EQ(pane.apiKeyField.getTextToShowWhenEmpty(), "Your own AI-service key, needed for advice: paste it, then Return");
    // Both roads are tried: Mastering with no chip, and a channel Analyze on chip 3.
    for (const auto& [context, chip] : { std::pair { ChatComponent::Mastering, -1 }, std::pair { ChatComponent::Stem, 3 } })
    {
        SCOPED_TRACE(static_cast<int>(context));
        pane.setContext(context, chip);
        // Reading the generation before the press shows, when it is unchanged afterwards, that no
        // new capture began.
        const auto generation = host.p().captureGeneration.load();
        pane.runAnalysis();
        EXPECT_EQ(pane.transcript.getMessageList().back().first,
                  "API key not found. Please save your OpenAI API key first.");
        EXPECT_FALSE(pane.armed || pane.capturing || pane.isTimerRunning());
        EXPECT_EQ(host.p().captureGeneration.load(), generation);
        juce::StringArray offered { pane.noticeOverlay.key };
        for (const auto& waiting : pane.noticeOverlay.queue)
            offered.add(waiting.key);
        // None of the three cards may be offered, whether shown or queued.
        for (const char* card : { "taste_reminder", "play_mastering", "play_stem" })
            EXPECT_FALSE(offered.contains(card)) << card;
    }
    pump(50);
    EXPECT_TRUE(standIn.receivedAt("/ai").empty());
}

TEST(EvidencePath, RoadsThatSendNothingShowTheirTextAndEndIdle)
{
    // Each case names the context and chip, whether an earlier Analyze is faked, the kind of
    // request, how it is sent, and the exact line expected in reply.
    struct Case
    {
        const char* name;
        ChatComponent::ChatContext context;
        int chip;
        bool analysed;
        bool isAnalyze;
        bool typed;            // through the input (else straight to the sender)
        const char* question;
        std::string reply;
    };
    const std::string dash = "- ";
    const Case cases[] = {
        { "spectrum before any analysis", ChatComponent::Spectrum, -1, false, false, true, "where does it clash",
          dash + product::kSpectrumWithoutCapture },
        { "follow-up before an Analyze", ChatComponent::FullMix, -1, false, false, true, "what should I do next",
          dash + product::kFollowUpWithoutCapture },
        { "comparison with no reference", ChatComponent::Mastering, -1, true, false, true,
          "compare it against the reference", dash + product::kComparisonWithoutReference },
        { "channel question with no channel", ChatComponent::Stem, -1, true, false, true, "what about the top end",
          dash + product::kStemFollowUpWithoutChip },
        { "empty question", ChatComponent::FullMix, -1, true, false, false, "", dash + product::kEmptyQuestion },
        { "channel Analyze with no channel", ChatComponent::Stem, -1, false, true, false, "",
          dash + product::kStemAnalyzeWithoutChip },
        { "stop mentioning", ChatComponent::FullMix, -1, true, false, true, "please stop mentioning the reverb",
          nemro::chat::kEvidenceDismissalNoted },
    };

    ScopedTestHome home;
    StandIn standIn;
    // The session supplies the processor, and a fresh pane is built for each case on that same
    // processor.
    nemro::legacy_test::Session session;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClockedPane pane(session.processor);
        pane->setContext(c.context, c.chip);
        pane->contextAnalysed = c.analysed;
        // analysisStart is 0 when an analysis is faked and -1 when none is, matching
        // contextAnalysed.
        pane->analysisStart = c.analysed ? 0 : -1;
        if (c.typed)
        {
            pane->inputBox.setText(c.question);
            // Typed cases go through the input box and the Send button's handler, as a user's
            // question would.
            pane->sendButton.onClick();
        }
        else
        {
            sending(*pane);
            EXPECT_TRUE(pane->sendV2Request(c.context, c.chip, c.question, c.isAnalyze));
        }
        // The expected reply goes through the same em-dash stripping the transcript applies. The
        // dismissal case has no "- " prefix.
        EXPECT_EQ(pane.lastMessage(), ChatHistoryComponent::stripEmDashes(juce::String::fromUTF8(c.reply.c_str())));
        EXPECT_TRUE(pane.idle());
        EXPECT_FALSE(pane->v2RequestPending);
        pump(50);
        EXPECT_EQ(standIn.count(), 0u);
        EXPECT_EQ(session.processor.legacyPromptHits.load(), 0);
    }
}

TEST(EvidencePath, AMasteringAnalyzeAsksForAKeyOrSendsTheMasterAsItsSubject)
{
    ScopedTestHome home;
    StandIn standIn;
    nemro::legacy_test::Session session;
    {
        // The pane is built with an empty second argument and has no key, as the sentence checked
        // next shows.
        ClockedPane pane(session.processor, "");
        pane->setContext(ChatComponent::Mastering, -1);
        sending(*pane);
        pane->queryMastering({}, "Tech House");
        EXPECT_EQ(pane.lastMessage(), "API key not found. Please save your OpenAI API key first.");
        // The refusal must also undo the sending state that was set just before it.
        EXPECT_TRUE(pane.idle()) << "never left in \"Asking...\"";
        pump(50);
        EXPECT_EQ(standIn.count(), 0u);
    }

    ClockedPane pane(session.processor);
    pane->setContext(ChatComponent::Mastering, -1);
    sending(*pane);
    // This pane has a key, so the same query is sent, with the master as its subject.
    pane->queryMastering({}, "Tech House");
    ASSERT_TRUE(pane.waitUntilIdle());
    ASSERT_EQ(standIn.count(), 1u);
    EXPECT_EQ(standIn.header(0, "X-NEMRO-Context"), "mastering");
    const auto nemro = standIn.body(0)["nemro"];
    EXPECT_EQ(nemro["subject"], "master");
    // The Mastering request carries one chip entry: the master, typed "master" and not chosen by
    // the user.
    ASSERT_EQ(nemro["slots"]["chip_types"].size(), 1u);
    EXPECT_EQ(nemro["slots"]["chip_types"][0]["stem_type"], "master");
    EXPECT_EQ(nemro["slots"]["chip_types"][0]["user_selected"], false);
    EXPECT_FALSE(nemro["slots"].contains("lang_directive")) << "English needs no directive";
    EXPECT_EQ(filedAnswers(*pane, product::MASTERING, "master"), 1u);
}

TEST(EvidencePath, RepliesAreBoundToTheirRequestsSubjectOrNeverFiled)
{
    ScopedTestHome home;
    nemro::legacy_test::Session session;
    // The Reader sits on slot 4 and is named "Snare". Bindings name chips from 1, so chip 5
    // resolves to this Reader.
    session.putReader(4, "Snare", nemro::legacy_test::kick());
    ClockedPane pane(session.processor);
    // The debug dump preference makes each reply write last_response.txt, which is checked below.
    setPreference("debug_dump", true);
    pane->setContext(ChatComponent::Stem, 4);
    // The seeded sections give slot 4 an outdated name and also hold another channel that must
    // stay untouched.
    pane->channelSections = { { "Old name", "an older answer", 4 }, { "Bass", "bass answer", 1 } };
    // Each call fakes a pending evidence request with the given binding and then delivers the
    // reply. Whatever the outcome, the request must no longer be pending and the pane must be
    // idle.
    const auto reply = [&](const nemro::render::ResponseBinding& binding, bool ok, const juce::String& text) {
        pane->pendingBinding = binding;
        pane->v2RequestPending = true;
        pane->requestInFlight = true;
        pane->onAPIResponse(ok, text);
        EXPECT_FALSE(pane->v2RequestPending);
        EXPECT_TRUE(pane.idle());
    };
    nemro::render::ResponseBinding snare;
    snare.context = product::STEM;
    snare.subject_key = "chip:5";
    snare.chip = 5;

    // Bound: cleaned, shown, cached under the channel's slot with its name now, rated, counted;
    // a hot capture gets its note.
    pane->apiThread->recordId = "rec_9";
    // A peak of -3 dB makes the answer carry an extra note about the hot capture, which appears as
    // the second message.
    pane->capturePeak = -3.0f;
    // The markdown heading and bold marks are removed before the text is shown and cached.
    reply(snare, true, "## SNARE\n**Tight** low end.");
    const auto messages = pane->transcript.getMessageList();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, "SNARE\nTight low end.");
    EXPECT_TRUE(messages[1].first.contains("every channel")) << messages[1].first;
    ASSERT_EQ(pane->channelSections.size(), 2u);
    // The section for slot 4 takes the Reader's current name, "Snare", in place of "Old name".
    EXPECT_EQ(pane->channelSections[0].name, "Snare");
    EXPECT_EQ(pane->channelSections[0].text, "SNARE\nTight low end.");
    EXPECT_EQ(pane->channelSections[1].text, "bass answer");
    EXPECT_EQ(filedAnswers(*pane, product::STEM, "chip:5"), 1u);
    EXPECT_EQ(pane->lastRecordId, "rec_9");
    EXPECT_TRUE(pane->ratingYesButton.isVisible());
    EXPECT_EQ(pane->analysisCount, 1);
    EXPECT_TRUE(userFile("last_response.txt").loadFileAsString().startsWith(
        "\r\n=== V2 RESPONSE  context=stem  skill=Beginner  ok=1  at="));

    // A channel whose Reader has gone: its section keeps the new text under an empty name. The
    // trend file deleted meanwhile starts again with its header.
    ASSERT_TRUE(userFile("ui_thread_trend.tsv").deleteFile());
    nemro::render::ResponseBinding gone = snare;
    gone.subject_key = "chip:9";
    gone.chip = 9;
    // For chip 9 the slot is 8, and no Reader sits there, so a new section is added with that
    // index and an empty name.
    reply(gone, true, "Quiet.");
    ASSERT_EQ(pane->channelSections.size(), 3u);
    EXPECT_EQ(pane->channelSections[2].name, "");
    EXPECT_EQ(pane->channelSections[2].index, 8);
    EXPECT_EQ(pane->analysisCount, 2);
    juce::StringArray trend;
    userFile("ui_thread_trend.tsv").readLines(trend);
    trend.removeEmptyStrings();
    ASSERT_EQ(trend.size(), 6);
    EXPECT_TRUE(trend[0].startsWith("# NEMRO UI-thread trend"));
    EXPECT_TRUE(trend[5].contains("\t2\t")) << trend[5];

    // A failed request: its sentence as it came, the rating row hidden, nothing filed or counted.
    const auto trendBefore = userFile("ui_thread_trend.tsv").loadFileAsString();
    // A failed reply is shown exactly as it came, with its markdown kept. The record id is
    // cleared, the rating is hidden, and nothing is filed, counted or cached.
    reply(snare, false, "API error (500). **Try** again.");
    EXPECT_EQ(pane.lastMessage(), "API error (500). **Try** again.");
    EXPECT_EQ(pane->lastRecordId, "");
    EXPECT_FALSE(pane->ratingYesButton.isVisible());
    EXPECT_EQ(filedAnswers(*pane, product::STEM, "chip:5"), 1u);
    EXPECT_EQ(pane->analysisCount, 2);
    EXPECT_EQ(pane->channelSections[0].text, "SNARE\nTight low end.");
    // The trend file is unchanged, because only counted answers add a row to it.
    EXPECT_EQ(userFile("ui_thread_trend.tsv").loadFileAsString(), trendBefore);
    // The dump still records the failed reply, marked ok=0.
    EXPECT_TRUE(userFile("last_response.txt").loadFileAsString().contains("  ok=0  at="));

    // An answer whose request carried no subject is never filed.
    reply({}, true, "An answer about something.");
    EXPECT_EQ(pane.lastMessage(), nemro::chat::kEvidenceUnbound);
    EXPECT_EQ(pane->analysisCount, 2);
    EXPECT_EQ(pane->channelSections.size(), 3u);
}

TEST(EvidencePath, TheDiagnosticsFileHoldsItsKeysInOrderAndEveryRefusal)
{
    const std::vector<std::string> keys = {
        "v2_active", "v2_legacy_hits", "v2_master_read_fail", "v2_capture_gen", "plugin_version", "shm_schema",
        "active_readers", "written_utc", "mastering_trigger", "recording_ticks", "silence_ticks_peak",
        "mastering_active", "recording_ms", "silence_ms_peak", "worst_tick_gap_ms", "tick_work_ms_max",
        "tick_work_ms_avg", "paint_ms_max", "paint_ms_avg", "paint_calls", "editor_tick_interval_ms",
        "editor_tick_work_ms", "editor_tick_work_ms_max", "editor_tick_count", "note_thread_split",
        "note_editor_tick", "observed_ticks_per_s", "note_mastering_trigger", "note_timer_rate", "refusals",
        "refusal_count", "refusal_not_measured", "refusal_not_calibrated", "refusal_not_comparable",
        "refusal_unspecified", "note_refusals", "note_v2_legacy_hits", "note_v2_master_read_fail"
    };
    // The count guards the list itself, so a key added here must also be added to the file's
    // order.
    ASSERT_EQ(keys.size(), 38u);
    PaneRig rig;
    ChatComponent& pane = *rig.pane;
    // The legacy reply branch writes the file too (an error reply is enough to get there).
    const auto written = [&pane] {
        pane.onAPIResponse(false, "API error (500).");
        return nlohmann::ordered_json::parse(userFile("v2_diagnostics.json").loadFileAsString().toStdString());
    };

    // Before any capture and request.
    auto file = written();
    EXPECT_EQ(keysOf(file), keys);
    EXPECT_EQ(file["v2_active"], true);
    EXPECT_EQ(file["plugin_version"], "0.8.5");
    EXPECT_EQ(file["shm_schema"], 18);
    EXPECT_EQ(file["mastering_trigger"], "none");
    EXPECT_EQ(file["refusals"], nlohmann::ordered_json::array());
    // With no request yet made, every refusal counter is 0. The averages have no samples and read
    // "n/a", while the plain timing figures read "0.00".
    for (const char* count : { "refusal_count", "refusal_not_measured", "refusal_not_calibrated",
                               "refusal_not_comparable", "refusal_unspecified" })
        EXPECT_EQ(file[count], 0) << count;
    for (const char* key : { "tick_work_ms_avg", "paint_ms_avg", "observed_ticks_per_s" })
        EXPECT_EQ(file[key], "n/a") << key;
    for (const char* key : { "editor_tick_interval_ms", "editor_tick_work_ms", "tick_work_ms_max" })
        EXPECT_EQ(file[key], "0.00") << key;
    EXPECT_EQ(file["note_refusals"], "Every refusal of the LAST request, complete and untruncated. NOT_MEASURED means "
                                     "nothing arrived to judge. NOT_CALIBRATED means the reading is real and was sent, "
                                     "and there is no range to judge it against. The two are different claims and are "
                                     "never merged.");

    // One editor tick, a recorded capture, and the refusals of a request.
    rig.processor->uiTickCount = 1;
    rig.processor->uiTickSumMs = 3.5;
    pane.recordingTicks = 500;
    pane.recordingMs = 15000;
    pane.tickWorkMsSum = 7.0;
    pane.tickWorkCount = 4;
    using Refusal = nemro::evidence::EvidencePackage::MetricRefusal;
    // Every refusal built here has the master as its source and a fixed reason; only the kind byte
    // varies.
    const auto refusal = [](const char* metric, std::uint8_t kind) {
        Refusal r;
        r.source = "master";
        r.metric = metric;
        r.reason = "not supplied";
        r.kind = kind;
        return r;
    };
    // Kind 1 is written as NOT_MEASURED and kind 2 as NOT_CALIBRATED. Kinds 0 and 7 both fall to
    // UNSPECIFIED, so the unspecified counter reaches 2.
    Refusal measured = refusal("decay_time_ms", 1);
    measured.source = "chip:1";
    Refusal calibrated = refusal("lra_lu", 2);
    calibrated.has_value = true;
    calibrated.value = 4.25;
    calibrated.unit = "LU";
    calibrated.display = "4.3";
    const Refusal zero = refusal("a", 0);
    const Refusal seven = refusal("b", 7);
    pane.lastMetricRefusals = { measured, calibrated, zero, seven };
    file = written();
    EXPECT_EQ(keysOf(file), keys);
    EXPECT_EQ(file["editor_tick_interval_ms"], "0.00");
    EXPECT_EQ(file["editor_tick_work_ms"], "3.50");
    EXPECT_EQ(file["editor_tick_count"], 1);
    EXPECT_EQ(file["observed_ticks_per_s"], "33.3");
    EXPECT_EQ(file["tick_work_ms_avg"], "1.75");
    ASSERT_EQ(file["refusals"].size(), 4u);
    EXPECT_EQ(file["refusals"][0], nlohmann::ordered_json::parse(
                                       R"({"source":"chip:1","metric":"decay_time_ms","reason":"not supplied",)"
                                       R"("kind":"NOT_MEASURED"})"));
    // Only a refusal with a value gains "measured", "display" and "unit", after its four common
    // keys; the NOT_MEASURED entry above has just those four.
    EXPECT_EQ(keysOf(file["refusals"][1]),
              (std::vector<std::string> { "source", "metric", "reason", "kind", "measured", "display", "unit" }));
    EXPECT_EQ(file["refusals"][1]["kind"], "NOT_CALIBRATED");
    EXPECT_EQ(file["refusals"][1]["measured"], 4.25);
    EXPECT_EQ(file["refusals"][1]["display"], "4.3");
    EXPECT_EQ(file["refusals"][2]["kind"], "UNSPECIFIED");
    EXPECT_EQ(file["refusals"][3]["kind"], "UNSPECIFIED");
    EXPECT_EQ(file["refusal_count"], 4);
    EXPECT_EQ(file["refusal_not_measured"], 1);
    EXPECT_EQ(file["refusal_not_calibrated"], 1);
    EXPECT_EQ(file["refusal_not_comparable"], 0);
    EXPECT_EQ(file["refusal_unspecified"], 2);

    // With the legacy switch the path is not built.
    const ScopedLegacyRequests legacy;
    ChatComponent& legacyPane = rig.makePane();
    legacyPane.onAPIResponse(false, "API error (500).");
    const auto legacyFile =
        nlohmann::ordered_json::parse(userFile("v2_diagnostics.json").loadFileAsString().toStdString());
    EXPECT_EQ(legacyFile["v2_active"], false);
}

// The figures the pictures read of a box's master are the live record's own, field by field,
// as the legacy road's copy of the same record has them.
TEST(EvidencePath, TheBoxMastersFiguresAreTheLiveRecordsOwn)
{
    namespace mv2 = nemro::measurement_v2;
    mv2::RealtimeSnapshot record;
    // Each field takes the previous value plus 1.25: 1.75, then 3.0, then 4.25, and so on. Because
    // every field differs, a field copied from the wrong source cannot pass.
    float next = 0.5f;
    for (float* field : { &record.duration_sec, &record.sample_peak_db, &record.true_peak_db, &record.active_rms_db,
                          &record.whole_rms_db, &record.momentary_lufs, &record.short_term_lufs,
                          &record.integrated_lufs, &record.lra, &record.short_term_level_range,
                          &record.loudest_short_term_lufs, &record.quietest_short_term_lufs, &record.crest_factor_db,
                          &record.dynamic_range_variance, &record.transient_index_db, &record.spectral_slope_db_per_oct,
                          &record.spectral_flatness, &record.sibilance_ratio, &record.noise_floor_db,
                          &record.silence_ratio, &record.stereo_correlation, &record.stereo_width,
                          &record.lr_imbalance_db, &record.mono_fold_loss_db, &record.dc_offset, &record.pitch_hz,
                          &record.pitch_stability_cents, &record.thd_percent, &record.odd_even_ratio,
                          &record.resonance1_hz, &record.resonance1_db, &record.resonance1_q, &record.resonance2_hz,
                          &record.resonance2_db, &record.resonance2_q })
        *field = next += 1.25f;
    for (int b = 0; b < 7; ++b)
    {
        record.band_fraction[b] = 0.01f * static_cast<float>(b + 1);
        record.band_db[b] = -30.0f + static_cast<float>(b);
    }
    for (int b = 0; b < 4; ++b)
        record.band_correlation[b] = 0.1f * static_cast<float>(b);
    for (int i = 0; i < 16; ++i)
        record.signal_fingerprint[i] = 0.2f * static_cast<float>(i);
    // The even indices from 0 to 18 are set, and 19 is set as well, so the validity mask has 11
    // bits.
    for (int i = 0; i < 20; i += 2)   // every other metric measured, both of the swapped bytes 18 and 19 apart
        record.validity[static_cast<std::size_t>(i)] = 1;
    record.validity[19] = 1;
    record.spectral_frames = 77;
    record.clipping = true;
    record.low_confidence = true;
    record.source_capture_id = 991;
    record.capture_generation = 12;
    record.source_kind = mv2::SourceKind::Master;
    record.transport_start_sample = 480;
    record.transport_end_sample = 96480;

    nemro::box_v2::MeasurementBoxV2 box;
    // The record is filled into the box's master and then read back the way the pictures read it.
    // Every figure is compared with the legacy road's conversion of the same record.
    nemro::product::fillMasterFromRealtime(box.master, record);
    const AudioFigures fromBox = nemro::chat::boxSourceFigures(box.master);
    const AudioAnalysis legacy = analysisFromCapture(record);

// On a mismatch, the macro prints the field's name along with the values.
#define NEMRO_SAME(field) EXPECT_EQ(fromBox.field, legacy.field) << #field
    NEMRO_SAME(lufsMomentary); NEMRO_SAME(lufsIntegrated); NEMRO_SAME(peakDb); NEMRO_SAME(truePeakDb);
    NEMRO_SAME(rmsDb); NEMRO_SAME(dynamicRangeDb); NEMRO_SAME(dynamicRangeVariance); NEMRO_SAME(transientRatio);
    NEMRO_SAME(stereoCorrelation); NEMRO_SAME(stereoWidth); NEMRO_SAME(lrImbalanceDb); NEMRO_SAME(lra);
    NEMRO_SAME(lufsShortMax); NEMRO_SAME(lufsShortMin); NEMRO_SAME(monoFoldLossDb); NEMRO_SAME(dcOffset);
    NEMRO_SAME(spectralSlope); NEMRO_SAME(thdPercent); NEMRO_SAME(oddEvenRatio); NEMRO_SAME(crestFactorDb);
    NEMRO_SAME(spectralFlatness); NEMRO_SAME(clipping); NEMRO_SAME(truePeakClip); NEMRO_SAME(noiseFloorDb);
    NEMRO_SAME(sibilanceRatio); NEMRO_SAME(resonance1Hz); NEMRO_SAME(resonance1Db); NEMRO_SAME(resonance2Hz);
    NEMRO_SAME(resonance2Db); NEMRO_SAME(resonance1Q); NEMRO_SAME(resonance2Q); NEMRO_SAME(shortTermRange);
    NEMRO_SAME(pitchHz); NEMRO_SAME(pitchStabilityCents); NEMRO_SAME(validityMask); NEMRO_SAME(captureId);
    NEMRO_SAME(captureGeneration); NEMRO_SAME(sourceKind); NEMRO_SAME(transportStartSample);
    NEMRO_SAME(transportEndSample); NEMRO_SAME(analysisDurationSec); NEMRO_SAME(spectralFrames);
    NEMRO_SAME(silenceRatio); NEMRO_SAME(lowConfidence);
#undef NEMRO_SAME
    for (int b = 0; b < 7; ++b)
    {
        EXPECT_EQ(fromBox.bandShare[b], legacy.bandShare[b]) << b;
        EXPECT_EQ(fromBox.bandDb[b], legacy.bandDb[b]) << b;
    }
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(fromBox.bandCorrelation[b], legacy.bandCorrelation[b]) << b;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fromBox.fingerprint[i], legacy.fingerprint[i]) << i;
}

// A bound answer to a Full Mix or Mastering Analyze shows the figures its request carried in the
// visual view and marks the editor's tabs; an answer that fails or cannot be bound does neither.
TEST_F(WithReaders, AnsweredAnalyzesShowTheirRequestsFiguresAndMarkTheTabs)
{
    startReaders(2);
    ClockedPane pane(processor);
    // The callbacks record each tab mark: a count for the stems, and the clean flag of every Full
    // Mix and Mastering mark.
    int stemsMarks = 0;
    std::vector<bool> fullMixMarks, masteringMarks;
    pane->onStemsResult = [&] { ++stemsMarks; };
    pane->onFullMixResult = [&](bool clean) { fullMixMarks.push_back(clean); };
    pane->onMasteringResult = [&](bool clean) { masteringMarks.push_back(clean); };
    // This indexes the request's snapshot sources by their source_id, so a channel's shown figures
    // can be compared with the figures that were sent for it.
    const auto sourcesOf = [](const nlohmann::ordered_json& body) {
        std::map<std::string, nlohmann::ordered_json> sources;
        for (const auto& source : body["nemro"]["snapshot"]["sources"])
            sources[source["ownership"]["source_id"].get<std::string>()] = source;
        return sources;
    };
    const auto scalar = [](const nlohmann::ordered_json& source, const char* key) {
        return source["scalars"][key]["value"].get<double>();
    };

    // Full Mix: nothing shown until the answer is bound, then every channel the request carried.
    pane->setContext(ChatComponent::FullMix, -1);
    host.head.playing = false;
    host.run(0.03, nemro::processor_test::silence());
    analyze(pane);
    playCapture(pane);
    // The capture has been sent but not yet answered, so no channel is shown and no tab is marked.
    EXPECT_TRUE(pane->lastFullMixChannels.empty());
    EXPECT_EQ(stemsMarks, 0);
    ASSERT_TRUE(pane.waitUntilIdle());
    ASSERT_EQ(standIn.count(), 1u);
    const auto fullMixSources = sourcesOf(standIn.body(0));
    ASSERT_EQ(pane->lastFullMixChannels.size(), 2u);
    for (const int slot : slots)
    {
        SCOPED_TRACE(slot);
        ASSERT_EQ(pane->lastFullMixChannels.count(slot), 1u);
        // A channel's source id is "chip:" followed by its slot plus 1.
        const auto& source = fullMixSources.at("chip:" + std::to_string(slot + 1));
        const ReaderSnapshot& shown = pane->lastFullMixChannels[slot];
        EXPECT_EQ(shown.name.toStdString(), source["display_name"].get<std::string>());
        EXPECT_LT(scalar(source, "integrated_lufs"), -5.0);   // a measured loudness, not a default
        EXPECT_GT(scalar(source, "integrated_lufs"), -40.0);
        // The shown loudness must match the value the request carried, within float rounding.
        EXPECT_NEAR(shown.displayLufs, scalar(source, "integrated_lufs"), 1e-4);
    }
    EXPECT_EQ(stemsMarks, 1);
    EXPECT_EQ(fullMixMarks, std::vector<bool> { false });   // a lone sine is all one band: no clean mix
    EXPECT_TRUE(masteringMarks.empty());
    EXPECT_FALSE(pane->hasLastMasteringAnalysis);

    // Mastering: the master the request carried, in the Mastering picture.
    pane->setContext(ChatComponent::Mastering, -1);
    // The Mastering query is sent directly, and nothing is adopted for the Mastering picture until
    // its answer is bound.
    sending(*pane);
    pane->queryMastering({}, "Tech House");
    EXPECT_FALSE(pane->hasLastMasteringAnalysis);
    ASSERT_TRUE(pane.waitUntilIdle());
    ASSERT_EQ(standIn.count(), 2u);
    const auto master = sourcesOf(standIn.body(1)).at("master");
    ASSERT_TRUE(pane->hasLastMasteringAnalysis);
    EXPECT_GT(scalar(master, "integrated_lufs"), -40.0);
    EXPECT_NEAR(pane->lastMasteringAnalysis.lufsIntegrated, scalar(master, "integrated_lufs"), 1e-4);
    EXPECT_NEAR(pane->lastMasteringAnalysis.truePeakDb, scalar(master, "true_peak_db"), 1e-4);
    EXPECT_NEAR(pane->lastMasteringAnalysis.lra, scalar(master, "lra"), 1e-4);
    EXPECT_EQ(masteringMarks, std::vector<bool> { true });   // a 0.3 sine peaks far below -1 dBTP
    EXPECT_EQ(stemsMarks, 1);
    pane->visualMode = true;
    pane->refreshVisualPanel();
    // With visual mode on, the Mastering panel shows four tiles. The first one displays the
    // integrated loudness to one decimal place.
    ASSERT_EQ(pane->visualPanel.tiles.size(), 4u);
    EXPECT_EQ(pane->visualPanel.tiles[0].valueText,
              juce::String(pane->lastMasteringAnalysis.lufsIntegrated, 1));

    // A failed or unbound reply to an Analyze leaves the pictures and the marks as they were.
    const float shownLufs = pane->lastMasteringAnalysis.lufsIntegrated;
    // The first pass delivers a failed reply with a Mastering binding; the second delivers a
    // successful reply with no binding. In both passes, the pending pictures hold -3 LUFS, which
    // must not be adopted.
    for (const bool ok : { false, true })
    {
        nemro::chat::BoxPictures other;
        other.master.lufsIntegrated = -3.0f;
        pane->pendingPictures = other;
        pane->pendingBinding = {};
        if (!ok)
            pane->pendingBinding.context = product::MASTERING;
        pane->v2RequestPending = pane->requestInFlight = true;
        pane->onAPIResponse(ok, "an answer");
        EXPECT_EQ(pane->lastMasteringAnalysis.lufsIntegrated, shownLufs);
        // No further Mastering mark may appear, and the stems count stays at 1.
        EXPECT_EQ(masteringMarks.size(), 1u);
    }
    EXPECT_EQ(stemsMarks, 1);
}
