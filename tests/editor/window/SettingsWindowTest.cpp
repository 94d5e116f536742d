// The settings popdown in the main window on a private X server: opened by the settings
// button through the window's peer; each row changes what it names, the scheme recolours at
// once, and a new processor and editor read every choice back; the rows without an own key,
// the masked key row, and "Report a bug". Screenshots are kept in the test's temporary folder.

#include "tests/XvfbDisplay.h"

#include "editor/NemroCol.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/chat/window/WindowShots.h"
#include "tests/editor/window/PeerClicks.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nemro::chat::test;
using nemro::editor_test::clickThroughPeer;

namespace
{
/** The window on the screen as it paints itself, once the editor has settled. */
::testing::AssertionResult shows(const nemro::test::XvfbDisplay& display, NemroPluginEditor& editor, const char* name)
{
    if (!editorSettled(editor))
        return ::testing::AssertionFailure() << "the editor never settled";
    return nemro::test::screenShowsWindow(display, editor, name);
}

bool transcriptHolds(const ChatComponent& pane, const juce::String& text)
{
    for (const auto& [message, isUser] : pane.transcript.getMessageList())
        if (message.contains(text))
            return true;
    return false;
}

/** A main processor, the key store in memory behind its editors, and one editor on screen. */
struct Rig
{
    explicit Rig(const std::string& key)
    {
        store->key = key;
        open();
    }

    void open()
    {
        editor.reset();
        processor = std::make_unique<NemroAudioProcessor>(segment.get());
        ChatComponent::Seams seams;
        seams.checkServiceStatus = false;   // these tests count what reaches the service
        seams.credentials = [s = store] { return std::make_unique<MemoryStore>(s); };
        editor = std::make_unique<NemroPluginEditor>(*processor, std::move(seams));
        editor->setTopLeftPosition(40, 30);
        editor->addToDesktop(0);
        editor->setVisible(true);
        paneSettled(editor->chat);
    }

    /** What a restart looks like: the window and processor go, the process-wide palette and
        text scale fall back to their defaults, then a new processor and editor open. */
    void restart()
    {
        editor.reset();
        processor.reset();
        NemroCol::writePalette(0);
        NemroCol::currentScheme = 0;
        NemroCol::fontScale = 1.0f;
        open();
    }

    SettingsPopdown& openSettings()
    {
        clickThroughPeer(*editor, editor->settingsButton);
        return editor->settingsPopdown;
    }

    ~Rig()
    {
        editor.reset();
        processor.reset();
        NemroCol::writePalette(0);
        NemroCol::currentScheme = 0;
        NemroCol::fontScale = 1.0f;
    }

    std::shared_ptr<MemoryStore::Shared> store = std::make_shared<MemoryStore::Shared>();
    nemro::reader::test::ScopedSegmentName segment;
    std::unique_ptr<NemroAudioProcessor> processor;
    std::unique_ptr<NemroPluginEditor> editor;
};

float meanBrightness(const juce::Image& image)
{
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            sum += image.getPixelAt(x, y).getBrightness();
    return static_cast<float>(sum / ((image.getHeight() + 1) / 2) / ((image.getWidth() + 1) / 2));
}

int positionOf(const SettingsPopdown& popdown, int row)
{
    const auto order = popdown.visibleRowOrder();
    for (std::size_t p = 0; p < order.size(); ++p)
        if (order[p] == row)
            return static_cast<int>(p);
    return -1;
}
} // namespace

