// The chat pane: construction, shutdown, layout, painting, scrolling, overlays and the
// TEXT / VISUAL switch.

#include "chat/ChatComponent.h"

#include "chat/NemroScopedMs.h"
#include "chat/OpenAIThread.h"
#include "chat/text/ChatContexts.h"
#include "chat/text/ChatPanelTexts.h"
#include "chat/text/ChatPaneLayout.h"
#include "engine/product/ProductOrchestrator.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "processor/ProductDataSourceV2.h"

#include <cmath>
#include <optional>

namespace
{
juce::Rectangle<int> toRectangle(const nemro::chat::PaneBox& box)
{
    return { box.x, box.y, box.width, box.height };
}

// A pulsing alpha between `floor` and `floor + depth` over the busy phase.
float pulse(float phase, float depth, float floor)
{
    return std::abs(std::sin(phase * juce::MathConstants<float>::pi)) * depth + floor;
}
} // namespace

bool ChatComponent::legacyRequestsForced()
{
    return juce::SystemStats::getEnvironmentVariable("NEMRO_V2_FORCE_LEGACY", {}) == "1";
}

ChatComponent::ChatComponent(NemroAudioProcessor& owner) : ChatComponent(owner, Seams {}) {}

ChatComponent::ChatComponent(NemroAudioProcessor& owner, Seams seams)
    : processor(owner),
      keyStore(seams.credentials ? seams.credentials() : nullptr),
      apiThread(seams.client != nullptr ? std::move(seams.client) : std::make_unique<OpenAIThread>())
{
    transcript.setOpaque(false);
    snapshotStore.capacity = 8;
    millisecondClock = std::move(seams.clock);
    checkServiceStatus = seams.checkServiceStatus;

    setLookAndFeel(&paneLookAndFeel);

    // Transcript view: vertical scroll bar when needed, never a horizontal one.
    transcriptViewport.setViewedComponent(&transcript, false);
    transcriptViewport.setScrollBarsShown(true, false, false, false);
    transcriptViewport.setScrollBarThickness(4);
    transcriptViewport.setVisible(true);
    addChildComponent(transcriptViewport);

    inputBox.setMultiLine(false);
    inputBox.setReturnKeyStartsNewLine(false);
    inputBox.setScrollbarsShown(false);
    setInputHint(nemro::chat::kDefaultInputHint);
    inputBox.setVisible(true);
    addChildComponent(inputBox);

    sendButton.setLookAndFeel(&paneLookAndFeel);
    sendButton.setVisible(true);
    addChildComponent(sendButton);
    analyzeButton.setLookAndFeel(&paneLookAndFeel);
    analyzeButton.setVisible(true);
    addChildComponent(analyzeButton);

    {
        NemroPrefs prefs;
        visualMode = prefs->getBoolValue("visual_mode", false);
    }

    textModeButton.setLookAndFeel(&paneLookAndFeel);
    visualModeButton.setLookAndFeel(&paneLookAndFeel);
    textModeButton.setVisible(true);
    visualModeButton.setVisible(true);
    addChildComponent(textModeButton);
    addChildComponent(visualModeButton);

    addChildComponent(visualPanel);

    ratingLabel.setJustificationType(juce::Justification::centredRight);
    ratingYesButton.setLookAndFeel(&paneLookAndFeel);
    ratingNoButton.setLookAndFeel(&paneLookAndFeel);
    addChildComponent(ratingLabel);
    addChildComponent(ratingYesButton);
    addChildComponent(ratingNoButton);

    // What the preferences' read just said, from the first frame on.
    addChildComponent(settingsNotice);
    followPreferencesRefusal();

    setUpApiKey();

    setUpServiceCards();
    setUpOnboarding();
    addChildComponent(noticeOverlay);

    wireControls();
    colourControls();

    restoreContextHistoriesFromProcessor();

    // The evidence path's engines; with NEMRO_V2_FORCE_LEGACY "1" there are none and every
    // request takes the legacy road.
    if (createEvidenceEngines())
    {
        processor.masterReadFailCount.store(0);
        processor.legacyPromptHits.store(0);
    }

    // The restored context's view from the first frame on, not from the panel's first tick.
    showView();

    if (checkServiceStatus)
        requestServiceStatus();

    // Last: the onboarding (consent card, consent resend, welcome card) once the window that
    // holds the pane is built.
    juce::MessageManager::callAsync([pane = juce::Component::SafePointer<ChatComponent>(this)] {
        if (pane == nullptr)
            return;
        pane->followPreferencesRefusal();
        pane->showWelcomeIfNeeded();
    });
}

