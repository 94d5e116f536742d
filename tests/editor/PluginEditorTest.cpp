// The main window without a display: its layout, the 250 ms refresh against real Reader
// processes, the tabs, the genre menu, the channel chips' texts and stem-type menu, the
// reference chips (a dropped file loads off the message thread; Clear forgets the file)
// and the stem-file analysis with its one stems request.

#include "editor/PluginEditor.h"

#include "editor/NemroCol.h"
#include "editor/StemAnalysis.h"
#include "processor/PluginProcessor.h"
#include "tests/ReferenceImage.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/processor/ReaderProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace nemro::chat::test;
using nemro::editor::layoutEditor;

namespace
{
juce::Rectangle<int> box(int x, int y, int w, int h)
{
    return { x, y, w, h };
}

/** Keeps what the pane would have sent: the body and the kind of each request. */
class RecordingClient final : public AdviceRequestClient
{
public:
    struct Sent
    {
        juce::String payload;
        juce::String kind;
    };
    explicit RecordingClient(std::shared_ptr<std::vector<Sent>> into) : sent(std::move(into)) {}
    void startRequest(const juce::String&, const juce::String& payload, ReplyCallback) override
    {
        sent->push_back({ payload, meta.kind });
    }
    std::shared_ptr<std::vector<Sent>> sent;
};

/** A stereo sine WAV of `seconds` at 48 kHz and `gain`. */
juce::File writeWav(const juce::File& file, double seconds, float gain = 0.25f, double hz = 220.0)
{
    file.deleteFile();
    const int n = static_cast<int>(seconds * 48000.0);
    juce::AudioBuffer<float> audio(2, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = gain * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0));
        audio.setSample(0, i, v);
        audio.setSample(1, i, v);
    }
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, n);
    return file;
}

struct EditorTest : ::testing::Test
{
    ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    const bool onboarded = (nemro::chat::test::markOnboarded(), true);   // a returning user: no card over the window
    nemro::editor_test::AnalysisHost host;
    NemroAudioProcessor& processor = host.p();
    std::shared_ptr<MemoryStore::Shared> store = std::make_shared<MemoryStore::Shared>();
    std::shared_ptr<std::vector<RecordingClient::Sent>> sent = std::make_shared<std::vector<RecordingClient::Sent>>();

    std::unique_ptr<NemroPluginEditor> makeEditor(const std::string& key = "sk-test-key-0001")
    {
        store->key = key;
        ChatComponent::Seams seams;
        seams.checkServiceStatus = false;   // these tests count what reaches the service
        seams.credentials = [s = store] { return std::make_unique<MemoryStore>(s); };
        seams.client = std::make_unique<RecordingClient>(sent);
        auto editor = std::make_unique<NemroPluginEditor>(processor, std::move(seams));
        paneSettled(editor->chat);
        return editor;
    }

    juce::StringArray assistantMessages(const NemroPluginEditor& editor) const
    {
        juce::StringArray texts;
        for (const auto& [text, isUser] : editor.chat.transcript.getMessageList())
            if (!isUser)
                texts.add(text);
        return texts;
    }

    /** `key` is on screen or waiting behind the notice on screen. */
    static bool noticeShownOrQueued(const NemroPluginEditor& editor, const juce::String& key)
    {
        const auto& overlay = editor.chat.noticeOverlay;
        if (overlay.key == key)
            return true;
        for (const auto& waiting : overlay.queue)
            if (waiting.key == key)
                return true;
        return false;
    }

    /** The user message of a recorded legacy body. */
    static juce::String userText(const juce::String& payload)
    {
        const juce::var body = juce::JSON::parse(payload);
        const auto* messages = body["messages"].getArray();
        return messages != nullptr && !messages->isEmpty() ? messages->getFirst()["content"].toString() : juce::String();
    }
};
} // namespace

// --- layout --------------------------------------------------------------------------------------

