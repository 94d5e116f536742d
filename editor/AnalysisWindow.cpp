#include "editor/AnalysisWindow.h"

#include "editor/AnalysisLayout.h"

#include <algorithm>

AnalysisCombinedView::AnalysisCombinedView(SpectrumPopdown& spectrumPopdown, PhasePopdown& phasePopdown)
    : spectrum(&spectrumPopdown), phase(&phasePopdown)
{
    spectrum->setVisible(true);
    addAndMakeVisible(*spectrum);
    phase->setVisible(true);
    addAndMakeVisible(*phase);
}

AnalysisCombinedView::~AnalysisCombinedView()
{
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent(i);
}

void AnalysisCombinedView::resized()
{
    const auto layout = nemro::analysis::layoutFor(getWidth(), getHeight());
    phase->setBounds(layout.phase);
    spectrum->setBounds(layout.spectrum);
}

// Built off the desktop: a hidden window on it is mapped anyway when it changes to the native
// title bar (the framework brings the new native window to the front), and flashes up empty in
// the screen's corner before its first showing.
AnalysisFloatingWindow::AnalysisFloatingWindow()
    : juce::DocumentWindow("NEMRO - Analysis", juce::Colour(0xff10121a), juce::DocumentWindow::closeButton, false)
{
}

AnalysisFloatingWindow::~AnalysisFloatingWindow()
{
    onClose = nullptr;
    clearContentComponent();   // the content is not owned: this only lets it go
}

void AnalysisFloatingWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
    else
        setVisible(false);
}

void AnalysisFloatingWindow::visibilityChanged()
{
    DocumentWindow::visibilityChanged();
    // Kept as it is now: once hidden, the window manager moves the native window back out of
    // its frame, which the window's bounds then follow.
    if (auto* peer = getPeer(); peer != nullptr && !isVisible())
    {
        const auto frame = peer->getFrameSizeIfPresent();
        hiddenAt = Place { getBounds(), frame ? *frame : juce::BorderSize<int>() };
    }
}

void AnalysisFloatingWindow::showWithin(juce::Rectangle<int> screenArea)
{
    if (isVisible())
        return;
    const Place place = hiddenAt.value_or(Place { getBounds(), {} });
    const juce::BorderSize<int>& frame = place.frame;
    juce::Rectangle<int> bounds = place.bounds;
    if (!screenArea.isEmpty())
    {
        const juce::Rectangle<int> room = frame.subtractedFrom(screenArea);
        bounds = bounds.withSize(std::max(1, std::min(bounds.getWidth(), room.getWidth())),
                                 std::max(1, std::min(bounds.getHeight(), room.getHeight())))
                     .constrainedWithin(room);
    }
    // A new native window is placed by its frame's corner: ask for that, and the content comes
    // back where it was.
    removeFromDesktop();
    setBounds(bounds.translated(-frame.getLeft(), -frame.getTop()));
    // Visible before it goes on the desktop: the framework then creates, maps and first paints
    // the native window in one step, before it handles any event, and that first paint asks
    // once more for the window's place, after the map. A window manager takes the window in
    // before it handles that request, so the window comes to its place even when the manager
    // placed it by a rule of its own, which it does when a configure event reaches the framework
    // first: the framework then writes the window's size hints again without its place. Added
    // hidden and shown after, the window had its first paint later, and with it a move to
    // wherever the framework had last read it to be: while the manager framed it, that could be
    // the frame's corner at (0, 0).
    setVisible(true);
    addToDesktop();
    toFront(true);   // raised and active, as a window made visible on the desktop is
}