TEST(SettingsWindow, EachRowChangesWhatItNamesAndARestartReadsItBack)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    markOnboarded();
    Rig rig("sk-settings-window-7Q2z");
    auto& editor = *rig.editor;

    auto& popdown = rig.openSettings();
    ASSERT_TRUE(popdown.isVisible());
    EXPECT_TRUE(editor.settingsButton.getToggleState());
    // With an own key: eight rows (the AI MODEL fifth, the AI KEY after TRAINING).
    EXPECT_EQ(popdown.getHeight(), 8 * 36 + 16);
    EXPECT_EQ(positionOf(popdown, 4), 4);
    EXPECT_EQ(positionOf(popdown, SettingsPopdown::kKeyRow), positionOf(popdown, 5) + 1);
    EXPECT_TRUE(popdown.modelBtn.isVisible());
    EXPECT_EQ(popdown.getRight(), editor.getWidth() - 30);
    EXPECT_EQ(popdown.getY(), editor.headerHeight);
    // The key is never shown in full: the field is empty, its hint shortens the key.
    EXPECT_TRUE(popdown.keyField.getText().isEmpty());
    EXPECT_FALSE(popdown.keyField.getTextToShowWhenEmpty().contains("sk-settings-window-7Q2z"));
    EXPECT_TRUE(popdown.keyField.getTextToShowWhenEmpty().contains("7Q2z"));
    EXPECT_TRUE(shows(display, editor, "settings-open-dark"));

    // A row's button opens its menu, a window of its own on the screen.
    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    clickThroughPeer(editor, popdown.skillBtn);
    EXPECT_TRUE(pumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; }, 2000));
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() == windowsBefore; }, 2000);
    EXPECT_EQ(popdown.skillValue, "Beginner");   // dismissed: nothing changed

    // Each row's choice, as its menu reports it (item id = label index + 1).
    const juce::Colour darkBackground = NemroCol::bg;
    const juce::Image before = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    popdown.menuChosen(0, 3);   // Light
    EXPECT_EQ(NemroCol::currentScheme, static_cast<int>(NemroColourScheme::Light));
    EXPECT_NE(NemroCol::bg, darkBackground);
    EXPECT_EQ(popdown.schemeBtn.getButtonText(), "Light  v");
    // Recoloured at once: the window's next paint is mostly the Light palette's background.
    const juce::Image after = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    EXPECT_GT(meanBrightness(after), meanBrightness(before) + 0.4f);
    EXPECT_TRUE(shows(display, editor, "settings-open-light"));

    popdown.menuChosen(1, 3);
    EXPECT_EQ(editor.chat.skillLevel, "Expert");
    popdown.menuChosen(2, 2);
    EXPECT_EQ(editor.chat.spokenLanguage, "Deutsch");
    const int headerBefore = editor.headerHeight;
    popdown.menuChosen(3, 3);
    EXPECT_FLOAT_EQ(NemroCol::fontScale, 1.5f);
    EXPECT_EQ(popdown.sizeBtn.getButtonText(), "XL  v");
    // The editor laid out again for the larger text; the popdown follows the taller header.
    EXPECT_GT(editor.headerHeight, headerBefore);
    EXPECT_EQ(popdown.getY(), editor.headerHeight);
    const int messagesBefore = editor.chat.messageCount;
    popdown.menuChosen(4, 1);
    EXPECT_EQ(editor.chat.aiModel, "gpt-4o");
    EXPECT_EQ(editor.chat.apiThread->meta.model, "gpt-4o");
    EXPECT_TRUE(transcriptHolds(editor.chat, "AI model set to gpt-4o. Takes effect on your next Analyze."));
    EXPECT_EQ(editor.chat.messageCount, messagesBefore + 1);
    popdown.menuChosen(4, 1);   // the current model: no second message
    EXPECT_EQ(editor.chat.messageCount, messagesBefore + 1);
    EXPECT_EQ(popdown.trainingBtn.getButtonText(), "Off  v");   // an own key opts out by default
    clickThroughPeer(editor, popdown.trainingBtn);
    EXPECT_EQ(popdown.trainingBtn.getButtonText(), "On  v");
    EXPECT_TRUE(shows(display, editor, "settings-chosen-light-xl"));

    // The close button hides it and turns the settings button off; the next click opens it.
    clickThroughPeer(editor, popdown.closeBtn);
    EXPECT_FALSE(popdown.isVisible());
    EXPECT_FALSE(editor.settingsButton.getToggleState());

    rig.restart();
    auto& again = *rig.editor;
    EXPECT_EQ(NemroCol::currentScheme, static_cast<int>(NemroColourScheme::Light));
    EXPECT_FLOAT_EQ(NemroCol::fontScale, 1.5f);
    EXPECT_EQ(again.chat.skillLevel, "Expert");
    EXPECT_EQ(again.chat.spokenLanguage, "Deutsch");
    EXPECT_EQ(again.chat.aiModel, "gpt-4o");
    auto& reopened = rig.openSettings();
    ASSERT_TRUE(reopened.isVisible());
    const juce::StringArray captions { reopened.schemeBtn.getButtonText(), reopened.skillBtn.getButtonText(),
                                       reopened.langBtn.getButtonText(),   reopened.sizeBtn.getButtonText(),
                                       reopened.modelBtn.getButtonText(),  reopened.trainingBtn.getButtonText() };
    EXPECT_EQ(captions.joinIntoString("|"), "Light  v|Expert  v|Deutsch  v|XL  v|gpt-4o  v|On  v");
    EXPECT_TRUE(shows(display, again, "settings-after-restart"));

    // "Report a bug": the popdown goes, the settings button is off, the form is over the window.
    clickThroughPeer(again, reopened.bugBtn);
    EXPECT_FALSE(reopened.isVisible());
    EXPECT_FALSE(again.settingsButton.getToggleState());
    EXPECT_TRUE(again.chat.bugReportOverlay.isVisible());
}