TEST(EditorLayout, RectanglesAtTheDefaultAndMinimumSizesAndAtALargeTextScale)
{
    auto l = layoutEditor(1020, 680, 1.0f, 0);
    EXPECT_FLOAT_EQ(l.uiScale, 1.0f);
    EXPECT_EQ(l.headerHeight, 64);
    EXPECT_EQ(l.tabBarHeight, 40);
    EXPECT_EQ(l.contentTop, 104);
    EXPECT_EQ(l.genreButton, box(99, 4, 132, 56));
    EXPECT_EQ(l.helpButton, box(992, 2, 26, 60));
    EXPECT_EQ(l.settingsButton, box(932, 2, 56, 60));
    EXPECT_EQ(l.spectrumButton, box(842, 4, 84, 56));
    EXPECT_EQ(l.tabs[0], box(0, 64, 340, 40));
    EXPECT_EQ(l.tabs[1], box(340, 64, 340, 40));
    EXPECT_EQ(l.tabs[2], box(680, 64, 340, 40));
    EXPECT_EQ(l.stripViewport, box(0, 104, 340, 540));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(l.refChips[r], box(113 * r, 644, 113, 36)) << r;
    EXPECT_EQ(l.chat, box(340, 104, 680, 576));

    for (int tab : { 1, 2 })
    {
        l = layoutEditor(1020, 680, 1.0f, tab);
        EXPECT_FALSE(l.stripShown);
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(l.refChips[r], box(200 * r, 104, 200, 36)) << r;
        EXPECT_EQ(l.chat, box(0, 140, 1020, 540));
    }

    l = layoutEditor(780, 540, 1.0f, 0);
    EXPECT_NEAR(l.uiScale, 0.7647f, 1e-4f);
    EXPECT_EQ(l.headerHeight, 52);
    EXPECT_EQ(l.tabBarHeight, 30);

    l = layoutEditor(1020, 680, 1.5f, 0);
    EXPECT_EQ(l.headerHeight, 78);
    EXPECT_EQ(l.tabBarHeight, 42);
    EXPECT_EQ(l.chipHeight, 36);

    // A tiny window: nothing negative, the chat keeps 120 pixels.
    for (int tab : { 0, 1 })
    {
        l = layoutEditor(40, 30, 2.0f, tab);
        EXPECT_GE(l.chat.getHeight(), 120);
        for (const auto& r : { l.genreButton, l.spectrumButton, l.settingsButton, l.helpButton, l.stripViewport })
        {
            EXPECT_GE(r.getWidth(), 0);
            EXPECT_GE(r.getHeight(), 0);
        }
    }
}

TEST_F(EditorTest, ChildrenSitWhereTheLayoutSaysInEveryTab)
{
    auto editor = makeEditor();
    EXPECT_EQ(editor->getBounds(), box(0, 0, 1020, 680));
    EXPECT_EQ(editor->genreButton.getBounds(), box(99, 4, 132, 56));
    EXPECT_EQ(editor->stripViewport.getBounds(), box(0, 104, 340, 540));
    EXPECT_TRUE(editor->stripViewport.isVisible());
    EXPECT_EQ(editor->refChips[2]->getBounds(), box(226, 644, 113, 36));
    EXPECT_EQ(editor->chat.getBounds(), box(340, 104, 680, 576));
    EXPECT_EQ(editor->getParentComponent(), nullptr);
    EXPECT_EQ(editor->spectrumPopdown.getParentComponent(), nullptr);   // only the analysis window shows it

    editor->showTab(1);
    EXPECT_FALSE(editor->stripViewport.isVisible());
    EXPECT_EQ(editor->refChips[1]->getBounds(), box(200, 104, 200, 36));
    EXPECT_EQ(editor->chat.getBounds(), box(0, 140, 1020, 540));
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::FullMix);

    editor->setSize(780, 540);
    EXPECT_EQ(editor->headerHeight, 52);
    EXPECT_EQ(editor->tabBounds[2], box(520, 52, 260, 30));
}

