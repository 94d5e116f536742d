// The visual view's Mastering, Full Mix and channel pictures of a realistic session, and the
// update and bug-report cards over the window, on a private X server. The screenshots are
// kept in the test's temporary folder (their paths are printed) for a look.

#include "tests/XvfbDisplay.h"
#include "tests/chat/window/WindowShots.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
namespace mv = nemro::measurement_v2;

// A mastering measurement of a loud master, as the Mastering picture reads it: seven band levels,
// plus the flags that mark level, true peak, loudness, LRA, bands and stereo as measured.
AudioAnalysis masterOfATechHouseTrack()
{
    AudioAnalysis a;
    a.lufsIntegrated = -8.6f;
    a.truePeakDb = -0.4f;
    a.lra = 5.2f;
    a.stereoWidth = 0.62f;
    a.rmsDb = -11.5f;
    const float bands[7] = { -17.0f, -19.5f, -24.0f, -22.5f, -26.0f, -31.0f, -35.0f };
    std::copy(std::begin(bands), std::end(bands), std::begin(a.bandDb));
    a.validityMask = mv::ValidLevel | mv::ValidTruePeak | mv::ValidLoudness | mv::ValidLra | mv::ValidBands | mv::ValidStereo;
    return a;
}

// A valid snapshot that carries only a name and a display loudness. The Full Mix picture is built
// from these.
ReaderSnapshot channel(const char* name, float lufs)
{
    ReaderSnapshot s;
    s.valid = true;
    s.name = name;
    s.displayLufs = lufs;
    return s;
}

ReaderSnapshot frozenKick()
{
    ReaderSnapshot s = channel("Kick", -9.8f);
    s.transientIndexDb = 14.2f;
    s.attackTimeMs = 3.1f;
    s.decayTimeMs = 182.0f;
    s.pitchHz = 52.0f;
    s.spectralFlatness = 0.08f;
    const float shares[7] = { 0.58f, 0.21f, 0.07f, 0.06f, 0.05f, 0.02f, 0.01f };
    const float levels[7] = { -12.1f, -16.4f, -21.9f, -22.5f, -23.8f, -28.0f, -32.5f };
    std::copy(std::begin(shares), std::end(shares), std::begin(s.bandFraction));
    std::copy(std::begin(levels), std::end(levels), std::begin(s.bandDb));
    s.validityMask = mv::ValidLevel | mv::ValidLoudness | mv::ValidBands | mv::ValidTransient | mv::ValidAttack
                     | mv::ValidDecay | mv::ValidPitch | mv::ValidSpectralFlatness;
    return s;
}
} // namespace

