#include "editor/AnalysisWindow.h"

#include "editor/AnalysisLayout.h"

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