// At the smallest window the channel's visual view in the Stems tab is taller than its room
// above the rating row. The mouse wheel over it brings every part of the picture into view, each
// exactly as the picture paints it with room to spare; nothing of it lies under the rating row;
// the cards' notes that need two lines get them.
TEST_F(EditorTest, AtTheSmallestWindowTheWheelReachesEveryRowOfTheChannelsVisualView)
{
    namespace mv = nemro::measurement_v2;
    std::unique_ptr<juce::AudioProcessorEditor> hosted(processor.createEditor());
    auto& editor = dynamic_cast<NemroPluginEditor&>(*hosted);
    editor.setVisible(true);   // as the host's window shows it
    editor.setSize(780, 540);
    editor.showTab(0);
    ChatComponent& pane = editor.chat;
    ReaderSnapshot kick;   // its attack, tail and pitch not measured: the cards say so
    kick.valid = true;
    kick.name = "Kick";
    kick.displayLufs = -9.8f;
    kick.transientIndexDb = 14.2f;
    kick.spectralFlatness = 0.08f;
    const float shares[7] = { 0.58f, 0.21f, 0.07f, 0.06f, 0.05f, 0.02f, 0.01f };
    const float levels[7] = { -12.1f, -16.4f, -21.9f, -22.5f, -23.8f, -28.0f, -32.5f };
    std::copy(std::begin(shares), std::end(shares), std::begin(kick.bandFraction));
    std::copy(std::begin(levels), std::end(levels), std::begin(kick.bandDb));
    kick.validityMask = mv::ValidLevel | mv::ValidLoudness | mv::ValidBands | mv::ValidTransient | mv::ValidSpectralFlatness;
    pane.frozenChannels[0] = kick;
    pane.currentGenre = "Techno";
    pane.setContext(ChatComponent::Stem, 0);
    pane.setVisualMode(true);
    nemro::chat::test::showRatingRow(pane);   // the last answer can be rated
    ASSERT_TRUE(paneSettled(pane));
    pane.noticeOverlay.setVisible(false);   // the tab's notice card, over the whole window

    VisualAdvicePanel& panel = pane.visualPanel;
    ASSERT_TRUE(panel.isVisible() && pane.isVisible());
    ASSERT_EQ(panel.rows.size(), 7u);
    ASSERT_EQ(panel.tiles.size(), 6u);
    const auto inEditor = [&editor](juce::Component& c) { return editor.getLocalArea(&c, c.getLocalBounds()); };
    const juce::Rectangle<int> view = inEditor(panel);
    for (juce::Component* rating : ratingRow(pane))
    {
        ASSERT_TRUE(rating->isVisible());
        EXPECT_LE(view.getBottom(), inEditor(*rating).getY()) << "the view reaches under the rating row";
    }

    // The notes this width cuts in two.
    const int noteWidth = (view.getWidth() - 8 * 4 - 16) / 4 - 18;
    for (const char* note : { "no resolvable attack captured", "no resolvable tail captured", "unpitched (percussive/noise)" })
    {
        const juce::StringArray lines = VisualAdvicePanel::wrapWords(note, juce::Font(10.5f), noteWidth, 2);
        EXPECT_EQ(lines.joinIntoString(" "), juce::String(note));
        EXPECT_EQ(lines.size(), 2) << note;
    }

    // The whole picture, painted with room to spare, and where it ends.
    VisualAdvicePanel whole;
    whole.setLookAndFeel(&panel.getLookAndFeel());
    whole.setSize(view.getWidth(), 1500);
    whole.setModel(panel.title, panel.tiles, panel.subtitle, panel.rows, panel.footer);
    whole.resetButton.setVisible(panel.resetButton.isVisible());
    whole.peakAvgButton.setVisible(panel.peakAvgButton.isVisible());
    const juce::Image all = nemro::editor_test::render(whole);
    whole.setLookAndFeel(nullptr);
    int end = all.getHeight();
    const auto blank = [&all](int y) {
        for (int x = 0; x < all.getWidth(); ++x)
            if (all.getPixelAt(x, y) != NemroCol::bgChat)
                return false;
        return true;
    };
    while (end > 0 && blank(end - 1))
        --end;
    ASSERT_GT(end, view.getHeight()) << "the picture fits the view: nothing to scroll";

    // A notch of the wheel at a time over the view, as the mouse sends it to what lies there,
    // until the view moves no further; each time, which lines of the picture it shows (left of
    // the scroll bar's margin; shifted, a curve's edge may shade a step apart).
    const int compared = view.getWidth() - 12;
    const auto sameLine = [&](const juce::Image& shown, int y, int pictureY) {
        for (int x = 0; x < compared; ++x)
            if (nemro::test::channelDistance(shown.getPixelAt(x, y), all.getPixelAt(x, pictureY)) > 8)
                return false;
        return true;
    };
    std::vector<bool> seen(static_cast<std::size_t>(end), false);
    int lastOffset = -1;
    for (int notch = 0; notch < 200; ++notch)
    {
        const juce::Image shown = editor.createComponentSnapshot(view, true, 1.0f).convertedToFormat(juce::Image::ARGB);
        int offset = -1;
        for (int s = 0; offset < 0 && s + shown.getHeight() <= all.getHeight(); ++s)
        {
            int y = 0;
            while (y < shown.getHeight() && sameLine(shown, y, s + y))
                ++y;
            if (y == shown.getHeight())
                offset = s;
        }
        ASSERT_GE(offset, 0) << "after " << notch << " notches the view shows no part of the picture as it paints";
        if (offset == lastOffset)
            break;
        lastOffset = offset;
        for (int y = offset; y < std::min(end, offset + shown.getHeight()); ++y)
            seen[static_cast<std::size_t>(y)] = true;

        const juce::Point<int> at = view.getCentre();
        juce::Component* under = editor.getComponentAt(at);
        ASSERT_NE(under, nullptr);
        const juce::Point<float> local = under->getLocalPoint(&editor, at).toFloat();
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), local, juce::ModifierKeys(), 0.0f,
                                     0.0f, 0.0f, 0.0f, 0.0f, under, under, now, local, now, 1, false);
        under->mouseWheelMove(event, juce::MouseWheelDetails { 0.0f, -50.0f / 256.0f, false, false, false });
    }
    const auto unseen = std::find(seen.begin(), seen.end(), false);
    EXPECT_TRUE(unseen == seen.end()) << "line " << (unseen - seen.begin()) << " of the picture's " << end
                                      << " never comes into view";
}

