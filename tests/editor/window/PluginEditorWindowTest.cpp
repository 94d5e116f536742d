// The main window on a private X server: in each colour scheme the screen shows what it
// paints (with the scheme's logo); clicks on the tabs and the genre button, and WAV files
// dropped on a reference chip and on a channel chip, arrive through the window's real peer.
// The screenshots are kept in the test's temporary folder (their paths are printed).

#include "tests/XvfbDisplay.h"

#include "editor/NemroCol.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "tests/chat/window/WindowShots.h"
#include "tests/editor/window/PeerClicks.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/editor/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using nemro::chat::test::pumpUntil;
using nemro::editor_test::clickThroughPeer;

namespace
{
juce::File writeWav(const juce::File& file, double seconds)
{
    file.deleteFile();
    const int n = static_cast<int>(seconds * 48000.0);
    juce::AudioBuffer<float> audio(2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, 0.3f * static_cast<float>(std::sin(0.03 * i)));
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(stream.get(), 48000.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, n);
    return file;
}

/** Drops `file` at `at` (editor coordinates), as the window system hands a drop to the peer. */
bool dropThroughPeer(juce::Component& editor, juce::Point<int> at, const juce::File& file)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return false;
    juce::ComponentPeer::DragInfo info;
    info.files.add(file.getFullPathName());
    info.position = peer->globalToLocal(editor.localPointToGlobal(at));
    peer->handleDragMove(info);
    return peer->handleDragDrop(info);
}
} // namespace

TEST(PluginEditorWindow, EachSchemeOnScreenAndClicksAndDropsThroughThePeer)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::editor_test::AnalysisHost host;
    ASSERT_TRUE(host.ok());
    NemroAudioProcessor& processor = host.p();
    nemro::chat::test::markOnboarded();   // a returning user: no onboarding card over the window

    // Two Readers playing for the whole test: their chips are live whenever the editor looks.
    const nemro::editor_test::PlayingReaders readers([&host] {
        host.reader(1, "Kick", { 0.5f, 0.2f, 0.1f, 0.1f, 0.05f, 0.03f, 0.02f }, -12.0f);
        host.reader(6, "Lead Vox", { 0.05f, 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f }, -30.0f);
    });

    const char* const names[] = { "dark", "high-contrast", "light", "color-blind" };
    for (int scheme = 0; scheme < 4; ++scheme)
    {
        {
            NemroPrefs prefs;
            prefs->setValue("colour_scheme", scheme);
        }
        auto editor = std::make_unique<NemroPluginEditor>(processor);
        editor->setTopLeftPosition(40, 30);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_TRUE(nemro::chat::test::paneSettled(editor->chat));
        ASSERT_TRUE(pumpUntil([&] { return editor->channelChips[6]->isVisible() && editor->channelChips[6]->live; }, 3000));
        ASSERT_FALSE(editor->channelChips[0]->isVisible());
        EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, juce::String("editor-window-") + names[scheme]))
            << names[scheme];

        // The logo of the scheme: light letters on the dark schemes, dark ones on Light.
        const juce::Image header = editor->createComponentSnapshot({ 0, 0, 95, 64 }, true, 1.0f);
        const int lightLetters = nemro::test::pixelsNear(header, header.getBounds(), juce::Colour(0xffeef0f6), 30);
        const int darkLetters = nemro::test::pixelsNear(header, header.getBounds(), juce::Colour(0xff14161f), 12);
        EXPECT_GT(scheme == 2 ? darkLetters : lightLetters, 40) << names[scheme];

        if (scheme == 0)
        {
            // Tabs by clicks through the peer.
            clickThroughPeer(*editor, editor->tabBounds[2].getCentre());
            EXPECT_EQ(editor->currentTab, 2);
            EXPECT_EQ(editor->chat.currentContext, ChatComponent::Mastering);
            EXPECT_FALSE(editor->stripViewport.isVisible());
            // The mode's notice covers the window until GOT IT.
            const auto& overlay = editor->chat.noticeOverlay;
            EXPECT_TRUE(overlay.isShowing());
            const auto gotIt = [&] {
                for (int i = 0; i < 5 && overlay.isVisible(); ++i)
                    clickThroughPeer(*editor, editor->getLocalArea(&overlay.gotItButton, overlay.gotItButton.getLocalBounds())
                                                  .getCentre());
                return !overlay.isVisible();
            };
            ASSERT_TRUE(gotIt());
            clickThroughPeer(*editor, editor->tabBounds[1].getCentre());
            EXPECT_EQ(editor->currentTab, 1);
            EXPECT_EQ(editor->chat.currentContext, ChatComponent::FullMix);
            EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "editor-window-full-mix-notice"));
            ASSERT_TRUE(gotIt());

            // The genre button opens the menu, a window of its own on the screen.
            const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
            clickThroughPeer(*editor, editor->genreButton.getBounds().getCentre());
            EXPECT_TRUE(pumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; }, 2000));
            juce::PopupMenu::dismissAllActiveMenus();
            pumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() == windowsBefore; }, 2000);

            clickThroughPeer(*editor, editor->tabBounds[0].getCentre());
            EXPECT_EQ(editor->currentTab, 0);
            EXPECT_TRUE(editor->stripViewport.isVisible());
            ASSERT_TRUE(gotIt());

            // A WAV dropped on reference chip 2 and on the chip of channel 2 (the Reader Kick).
            const juce::File wav =
                writeWav(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Ref Song.wav"), 2.0);
            ASSERT_TRUE(wav.existsAsFile());
            EXPECT_TRUE(dropThroughPeer(*editor, editor->refChips[1]->getBounds().getCentre(), wav));
            const auto chip = editor->getLocalArea(editor->channelChips[1].get(), editor->channelChips[1]->getLocalBounds());
            EXPECT_TRUE(dropThroughPeer(*editor, chip.getCentre(), wav));
            EXPECT_TRUE(pumpUntil(
                [&] {
                    const juce::ScopedLock sl(processor.refStemLock);
                    return processor.references[1].loaded && processor.stems[1].loaded;
                },
                10000));
            EXPECT_TRUE(pumpUntil([&] { return editor->refChips[1]->loaded; }, 2000));
            EXPECT_EQ(editor->refChips[1]->name, "Ref Song");
            EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "editor-window-dropped"));
        }
        editor->removeFromDesktop();
        editor.reset();
    }
    NemroCol::writePalette(0);
    NemroCol::currentScheme = 0;
}
