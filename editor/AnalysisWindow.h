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

/** The desktop window "NEMRO - Analysis". Its close button calls `onClose` (the editor's
    return to the tab's chat context, which hides the window), or hides the window when
    `onClose` is empty. It never owns its content. */
class AnalysisFloatingWindow : public juce::DocumentWindow
{
public:
    AnalysisFloatingWindow();
    ~AnalysisFloatingWindow() override;

    void closeButtonPressed() override;

    std::function<void()> onClose;
};