// --- refresh ---------------------------------------------------------------------------------------

TEST_F(EditorTest, ChipsFollowRealReaderProcessesWithin300Milliseconds)
{
    auto editor = makeEditor();
    // The first tick hides the chips of empty slots.
    ASSERT_TRUE(pumpUntil([&] { return editor->contextStrip.visibleChips() == 0; }, 3000));
    for (const auto& chip : editor->channelChips)
        EXPECT_FALSE(chip->isVisible()) << chip->index;
    EXPECT_EQ(editor->contextStrip.visibleChips(), 0);
    EXPECT_TRUE(editor->contextStrip.loadStemRow.isVisible());   // a stem can still be loaded

    std::string name;
    auto reader = std::make_unique<nemro::test::ReaderProcess>(host.host.segment.get());
    ASSERT_TRUE(reader->started()) << nemro::test::readerExecutable();
    const int slot = reader->receive(&name);
    ASSERT_GE(slot, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(reader->tick(), 0);
    ChannelChip& chip = *editor->channelChips[static_cast<std::size_t>(slot)];
    // The refresh runs every 250 ms, and the first tick after a Reader's write shows it (the
    // message loop's own delays aside, which the pumped check below leaves room for).
    EXPECT_TRUE(editor->isTimerRunning());
    EXPECT_EQ(editor->getTimerInterval(), 250);
    ASSERT_TRUE(pumpUntil([&] { return chip.isVisible() && chip.live; }, 2000));
    EXPECT_EQ(chip.name, juce::String(name));
    EXPECT_GT(chip.level, -69.0f);   // the Reader plays a -6 dBFS signal
    EXPECT_EQ(chip.getBounds(), box(0, 32, 339, 48));
    EXPECT_EQ(editor->contextStrip.visibleChips(), 1);

    reader.reset();   // the Reader leaves its slot
    editor->timerCallback();
    EXPECT_FALSE(chip.isVisible());
    EXPECT_EQ(editor->contextStrip.visibleChips(), 0);

    // A second Reader: one tick after its first write, its chip is there.
    auto second = std::make_unique<nemro::test::ReaderProcess>(host.host.segment.get());
    ASSERT_TRUE(second->started());
    const int secondSlot = second->receive(&name);
    ASSERT_GE(secondSlot, 0);
    ASSERT_GE(second->tick(), 0);
    editor->timerCallback();
    const ChannelChip& next = *editor->channelChips[static_cast<std::size_t>(secondSlot)];
    EXPECT_TRUE(next.isVisible() && next.live);
    EXPECT_EQ(next.name, juce::String(name));
}

TEST_F(EditorTest, QuietAndLiveSlotsShowTheirNamesAndLevelsAndTypesFollowTheName)
{
    // The Readers write once the editor is built: building it can take longer than a Reader's
    // live window on a busy machine under a sanitizer.
    auto editor = makeEditor();
    const auto kickPlays = [&] { host.reader(3, "Kick", { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f }); };
    kickPlays();
    host.reader(5, "", { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f });
    host.raw->slot(5).heartbeatMs -= 10000;   // claimed but quiet
    editor->timerCallback();
    const ChannelChip& kick = *editor->channelChips[3];
    const ChannelChip& quiet = *editor->channelChips[5];
    EXPECT_TRUE(kick.isVisible() && kick.live && !kick.quiet);
    EXPECT_EQ(kick.name, "Kick");
    EXPECT_TRUE(quiet.isVisible() && quiet.quiet && !quiet.live);
    EXPECT_EQ(quiet.name, "Ch 6");
    EXPECT_FLOAT_EQ(quiet.level, -70.0f);

    // The user's stem type for chip 3 follows the name Kick from the next tick on.
    const auto known = GenreTolerances::get().knownStemTypes();
    ASSERT_GT(known.size(), 1);
    const juce::String chosen = known[known.size() - 1];
    editor->stemTypeChosen(3, chosen);
    EXPECT_EQ(processor.stemTypeOverride[3], chosen);
    editor->timerCallback();
    EXPECT_EQ(kick.typeOverride, chosen);
    EXPECT_EQ(GenreTolerances::get().resolveStemType("Kick"), chosen);
    editor->stemTypeChosen(3, {});
    editor->timerCallback();
    EXPECT_TRUE(kick.typeOverride.isEmpty());
    EXPECT_NE(GenreTolerances::get().resolveStemType("Kick"), chosen);

    // Clicking a live chip picks that channel for the chat; a quiet one does nothing.
    kickPlays();
    editor->timerCallback();
    editor->channelChipClicked(3);
    EXPECT_EQ(editor->selectedChip, 3);
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::Stem);
    EXPECT_EQ(editor->chat.currentChip, 3);
    editor->channelChipClicked(5);
    EXPECT_EQ(editor->selectedChip, 3);
    editor->timerCallback();
    EXPECT_TRUE(kick.selected);

    // The tick's statistics.
    EXPECT_GE(processor.uiTickCount, 3);
    EXPECT_GT(processor.uiTickSumMs, 0.0);
}