TEST(SettingsWindow, WithoutAnOwnKeyNoModelRowAndTheKeyRowStoresOne)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    markOnboarded();
    Rig rig("");
    auto& editor = *rig.editor;

    auto& popdown = rig.openSettings();
    ASSERT_TRUE(popdown.isVisible());
    EXPECT_EQ(popdown.getHeight(), 7 * 36 + 16);
    EXPECT_EQ(positionOf(popdown, 4), -1);
    EXPECT_FALSE(popdown.modelBtn.isVisible());
    EXPECT_EQ(popdown.trainingBtn.getButtonText(), "On  v");   // no own key: training on by default
    const int messagesBefore = editor.chat.messageCount;
    popdown.menuChosen(4, 1);   // no menu without an own key, and a stray result changes nothing
    EXPECT_EQ(editor.chat.messageCount, messagesBefore);
    EXPECT_EQ(popdown.modelValue, "gpt-5-mini");
    EXPECT_TRUE(shows(display, editor, "settings-no-key"));

    // The key typed into the masked row goes to the key store; the field keeps nothing.
    popdown.keyField.grabKeyboardFocus();
    popdown.keyField.insertTextAtCaret("sk-typed-in-settings-4Kd9");
    EXPECT_TRUE(popdown.keyField.getText().isNotEmpty());
    popdown.submitKey();
    EXPECT_TRUE(popdown.keyField.getText().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return editor.chat.loadApiKey() == "sk-typed-in-settings-4Kd9"; }, 3000));
    EXPECT_TRUE(editor.chat.keyStore.waitUntilSettled(nemro::test::waitLimitMs(3000)));   // the store writes on its worker
    {
        const std::lock_guard<std::mutex> lock(rig.store->mutex);
        EXPECT_EQ(rig.store->key, "sk-typed-in-settings-4Kd9");
    }
    // The model row comes with the key; the popdown grows by it.
    EXPECT_EQ(popdown.getHeight(), 8 * 36 + 16);
    EXPECT_TRUE(popdown.modelBtn.isVisible());
    EXPECT_EQ(popdown.modelBtn.getButtonText(), "gpt-5-mini  v");
    EXPECT_FALSE(popdown.keyField.getTextToShowWhenEmpty().contains("sk-typed-in-settings-4Kd9"));
    EXPECT_TRUE(shows(display, editor, "settings-key-stored"));
}
