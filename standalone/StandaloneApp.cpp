// The application of both Standalone programs: JUCE's Standalone window around the plug-in,
// and a clean quit on SIGTERM and SIGINT. The signal handlers only write a byte into a pipe;
// the message loop reads it and quits exactly as closing the window does (the plug-in's state
// is saved, the window and the plug-in are destroyed, so a Reader gives its slot back at once).
//
// Compiled into the Standalone programs only (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP): a
// plug-in inside a host never installs a signal handler.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "reader/plugin/SettingsFile.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int kQuitSignals[] = { SIGTERM, SIGINT };

// Read end, write end. The write end is non-blocking, so the handler never waits.
int quitPipe[2] = { -1, -1 };

extern "C" void requestQuitFromSignal (int signalNumber)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    // A second signal of the same kind ends the program at once, should the quit hang.
    ::signal (signalNumber, SIG_DFL);
    errno = savedErrno;
}

class NemroStandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Before the plug-in exists: a signal that arrives while it starts waits in the pipe.
        listenForQuitSignals();

        // A settings file JUCE's parser must not see, or that could not be read, is left as it
        // is; the program then starts on the default settings, holds what the user changes for
        // this run only, and says so in its log and beside its window.
        juce::String refusal;
        settings = nemro::reader::openSettingsFile (nemro::reader::standaloneSettingsOptions (getApplicationName()), refusal);

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(), false);
        mainWindow->setVisible (true);
        if (refusal.isNotEmpty())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle (getApplicationName() + ": settings not read")
                                              .withMessage (refusal)
                                              .withButton ("OK")
                                              .withAssociatedComponent (mainWindow.get()),
                                          [] (int) {});
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        if (settings != nullptr)
            settings->saveIfNeeded();
        stopListeningForQuitSignals();
    }

    // Closing the window, a quit from the desktop, SIGTERM and SIGINT all end here.
    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    void listenForQuitSignals()
    {
       #if JUCE_LINUX || JUCE_BSD
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;   // no pipe: the signals keep their default action

        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [this] (int fd) {
            char bytes[16];
            while (::read (fd, bytes, sizeof (bytes)) > 0)
            {
            }
            systemRequestedQuit();
        });

        struct sigaction action {};
        action.sa_handler = requestQuitFromSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signalNumber : kQuitSignals)
            ::sigaction (signalNumber, &action, nullptr);
       #endif
    }

    void stopListeningForQuitSignals()
    {
       #if JUCE_LINUX || JUCE_BSD
        if (quitPipe[0] < 0)
            return;

        for (const int signalNumber : kQuitSignals)
            ::signal (signalNumber, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        ::close (quitPipe[0]);
        ::close (quitPipe[1]);
        quitPipe[0] = quitPipe[1] = -1;
       #endif
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new NemroStandaloneApp();
}