// --- chips -----------------------------------------------------------------------------------------

TEST(ChannelChipTexts, StatusLineByTheFirstCaseThatHolds)
{
    NemroCol::writePalette(0);
    struct Case
    {
        bool live, quiet, analysed, present;
        float level;
        const char* name;
        const char* text;
        juce::Colour colour;
    };
    const Case cases[] = {
        { true, false, false, true, -70.0f, "", "no signal", NemroCol::accent.withAlpha(juce::uint8(0xf2)) },
        { true, false, false, true, -8.0f, "Kick", "-8.0 LUFS  -  Kick", juce::Colour(0xffff5555) },
        { true, false, false, true, -14.25f, "", "-14.2 LUFS", NemroCol::green },
        { true, false, false, true, -30.0f, "", "-30.0 LUFS", NemroCol::textMid },
        { false, true, true, true, -70.0f, "Ch 4", "reader lost -- re-add or reopen project  -  Ch 4",
          NemroCol::accent.withAlpha(juce::uint8(0xd9)) },
        { false, false, true, true, -70.0f, "Bass", "analyzed  -  Bass", NemroCol::green.withAlpha(juce::uint8(0xd9)) },
        { false, false, false, true, -70.0f, "", "loaded", NemroCol::textMid },
        { false, false, false, false, -70.0f, "", "empty", NemroCol::textMid },
    };
    for (const auto& c : cases)
    {
        const auto s = nemro::editor::chipStatusLine(c.live, c.quiet, c.analysed, c.present, c.level, c.name);
        EXPECT_EQ(s.text, juce::String(c.text));
        EXPECT_EQ(s.colour, c.colour) << c.text;
    }
}

