// The built Standalone NEMRO program on a private X server: its window shows the chat pane
// (the pane's background, its Analyze button and the key field's row), not a blank panel.

#include "XvfbDisplay.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
int channelDistance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift : { 0, 8, 16 })
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    return worst;
}

int pixelsNear(const nemro::test::XvfbDisplay::Screenshot& shot, std::uint32_t colour, int tolerance)
{
    int count = 0;
    for (const std::uint32_t pixel : shot.pixels)
        count += channelDistance(pixel, colour) <= tolerance ? 1 : 0;
    return count;
}
} // namespace

TEST(StandaloneWindow, ShowsTheChatPane)
{
    nemro::test::XvfbDisplay display(1024, 800);
    ASSERT_TRUE(display.ok()) << display.failure();

    // A home of its own (preferences in the dark scheme's default), a segment name of its
    // own, and no session bus: the key store then keeps keys for the run only.
    const juce::File home = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("standalone-home");
    home.deleteRecursively();
    home.createDirectory();
    // A returning user: consent given and confirmed, the welcome card and the tour seen, so no
    // onboarding card covers the pane.
    const juce::File settings = home.getChildFile(".config/NEMRO/NEMRO.settings");
    ASSERT_TRUE(settings.getParentDirectory().createDirectory());
    ASSERT_TRUE(settings.replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
        "  <VALUE name=\"training_consent_v4\" val=\"1\"/>\n  <VALUE name=\"training_consent_synced_v4\" val=\"1\"/>\n"
        "  <VALUE name=\"shown_welcome\" val=\"1\"/>\n  <VALUE name=\"shown_walkthrough\" val=\"1\"/>\n</PROPERTIES>\n"));
    const juce::String segment = "/nemro_standalone_" + juce::String(static_cast<int>(::getpid()));
    juce::ChildProcess program;
    {
        const juce::String oldHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv("NEMRO_SHARED_MEMORY_NAME", segment.toRawUTF8(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        ASSERT_TRUE(program.start(juce::StringArray { NEMRO_ARTEFACTS_NEMRO "/Standalone/NEMRO" }, 0));
        ::setenv("HOME", oldHome.toRawUTF8(), 1);
    }

    // The dark scheme's chat background and its Analyze button's colour.
    constexpr std::uint32_t bgChat = 0xff0d0f18, accentLo = 0xff4a0f18;
    nemro::test::XvfbDisplay::Screenshot shot;
    const double end = juce::Time::getMillisecondCounterHiRes() + nemro::test::waitLimitMs(10000);
    do
    {
        juce::Thread::sleep(100);
        shot = display.screenshot();
        if (shot.width > 0 && pixelsNear(shot, bgChat, 2) > 150000 && pixelsNear(shot, accentLo, 6) > 800)
            break;
    } while (juce::Time::getMillisecondCounterHiRes() < end);
    const bool running = program.isRunning();
    program.kill();
    home.deleteRecursively();
    ::unlink(("/dev/shm" + segment).toRawUTF8());

    EXPECT_TRUE(running);
    ASSERT_GT(shot.width, 0);
    EXPECT_GT(pixelsNear(shot, bgChat, 2), 150000);    // the pane's 480 x 680, less its controls
    EXPECT_GT(pixelsNear(shot, accentLo, 6), 800);     // TEXT and Analyze
}