TEST(ServicePicturesWindow, PicturesAndCardsOnScreenAsPainted)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // The 1280x800 screen leaves room for the window placed at (40, 30) at its default size.
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    juce::ScopedJuceInitialiser_GUI juce;
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor(segment.get());
    {
        // Nothing answers here: the pane's status request fails at once.
        NemroPrefs prefs;
        prefs->setValue(NemroPrefs::serviceAddressKey, "http://127.0.0.1:1/ai");
        // Scheme 0 is stored before the editor is built, so the window comes up in that scheme.
        prefs->setValue("colour_scheme", 0);
    }
    nemro::chat::test::markOnboarded();   // no consent or welcome card over the pictures

    auto editor = std::make_unique<NemroPluginEditor>(processor);
    editor->setTopLeftPosition(40, 30);
    editor->addToDesktop(0);
    editor->setVisible(true);
    ASSERT_TRUE(nemro::chat::test::editorSettled(*editor));
    ChatComponent& pane = editor->chat;
    // The pane's measured state is set directly instead of being analysed, so every picture below
    // draws from these fixed values.
    pane.currentGenre = "Tech House";
    pane.lastMasteringAnalysis = masterOfATechHouseTrack();
    pane.hasLastMasteringAnalysis = true;
    // Channel slots 0 to 4, 6 and 7 are filled and slot 5 is empty. The room mic at -64 LUFS is
    // the channel that the Full Mix row count leaves out.
    pane.lastFullMixChannels = { { 0, channel("Kick", -9.8f) },   { 1, channel("Bass", -11.9f) },
                                 { 2, channel("Lead Synth", -15.4f) }, { 3, channel("Pad", -21.0f) },
                                 { 4, channel("Hats", -19.2f) }, { 6, channel("Vocal", -13.0f) },
                                 { 7, channel("Room Mic", -64.0f) } };
    // Channel 0 gets the frozen snapshot and live follow is turned off, so the channel picture
    // shows frozen values and offers its reset button.
    pane.frozenChannels[0] = frozenKick();
    pane.liveFollow[0] = false;

    // Choosing a context brings up the mode notice over the pane, so it is hidden each time before
    // the picture is compared.
    pane.setContext(ChatComponent::Mastering, -1);
    pane.noticeOverlay.setVisible(false);
    // Only the first switch goes through setVisualMode. Later context changes rebuild the already
    // visible view with refreshVisualPanel.
    pane.setVisualMode(true);
    EXPECT_EQ(pane.visualPanel.title, "Master bus vs Tech House targets");
    EXPECT_EQ(pane.visualPanel.rows.size(), 7u);
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "visual-mastering"));

    pane.setContext(ChatComponent::FullMix, -1);
    pane.noticeOverlay.setVisible(false);
    pane.refreshVisualPanel();
    EXPECT_EQ(pane.visualPanel.title, "Full Mix vs Tech House hierarchy");
    EXPECT_EQ(pane.visualPanel.rows.size(), 6u);   // the silent room mic is left out
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "visual-full-mix"));

    pane.setContext(ChatComponent::Stem, 0);
    pane.noticeOverlay.setVisible(false);
    pane.refreshVisualPanel();
    EXPECT_TRUE(pane.visualPanel.title.startsWith("Kick (kick) vs Tech House"));
    EXPECT_TRUE(pane.visualPanel.resetButton.isVisible());
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "visual-channel-frozen"));

    // At the smallest window, above the rating row, the wheel over the view scrolls it to its end.
    editor->setSize(780, 540);
    // The rating row takes height from the smallest window, which makes the picture taller than
    // the space the view has.
    nemro::chat::test::showRatingRow(pane);   // the last answer can be rated
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "visual-channel-smallest"));
    VisualAdvicePanel& panel = pane.visualPanel;
    // The view's centre, in the editor's coordinates, where the wheel events are delivered through
    // the peer.
    const juce::Point<float> over = editor->getLocalArea(&panel, panel.getLocalBounds()).getCentre().toFloat();
    // Thirty downward notches of -0.2 each scroll farther than needed, so the offset must stop at
    // its limit.
    for (int notch = 0; notch < 30; ++notch)
        editor->getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, over, juce::Time::currentTimeMillis(),
                                            juce::MouseWheelDetails { 0.0f, -0.2f, false, false, false });
    // The offset is clamped at the picture's height minus the view's height: the last row sits at
    // the bottom edge.
    EXPECT_EQ(panel.scrollOffset(), panel.pictureHeight(panel.getWidth()) - panel.getHeight());
    EXPECT_GT(panel.scrollOffset(), 0);
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "visual-channel-smallest-end"));

    // The update card while it downloads, then failed.
    pane.serviceStatus.update = { "0.9.0", "https://nemro.app/update",
                                  "Faster meters, a new Mastering view and fixes for hosts that change the block size.",
                                  "", "" };
    // The status counts as received only with this flag. The refresh then shows the update card
    // for the version given above.
    pane.serviceStatusReceived = true;
    pane.refreshVisualPanel();
    ASSERT_TRUE(pane.updateOverlay.isShowing());
    // A progress just under 1 shows a bar that is almost full while the card still reads as
    // downloading.
    pane.updateOverlay.progress = 0.999f;
    pane.updateOverlay.setState(UpdateOverlay::Downloading);
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "update-card-downloading"));
    pane.updateOverlay.setState(UpdateOverlay::Failed);
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "update-card-failed"));
    // The card's later action is invoked directly, not through a click, before the bug-report card
    // is opened.
    pane.updateOverlay.laterButton.onClick();

    pane.showBugReport();
    ASSERT_TRUE(pane.bugReportOverlay.isShowing());
    // The bug-report card gives the description editor keyboard focus as soon as it opens.
    EXPECT_TRUE(pane.bugReportOverlay.descriptionEditor.hasKeyboardFocus(false));
    pane.bugReportOverlay.descriptionEditor.setText("The Full Mix view shows no rows after I renamed a track.");
    EXPECT_TRUE(nemro::test::screenShowsWindow(display, *editor, "bug-report-card"));

    // The window leaves the desktop before the editor is destroyed.
    editor->removeFromDesktop();
    editor.reset();
}