TEST(ChannelChipTexts, StemTypeMenuIdsAcrossTheKnownTypesAndTheGroups)
{
    const juce::StringArray known { "kick", "bass" };
    const nemro::editor::InstrumentGroups groups = nemro::editor::groupsWithout(
        { { "Drums", { "kick", "tom", "ride" } }, { "Low", { "bass" } }, { "Keys", { "organ" } } }, known);
    ASSERT_EQ(groups.size(), 2u);   // "Low" held only a known type
    EXPECT_EQ(groups[0].second, juce::StringArray({ "tom", "ride" }));

    juce::PopupMenu menu;
    juce::StringArray order;
    nemro::editor::fillStemTypeMenu(menu, "kick", "ride", known, groups, order);
    EXPECT_EQ(order, juce::StringArray({ "tom", "ride", "organ" }));
    juce::StringArray items;
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().itemID != 0)
        {
            items.add(it.getItem().text + (it.getItem().isTicked ? " *" : ""));
            ids.push_back(it.getItem().itemID);
        }
    EXPECT_EQ(ids, (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
    EXPECT_TRUE(items[0].startsWith("Auto ("));
    EXPECT_FALSE(items[0].endsWith("*"));
    EXPECT_TRUE(items[4].endsWith(" *"));   // the override "ride"

    struct Case
    {
        int result;
        bool chosen;
        const char* key;
    };
    for (const Case& c : { Case { 0, false, "" }, Case { 1, true, "" }, Case { 2, true, "kick" }, Case { 3, true, "bass" },
                           Case { 4, true, "tom" }, Case { 6, true, "organ" }, Case { 7, false, "" },
                           Case { -1, false, "" } })
    {
        juce::String key = "unchanged";
        EXPECT_EQ(nemro::editor::stemTypeForMenuResult(c.result, known, order, key), c.chosen) << c.result;
        if (c.chosen)
        {
            EXPECT_EQ(key, juce::String(c.key)) << c.result;
        }
    }
}

// --- tabs and genre --------------------------------------------------------------------------------

TEST_F(EditorTest, TabsSwitchContextsAndSayWhenNoChannelCanBeAnalysed)
{
    processor.setGenre("Techno");   // a restored project
    auto editor = makeEditor();
    EXPECT_EQ(editor->selectedGenre, "Techno");
    EXPECT_EQ(editor->genreButton.getButtonText(), "Techno  v");

    editor->tabClicked(2);
    EXPECT_EQ(editor->currentTab, 2);
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::Mastering);
    EXPECT_FALSE(noticeShownOrQueued(*editor, "no_channels"));

    editor->tabClicked(1);
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::FullMix);
    EXPECT_TRUE(noticeShownOrQueued(*editor, "no_channels"));
    EXPECT_TRUE(editor->chat.noticeOverlay.isVisible());
    EXPECT_EQ(editor->chat.noticeOverlay.getParentComponent(), editor.get());

    // It offers no way to silence it, and a silence stored by an earlier build is not heeded:
    // every click with nothing to analyse says so again.
    auto& overlay = editor->chat.noticeOverlay;
    const auto closeUntil = [&overlay](const juce::String& key) {
        while (overlay.isVisible() && overlay.key != key)
            overlay.gotItButton.onClick();
        return overlay.isVisible();
    };
    ASSERT_TRUE(closeUntil("no_channels"));
    EXPECT_FALSE(overlay.dontShowAgainToggle.isVisible());
    {
        NemroPrefs prefs;
        prefs->setValue("notice_off_no_channels", true);
        prefs.save();
    }
    EXPECT_FALSE(closeUntil({}));
    editor->tabClicked(1);
    EXPECT_TRUE(closeUntil("no_channels"));
    EXPECT_FALSE(closeUntil({}));

    // The genre menu's choice goes to the button and the processor.
    editor->chooseGenre(4);
    EXPECT_EQ(editor->genreButton.getButtonText(), "Drum & Bass  v");
    {
        const juce::ScopedLock sl(processor.genreLock);
        EXPECT_EQ(processor.genre, "Drum & Bass");
    }
    editor->chooseGenre(0);
    EXPECT_EQ(editor->selectedGenre, "Drum & Bass");

    // The chat's results light the dots.
    editor->chat.onFullMixResult(true);
    editor->chat.onMasteringResult(false);
    EXPECT_TRUE(editor->fullMixTabDot);
    EXPECT_FALSE(editor->masteringTabDot);

    // A click on the Stems tab's rectangle goes through mouseDown.
    const auto at = editor->tabBounds[0].getCentre().toFloat();
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 editor.get(), editor.get(), juce::Time::getCurrentTime(), at,
                                 juce::Time::getCurrentTime(), 1, false);
    editor->mouseDown(click);
    EXPECT_EQ(editor->currentTab, 0);
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::StemsOverview);
    EXPECT_TRUE(sent->empty());
}

TEST(EditorGenres, EighteenInMenuOrder)
{
    ASSERT_EQ(NemroPluginEditor::genres.size(), 18);
    EXPECT_EQ(NemroPluginEditor::genres[0], "Tech House");
    EXPECT_EQ(NemroPluginEditor::genres[3], "Drum & Bass");
    EXPECT_EQ(NemroPluginEditor::genres[17], "Ambient");
}

// --- references ------------------------------------------------------------------------------------

