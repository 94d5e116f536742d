// The built NEMRO plug-in's window as a host shows it: loaded through JUCE's own VST3 and LV2
// hosting on a private X server, its editor opened in a host window; the screen shows the
// main window at its default size (the logo's red O in the header, the Stems tab's
// underline, the chat's Analyze button), and closing the window and then the plug-in is
// clean. The screenshots are kept in the test's temporary folder.

#include "HostEventLoop.h"
#include "HostedPlugin.h"
#include "ReferenceImage.h"
#include "XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{
class HostedEditor : public ::testing::TestWithParam<HostedBundle>
{
};
} // namespace

TEST_P(HostedEditor, TheHostShowsTheMainWindow)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const juce::String segment = "/nemro_hosted_editor_" + juce::String(static_cast<int>(::getpid()));
    ::setenv("NEMRO_SHARED_MEMORY_NAME", segment.toRawUTF8(), 1);
    nemro::test::XvfbDisplay display(1280, 800);
    ASSERT_TRUE(display.ok()) << display.failure();
    {
        juce::ScopedJuceInitialiser_GUI juce;
        {
            // A returning user (no onboarding card over the window): the plug-in's own settings file.
            juce::PropertiesFile::Options options;
            options.applicationName = "NEMRO";
            options.filenameSuffix = ".settings";
            options.folderName = ".config/NEMRO";
            juce::PropertiesFile settings(options);
            for (const char* key : { "training_consent_v4", "training_consent_synced_v4", "shown_welcome", "shown_walkthrough" })
                settings.setValue(key, true);
            ASSERT_TRUE(settings.save());
        }
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        juce::String error;
        auto plugin = loadHostedPlugin(GetParam(), formats, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->prepareToPlay(48000.0, 512);
        ASSERT_TRUE(plugin->hasEditor());

        // The host's window first, as a DAW has it on screen before it embeds the plug-in's.
        auto window = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar(false);
        window->setTitleBarHeight(0);
        window->setBounds(0, 0, 400, 300);
        window->setVisible(true);
        const auto now = [] { return juce::Time::getMillisecondCounter(); };
        for (const auto end = now() + nemro::test::waitLimitMs(5000);
             (window->getPeer() == nullptr || !window->isShowing()) && now() < end;)
            nemro::test::runHostMessageLoop(100);
        ASSERT_TRUE(window->isShowing());
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        window->setContentNonOwned(editor.get(), true);

        const auto area = [&] { return editor->getScreenBounds(); };
        const juce::Colour red(0xffc01e36);   // the logo's O, and the dark scheme's accent
        juce::Image screen;
        bool shown = false;
        for (const auto end = now() + nemro::test::waitLimitMs(20000); !shown && now() < end;)
        {
            nemro::test::runHostMessageLoop(100);
            const auto shot = display.screenshot();
            if (shot.width == 0)
                continue;
            screen = nemro::test::imageOf(shot, { 0, 0, static_cast<int>(shot.width), static_cast<int>(shot.height) });
            const auto a = area();
            shown = nemro::test::pixelsNear(screen, { a.getX(), a.getY(), 95, 64 }, red) > 30         // the logo
                    && nemro::test::pixelsNear(screen, { a.getX(), a.getY() + 100, 340, 4 }, red, 60) > 300;   // Stems
        }
        const juce::File kept = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile(juce::String("hosted-editor-") + GetParam().format + ".png");
        if (screen.isValid() && nemro::test::writePng(screen, kept))
            std::printf("screenshot: %s\n", kept.getFullPathName().toRawUTF8());
        EXPECT_EQ(editor->getWidth(), 1020);
        EXPECT_EQ(editor->getHeight(), 680);
        EXPECT_TRUE(shown) << "the main window's header and Stems tab are not on the screen";

        window->clearContentComponent();
        window.reset();
        editor.reset();
        plugin->releaseResources();
        plugin.reset();
    }
    ::unlink(("/dev/shm" + segment).toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P(BuiltBundles, HostedEditor,
                         ::testing::Values(HostedBundle { "VST3", NEMRO_ARTEFACTS_NEMRO "/VST3/NEMRO.vst3", nullptr },
                                           HostedBundle { "LV2", "https://nemro.audio/plugins/nemro",
                                                          NEMRO_ARTEFACTS_NEMRO "/LV2" }),
                         [](const ::testing::TestParamInfo<HostedBundle>& p) { return std::string(p.param.format); });