bool ChatComponent::createEvidenceEngines()
{
    // The data source over this processor (its tolerance adapter holds the character policies
    // and display decimals of every product key), then the orchestrator over that source.
    if (legacyRequestsForced())
        return false;
    if (orchestrator != nullptr)
        return true;
    using nemro::product::ProductDataSourceV2;
    using nemro::product::ProductOrchestratorV2;
    dataSource = EngineOwner<ProductDataSourceV2>(new ProductDataSourceV2(processor),
                                                  [](ProductDataSourceV2* source) { delete source; });
    orchestrator = EngineOwner<ProductOrchestratorV2>(new ProductOrchestratorV2(*dataSource),
                                                      [](ProductOrchestratorV2* product) { delete product; });
    return true;
}

ChatComponent::~ChatComponent()
{
    // The side calls first: their streams are cancelled, their threads joined, a running
    // installer download's hidden file removed.
    serviceCalls.cancelAndJoin();
    persistContextHistoriesToProcessor();
    stopTimer();
    // A mixdown of the stems still running is cancelled and joined; its text is dropped.
    stemMixdown.reset();
    // Stops the request thread: a request in flight is cancelled at once and never completes.
    apiThread.reset();
    setLookAndFeel(nullptr);
}

void ChatComponent::wireControls()
{
    inputBox.onReturnKey = [this] { submitInput(); };
    sendButton.onClick = [this] { submitInput(); };
    analyzeButton.onClick = [this] {
        if (!requestInFlight)
            runAnalysis();
    };
    textModeButton.onClick = [this] { setVisualMode(false); };
    visualModeButton.onClick = [this] { setVisualMode(true); };
    visualPanel.onTick = [this] { refreshVisualPanel(); };
    visualPanel.onReset = [this] {
        if (currentChip >= 0 && currentChip < static_cast<int>(liveFollow.size()))
            liveFollow[static_cast<std::size_t>(currentChip)] = true;
        refreshVisualPanel();
    };
    visualPanel.onPeakAvg = [this](bool peaks) {
        peakMode = peaks;
        refreshVisualPanel();
    };
    ratingYesButton.onClick = [this] { submitRating(true); };
    ratingNoButton.onClick = [this] { submitRating(false); };
}

void ChatComponent::submitInput()
{
    const juce::String text = inputBox.getText().trim();
    if (text.isEmpty() || requestInFlight)
        return;
    if (visualMode)
        setVisualMode(false);
    sendUserQuestion(text);
    inputBox.clear();
}

void ChatComponent::setInputHint(const juce::String& hint, bool highlighted)
{
    inputHintText = hint;
    inputHintHighlighted = highlighted;
    applyInputHint();
}

void ChatComponent::applyInputHint()
{
    const juce::Colour wanted = inputHintHighlighted ? NemroCol::accent.withAlpha(static_cast<juce::uint8>(0xb2))
                                                     : NemroCol::textMid;
    inputBox.setTextToShowWhenEmpty(inputHintText, NemroCol::readableText(wanted, NemroCol::bgCard, 15.0f * NemroCol::fontScale));
    inputBox.repaint();
}

// --- palette -----------------------------------------------------------------------------------

void ChatComponent::colourControls()
{
    for (juce::TextEditor* editor : { &inputBox, &apiKeyField })
    {
        editor->setColour(juce::TextEditor::backgroundColourId, NemroCol::bgCard);
        editor->setColour(juce::TextEditor::textColourId, NemroCol::textHi);
        editor->setColour(juce::TextEditor::outlineColourId, NemroCol::border);
        editor->setColour(juce::TextEditor::focusedOutlineColourId, NemroCol::accent);
        editor->setFont(juce::Font(15.0f * NemroCol::fontScale, juce::Font::plain));
        editor->repaint();
    }
    // The hints keep the colour they were set with: taken from the palette again.
    applyInputHint();
    apiKeyField.setTextToShowWhenEmpty(nemro::chat::kApiKeyFieldHint,
                                       NemroCol::readableText(NemroCol::textMid, NemroCol::bgCard, 15.0f * NemroCol::fontScale));
    analyzeButton.setColour(juce::TextButton::buttonColourId, NemroCol::accentLo);
    analyzeButton.setColour(juce::TextButton::buttonOnColourId, NemroCol::accent);
    colourModeButtons();
    ratingLabel.setColour(juce::Label::textColourId, NemroCol::readableOn(NemroCol::textMid, NemroCol::bgChat));
    ratingYesButton.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    ratingNoButton.setColour(juce::TextButton::buttonColourId, NemroCol::bgCard);
    ratingLabel.repaint();
    ratingYesButton.repaint();
    ratingNoButton.repaint();
}