TEST_F(EditorTest, ADroppedReferenceLoadsOffTheMessageThreadAndClearForgetsIt)
{
    auto editor = makeEditor();
    const int before = assistantMessages(*editor).size();
    const juce::File song = writeWav(home.tmp().getChildFile("Ref Song.wav"), 3.0);
    ASSERT_TRUE(song.existsAsFile());

    RefChip& chip = *editor->refChips[1];
    chip.filesDropped({ song.getFullPathName() }, 5, 5);
    EXPECT_FALSE(chip.loaded);   // nothing was decoded on the message thread
    ASSERT_TRUE(pumpUntil([&] { return chip.loaded; }, 10000));
    EXPECT_EQ(chip.name, "Ref Song");
    EXPECT_GT(assistantMessages(*editor).size(), before);   // the chat's confirmation
    ASSERT_TRUE(pumpUntil([&] {
        const juce::ScopedLock sl(processor.refStemLock);
        return processor.references[1].analyzed;
    }, 20000));
    editor->timerCallback();
    EXPECT_EQ(chip.name, "Ref Song");

    // View analysis: the report arrives from a worker.
    const int beforeView = assistantMessages(*editor).size();
    editor->referenceMenuChosen(1, 1);
    ASSERT_TRUE(pumpUntil([&] { return assistantMessages(*editor).size() > beforeView; }, 10000));
    EXPECT_TRUE(assistantMessages(*editor).strings.getLast().startsWith("Reference 2 analysis:\n\n"));

    // Clear: the audio, the path and the note go (a reopened project no longer names it).
    {
        const juce::ScopedLock sl(processor.refStemLock);
        processor.references[1].note = "the chorus";
    }
    editor->referenceMenuChosen(1, 3);
    EXPECT_FALSE(chip.loaded);
    juce::String path, note;
    EXPECT_FALSE(processor.referenceLoadedV2(2, path, note));
    {
        const juce::ScopedLock sl(processor.refStemLock);
        EXPECT_FALSE(processor.references[1].loaded);
        EXPECT_TRUE(processor.references[1].path.isEmpty());
        EXPECT_TRUE(processor.references[1].note.isEmpty());
        EXPECT_EQ(processor.references[1].buffer.getNumSamples(), 0);
    }
    editor->timerCallback();
    EXPECT_FALSE(chip.loaded);

    // A file that is no audio: the dropped-file message; the chip stays empty.
    const juce::File text = home.tmp().getChildFile("notes.wav");
    text.replaceWithText("not audio");
    editor->referenceDropped(0, text);
    ASSERT_TRUE(pumpUntil([&] {
        return assistantMessages(*editor).strings.getLast().startsWith("Reference 1: dropped file could not be loaded.");
    }, 10000));
    EXPECT_FALSE(editor->refChips[0]->loaded);

    // A chosen path that is not a file; a cancelled dialog says nothing.
    const int beforeMissing = assistantMessages(*editor).size();
    editor->referenceFileChosen(2, {});
    EXPECT_EQ(assistantMessages(*editor).size(), beforeMissing);
    editor->referenceFileChosen(2, home.tmp());
    EXPECT_EQ(assistantMessages(*editor).strings.getLast(),
              "Reference 3: couldn't access the selected file. Try a different location.");
}

// --- stem files --------------------------------------------------------------------------------------

TEST(StemWindow, MeasuredFromTheStartOnceThePlayHeadIsPastTheEnd)
{
    using nemro::editor::stemWindowStart;
    EXPECT_EQ(stemWindowStart(1000, 48000), 1000);
    EXPECT_EQ(stemWindowStart(0, 48000), 0);
    EXPECT_EQ(stemWindowStart(47999, 48000), 47999);
    EXPECT_EQ(stemWindowStart(48000, 48000), 0);
    EXPECT_EQ(stemWindowStart(10'000'000, 48000), 0);
    EXPECT_EQ(stemWindowStart(-1, 48000), -1);
}

TEST_F(EditorTest, StemFilesAreMeasuredOnAWorkerAndSentAsOneStemsRequest)
{
    auto editor = makeEditor();
    pump(300);
    const juce::File kick = writeWav(home.tmp().getChildFile("Kick.wav"), 4.0, 0.5f, 60.0);
    const juce::File pad = writeWav(home.tmp().getChildFile("Pad.wav"), 4.0, 0.1f, 440.0);
    // One through a drop on its chip, one through the list's load row (the first free slot).
    editor->channelChips[3]->setVisible(true);
    editor->channelChips[3]->filesDropped({ kick.getFullPathName() }, 1, 1);
    editor->contextStrip.loadStemRow.filesDropped({ pad.getFullPathName() }, 1, 1);
    ASSERT_TRUE(pumpUntil([&] { return editor->channelChips[3]->present && editor->channelChips[0]->present; }, 10000));
    EXPECT_TRUE(editor->channelChips[0]->isVisible());
    EXPECT_EQ(editor->channelChips[3]->name, "Stem 4");   // a file does not rename its slot

    editor->chooseGenre(4);   // Drum & Bass
    processor.timeInSamples.store(50'000'000);   // the play head far past both stems' ends
    editor->tabClicked(0);
    EXPECT_TRUE(editor->stemAnalysisRunning.load());
    editor->tabClicked(0);   // a second click while it runs starts nothing
    ASSERT_TRUE(pumpUntil([&] { return !editor->stemAnalysisRunning.load(); }, 30000));
    EXPECT_TRUE(editor->stemsTabDot);

    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->front().kind, "stems");
    const juce::String user = userText(sent->front().payload);
    EXPECT_TRUE(user.startsWith("Here are my stems to analyze:\n\nSTEMS ANALYSIS\n==============\n\n")) << user;
    EXPECT_TRUE(user.endsWith("\n\nGenre context: Drum & Bass")) << user;
    const int first = user.indexOf("Stem 1"), fourth = user.indexOf("Stem 4");
    EXPECT_GE(first, 0);
    EXPECT_LT(first, fourth);   // slot 0 before slot 3
    EXPECT_FALSE(user.contains("Reference tracks for comparison:"));
    const juce::var body = juce::JSON::parse(sent->front().payload);
    EXPECT_EQ(body["model"].toString(), "gpt-4o");
    EXPECT_EQ(body["messages"].getArray()->size(), 1);
    {
        const juce::ScopedLock sl(processor.refStemLock);
        EXPECT_TRUE(processor.stems[0].analyzed && processor.stems[3].analyzed);
        // Measured from the stems' start, not from a window holding their last sample.
        EXPECT_GT(processor.stems[3].analysis.lufsIntegrated, -20.0f);
        EXPECT_GT(processor.stems[0].analysis.lufsIntegrated, -40.0f);
    }
    editor->timerCallback();
    EXPECT_TRUE(editor->channelChips[3]->analysed);

    // Without a key: the chat says so and sends nothing; the dot is still set.
    editor.reset();
    auto keyless = makeEditor("");
    keyless->tabClicked(0);
    ASSERT_TRUE(pumpUntil([&] { return !keyless->stemAnalysisRunning.load(); }, 30000));
    EXPECT_EQ(assistantMessages(*keyless).strings.getLast(), "API key not found. Please save your OpenAI API key first.");
    EXPECT_EQ(sent->size(), 1u);
    EXPECT_TRUE(keyless->stemsTabDot);
}

