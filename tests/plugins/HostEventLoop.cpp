// Compiled alone (tests/CMakeLists.txt): JUCE's X declarations must come with its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "HostEventLoop.h"

namespace nemro::test
{
bool dispatchQueuedXEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    int queued = 0;
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = juce::X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready);
        connection = juce::X11Symbols::getInstance()->xConnectionNumber(display);
    }
    if (queued <= 0)
        return false;
    // The callback JUCE runs when the socket is readable: it dispatches while XPending says so.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
    return true;
}

void runHostMessageLoop(int milliseconds)
{
    auto* messages = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    do
    {
        messages->runDispatchLoopUntil(10);
        dispatchQueuedXEvents();
    } while (juce::Time::getMillisecondCounter() < end);
}
} // namespace nemro::test