void ChatComponent::lookAndFeelChanged()
{
    colourControls();
    // An overlay never shown yet has no parent (showOverlayFullWindow gives it one): it hears
    // of the scheme here, or it would show the colours it was built in.
    for (juce::Component* overlay : std::initializer_list<juce::Component*> { &updateOverlay, &bugReportOverlay, &noticeOverlay })
        if (overlay->getParentComponent() == nullptr)
            overlay->sendLookAndFeelChange();
    repaint();
}

// --- layout ------------------------------------------------------------------------------------

void ChatComponent::keepFullWindow(juce::Component& overlay)
{
    if (auto* parent = overlay.getParentComponent())
        overlay.setBounds(parent->getLocalBounds());
}

void ChatComponent::resized()
{
    for (juce::Component* overlay : std::initializer_list<juce::Component*> { &updateOverlay, &bugReportOverlay, &noticeOverlay })
        if (overlay->isVisible())
            keepFullWindow(*overlay);
    for (juce::Component* card : std::initializer_list<juce::Component*> { &welcomeOverlay, &consentOverlay })
        keepFullWindow(*card);

    const bool ratingRow = lastRecordId.isNotEmpty();
    const auto layout = nemro::chat::layoutChatPane(getWidth(), getHeight(), keyFieldShown(), ratingRow,
                                                    settingsNotice.heightFor(getWidth()));
    settingsNotice.setBounds(toRectangle(layout.notice));
    analyzeButton.setBounds(toRectangle(layout.analyze));
    textModeButton.setBounds(toRectangle(layout.textMode));
    visualModeButton.setBounds(toRectangle(layout.visualMode));
    statusDotBounds = toRectangle(layout.statusDot);
    sendButton.setBounds(toRectangle(layout.send));
    inputBox.setBounds(toRectangle(layout.input));
    if (keyFieldShown())
    {
        apiKeyField.setBounds(toRectangle(layout.keyField));
        apiKeySaveButton.setBounds(toRectangle(layout.keySave));
    }
    if (ratingRow)
    {
        ratingNoButton.setBounds(toRectangle(layout.ratingNo));
        ratingYesButton.setBounds(toRectangle(layout.ratingYes));
        ratingLabel.setBounds(toRectangle(layout.ratingLabel));
    }
    const juce::Rectangle<int> content = toRectangle(layout.content);
    transcriptViewport.setBounds(content);
    visualPanel.setBounds(content);
    transcript.setSize(content.getWidth(), transcript.getHeight());
    transcript.updateLayout();

    if (messageCount > 0)
        scrollToBottom();
    else
        postScroll([](const ChatComponent&) { return 0; });
}

// --- painting ----------------------------------------------------------------------------------

void ChatComponent::paint(juce::Graphics& g)
{
    std::optional<NemroScopedMs> timing;
    if (armed || capturing || captureSending || requestInFlight)
        timing.emplace(&paintMsMax, &paintMsSum, &paintCalls);

    const int width = getWidth();
    g.fillAll(NemroCol::bgChat);
    if (width > 0)
    {
        g.setColour(NemroCol::border);
        g.fillRect(0, 0, width, 1);
    }

    const float a1 = pulse(busyPhase, 0.45f, 0.55f);
    if (statusDotBounds.getWidth() > 0 && statusDotBounds.getHeight() > 0)
    {
        // The design's colours as the scheme shows them (NemroCol::meaning) where they can be
        // read on the pane, else the palette's nearest; a pulse never fainter than readable.
        juce::Colour dot = NemroCol::readableOn(NemroCol::border.brighter(0.3f), NemroCol::bgChat);
        if (armed)
            dot = NemroCol::readableFaded(NemroCol::meaning(juce::Colour(0xffe07b00)), NemroCol::bgChat, a1);
        else if (capturing || captureSending)
            dot = NemroCol::readableFaded(NemroCol::meaning(juce::Colour(0xffc01e36)), NemroCol::bgChat, a1);
        else if (contextAnalysed)
            dot = NemroCol::readableOn(NemroCol::meaning(juce::Colour(0x8c3fb058)), NemroCol::bgChat);
        g.setColour(dot);
        g.fillEllipse(statusDotBounds.toFloat());
    }
}