TEST_F(EditorTest, ALoadedStemChipIsSelectedWithoutChangingTheChat)
{
    auto editor = makeEditor();
    ASSERT_TRUE(processor.loadStemFile(9, writeWav(home.tmp().getChildFile("Vox.wav"), 1.0)));
    editor->channelChipClicked(9);
    EXPECT_EQ(editor->selectedChip, 9);
    EXPECT_EQ(editor->chat.currentContext, ChatComponent::StemsOverview);
}

// --- lifetimes ---------------------------------------------------------------------------------------

TEST(EditorLifetime, ClosingTheEditorAndTheProcessorMidAnalysisCrashesNothing)
{
    ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File long1 = writeWav(home.tmp().getChildFile("Long1.wav"), 40.0);
    const juce::File long2 = writeWav(home.tmp().getChildFile("Long2.wav"), 40.0);
    for (int round = 0; round < 3; ++round)
    {
        auto host = std::make_unique<nemro::processor_test::TestHost>(48000.0, 512);
        NemroAudioProcessor& processor = host->p();
        ASSERT_TRUE(processor.loadStemFile(0, long1));
        ASSERT_TRUE(processor.loadStemFile(1, long2));
        auto editor = std::make_unique<NemroPluginEditor>(processor);
        editor->refChips[0]->filesDropped({ long1.getFullPathName() }, 1, 1);   // a load under way too
        editor->runStemAnalysis();
        EXPECT_TRUE(editor->stemAnalysisRunning.load());
        juce::Thread::sleep(20 * round);
        editor.reset();   // as a host closes the window, then removes the plug-in
        host.reset();     // it cancels and joins the workers still measuring
        pump(50);   // callbacks posted before the end find nothing to touch
    }
}

// --- rendering -----------------------------------------------------------------------------------------

TEST_F(EditorTest, RenderedWindowMatchesTheReferenceImage)
{
    NemroCol::writePalette(0);
    NemroCol::currentScheme = 0;
    ASSERT_TRUE(processor.loadStemFile(4, writeWav(home.tmp().getChildFile("Bass Stem.wav"), 1.0)));
    ASSERT_TRUE(processor.loadRefFile(0, writeWav(home.tmp().getChildFile("Club Ref.wav"), 1.0)));
    auto editor = makeEditor();
    host.reader(2, "Kick", { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f });   // live at the tick
    editor->timerCallback();
    editor->stemsTabDot = true;
    const juce::Image painted =
        editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);

    // The chip rows stand where the list puts them; the logo is drawn (not the fallback text).
    EXPECT_EQ(editor->channelChips[2]->getBounds(), box(0, 32, 339, 48));
    EXPECT_EQ(editor->channelChips[4]->getBounds(), box(0, 80, 339, 48));
    EXPECT_GT(nemro::test::pixelsNear(painted, { 0, 0, 95, 64 }, juce::Colour(0xffc01e36), 60), 20);   // the O's red

    EXPECT_TRUE(nemro::test::matchesReference(
        painted, juce::File(NEMRO_TEST_SOURCE_DIR).getChildFile("editor/reference/editor-dark.png")));
}
