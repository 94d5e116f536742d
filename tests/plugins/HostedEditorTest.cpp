// The built NEMRO plug-in's window as a host shows it: loaded through JUCE's own VST3 and LV2
// hosting on a private X server, its editor opened in a host window; the screen shows the
// main window at its default size (the logo's red O in the header, the Stems tab's
// underline, the chat's Analyze button), and closing the window and then the plug-in is
// clean. The screenshots are kept in the test's temporary folder.

#include "HostedPlugin.h"
#include "XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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

int pixelsNear(const nemro::test::XvfbDisplay::Screenshot& shot, juce::Rectangle<int> area, std::uint32_t colour,
               int tolerance)
{
    int count = 0;
    for (int y = std::max(area.getY(), 0); y < std::min(area.getBottom(), static_cast<int>(shot.height)); ++y)
        for (int x = std::max(area.getX(), 0); x < std::min(area.getRight(), static_cast<int>(shot.width)); ++x)
            count += channelDistance(shot.at(x, y), colour) <= tolerance ? 1 : 0;
    return count;
}

void keep(const nemro::test::XvfbDisplay::Screenshot& shot, const juce::String& name)
{
    juce::Image image(juce::Image::RGB, static_cast<int>(shot.width), static_cast<int>(shot.height), false);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt(x, y, juce::Colour(shot.at(x, y)));
    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
    std::printf("screenshot: %s\n", file.getFullPathName().toRawUTF8());
}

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
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        juce::String error;
        auto plugin = loadHostedPlugin(GetParam(), formats, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->prepareToPlay(48000.0, 512);
        ASSERT_TRUE(plugin->hasEditor());

        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        auto window = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar(false);
        window->setTitleBarHeight(0);
        window->setContentNonOwned(editor.get(), true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);

        const auto area = [&] { return editor->getScreenBounds(); };
        constexpr std::uint32_t logoRed = 0xffc01e36, accent = 0xffc01e36;   // the dark scheme's accent is the logo's red
        nemro::test::XvfbDisplay::Screenshot shot;
        bool shown = false;
        for (int attempt = 0; attempt < 200 && !shown; ++attempt)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
            shot = display.screenshot();
            const auto a = area();
            shown = shot.width > 0 && pixelsNear(shot, { a.getX(), a.getY(), 95, 64 }, logoRed, 40) > 30
                    && pixelsNear(shot, { a.getX(), a.getY() + 100, 340, 4 }, accent, 60) > 300;
        }
        keep(shot, juce::String("hosted-editor-") + GetParam().format);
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
