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

AnalysisFloatingWindow::AnalysisFloatingWindow()
    : juce::DocumentWindow("NEMRO - Analysis", juce::Colour(0xff10121a), juce::DocumentWindow::closeButton, true)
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
    addToDesktop();
    setVisible(true);
}
