// What tests/chat/window/WindowShots.h declares that needs JUCE's own X connection. Compiled
// alone (tests/CMakeLists.txt), into both window test programs: JUCE's X declarations must come
// with its first include, and Xlib's macros (None, Bool, Status) would break GoogleTest's
// headers, so WindowShots.h itself is not included here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace nemro::test
{
namespace
{
// Returns once the X server has handled every request JUCE's connection has made so far, and
// every reply and event it sent for them is queued in that connection.
void syncWithServer(::Display* display)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync(display, False);
}
} // namespace

bool putPendingPaintingOnScreen(juce::Component& window);

bool putPendingPaintingOnScreen(juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return false;
    const auto nativeWindow = reinterpret_cast<::Window>(peer->getNativeHandle());
    // The peer paints again only once the server has taken its last picture out of the shared
    // memory it puts pictures in (its completion event): sync, and let the peer see those events.
    syncWithServer(display);
    windowSystem->processPendingPaintsForWindow(nativeWindow);
    const bool free = windowSystem->getNumPaintsPendingForWindow(nativeWindow) == 0;
    peer->performAnyPendingRepaintsNow();
    syncWithServer(display);
    return free;
}
} // namespace nemro::test
