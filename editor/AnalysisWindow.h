#pragma once

// The analysis window: a desktop window of its own, opened and closed by the editor's
// "Spectrum" button, holding the editor's spectrum and phase popdowns side by side. The
// popdowns stay members of the editor; the window's content only borrows them, and the
// window is drawn by the framework's default look and feel (the editor's is not its
// ancestor). Message thread only.

#include "editor/PhasePopdown.h"
#include "editor/SpectrumPopdown.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The window's content: the spectrum popdown on the left, the phase popdown on the right
    (split by nemro::analysis::layoutFor). Neither popdown is owned. */
class AnalysisCombinedView : public juce::Component
{
public:
    AnalysisCombinedView(SpectrumPopdown& spectrumPopdown, PhasePopdown& phasePopdown);
    /** Lets the popdowns go, from the last child to the first, without deleting them. */
    ~AnalysisCombinedView() override;

    void resized() override;

    SpectrumPopdown* spectrum;
    PhasePopdown* phase;
};

/** The desktop window "NEMRO - Analysis", on the desktop from its first showing
    (showWithin). Its close button calls `onClose` (the editor's return to the tab's chat
    context, which hides the window), or hides the window when `onClose` is empty. It never
    owns its content. */
class AnalysisFloatingWindow : public juce::DocumentWindow
{
public:
    AnalysisFloatingWindow();
    ~AnalysisFloatingWindow() override;

    void closeButtonPressed() override;

    /** Shows the hidden window above other windows, wholly inside `screenArea` (the desktop
        area of the screen the main window is on; an empty one leaves it where it is): where it
        was last, moved and shrunk only as far as that needs. Each showing gets a native window
        of its own: an X11 window manager drops the "above" state of a window that was hidden
        and places it anew when it maps again, while a new window asks for both. */
    void showWithin(juce::Rectangle<int> screenArea);
    void visibilityChanged() override;

    std::function<void()> onClose;

private:
    struct Place
    {
        juce::Rectangle<int> bounds;   // the content's, on the screen
        juce::BorderSize<int> frame;   // what the window manager put around it
    };
    std::optional<Place> hiddenAt;   // where it stood when it was last hidden
};