void ChatComponent::paintOverChildren(juce::Graphics& g)
{
    const int width = getWidth();
    const auto w = static_cast<float>(width);
    // The activity bar: the last row of the header and the first two of the content. What moves
    // (the band, the sweep, the progress) in the design's colours as the scheme shows them where
    // they can be read on the pane and the track under them, else the palette's nearest; the
    // tracks under them as they are.
    const juce::Rectangle<float> sweep { busyPhase * 1.22f * w - 0.22f * w, 33.0f, 0.22f * w, 3.0f };
    const auto readableOnTrack = [](juce::Colour wanted, juce::Colour track) {
        return NemroCol::readableOn(NemroCol::meaning(wanted), NemroCol::bgChat.overlaidWith(track));
    };
    if (armed)
    {
        g.setColour(NemroCol::readableFaded(NemroCol::meaning(juce::Colour(0xffe07b00)), NemroCol::bgChat,
                                            pulse(busyPhase, 0.35f, 0.25f)));
        g.fillRect(0, 33, width, 3);
    }
    else if (capturing)
    {
        const juce::Colour track(0x2ebb1030);
        g.setColour(track);
        g.fillRect(0, 33, width, 3);
        if (currentContext == Mastering)
        {
            g.setColour(readableOnTrack(juce::Colour(0xd9c01e36), track));
            g.fillRect(sweep);
        }
        else
        {
            const float progress = juce::jmin(static_cast<float>(captureElapsedMs) / 15000.0f, 0.95f);
            const int f = static_cast<int>(w * progress);
            const juce::Colour end = readableOnTrack(juce::Colour(0xccff3040), track);
            g.setGradientFill(juce::ColourGradient(readableOnTrack(juce::Colour(0x99c01e36), track), 0.0f, 34.0f, end,
                                                   static_cast<float>(f), 34.0f, false));
            g.fillRect(0, 33, f, 3);
            if (f > 0 && f < width)
            {
                // The head lies on the progress's end.
                g.setColour(NemroCol::readableOn(juce::Colour(0x99ffffff), NemroCol::bgChat.overlaidWith(track).overlaidWith(end)));
                g.fillRect(f - 2, 32, 3, 5);
            }
        }
    }
    else if (captureSending || requestInFlight)
    {
        const juce::Colour track = NemroCol::accent.withAlpha(static_cast<juce::uint8>(0x26));
        g.setColour(track);
        g.fillRect(0, 33, width, 3);
        g.setColour(readableOnTrack(NemroCol::accent.withAlpha(static_cast<juce::uint8>(0xd9)), track));
        g.fillRect(sweep);
    }
}

// --- scrolling ---------------------------------------------------------------------------------

void ChatComponent::postScroll(std::function<int(const ChatComponent&)> targetY)
{
    juce::MessageManager::callAsync([pane = juce::Component::SafePointer<ChatComponent>(this), targetY] {
        if (pane == nullptr || pane->transcriptViewport.getViewedComponent() == nullptr)
            return;
        pane->transcriptViewport.setViewPosition(0, targetY(*pane));
    });
}

void ChatComponent::scrollToBottom()
{
    postScroll([](const ChatComponent& pane) {
        return juce::jmax(0, pane.transcript.getHeight() - pane.transcriptViewport.getHeight());
    });
}

void ChatComponent::scrollToTopOfNewMessage(int y)
{
    postScroll([y](const ChatComponent&) { return y >= 9 ? y - 8 : 0; });
}

// --- overlays ----------------------------------------------------------------------------------

juce::Component& ChatComponent::overlayHost()
{
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        return *editor;
    return *this;
}

void ChatComponent::showOverlayFullWindow(juce::Component& overlay)
{
    if (&overlay != &noticeOverlay)
    {
        noticeOverlay.queue.clear();
        noticeOverlay.key = {};
        noticeOverlay.setVisible(false);
    }
    juce::Component& host = overlayHost();
    overlay.setVisible(true);
    host.addChildComponent(overlay);
    overlay.setBounds(host.getLocalBounds());
    overlay.toFront(false);
}

// --- the view switch ---------------------------------------------------------------------------

void ChatComponent::setVisualMode(bool visual)
{
    if (visual != visualMode)
    {
        visualMode = visual;
        NemroPrefs prefs;
        prefs->setValue("visual_mode", visual);
        prefs.save();
    }
    refreshVisualPanel();
}
