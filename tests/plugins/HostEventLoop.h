#pragma once

// The message loop of a test that hosts a plug-in's window, as a host must run it on X11.
//
// JUCE 7.0.5's Linux loop reads the X connection only when its socket is readable. Every call
// that waits for a reply from the X server (JUCE makes several each frame, e.g. reading a
// window's WM_STATE) also reads the events that arrived before that reply into Xlib's own
// queue, and there they stay until more bytes reach the socket. Embedding a plug-in's window
// is a burst of such events followed by silence: left in the queue, the host never takes the
// plug-in's new window as its client, never gives its frame the plug-in's size, and the
// plug-in's window stays clipped to one pixel. This loop also dispatches the queued events.

namespace nemro::test
{
/** Runs the message loop for `milliseconds`, dispatching X events already queued by Xlib. */
void runHostMessageLoop(int milliseconds);

/** Dispatches the X events Xlib has queued but the message loop has not seen; false when none. */
bool dispatchQueuedXEvents();
} // namespace nemro::test
