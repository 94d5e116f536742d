// The main window: construction and wiring, the layout, the header and tab bar painting,
// destruction, and the logo of the colour scheme.

#include "editor/PluginEditor.h"

#include "editor/AnalysisLayout.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "tolerances/GenreTolerances.h"

#include "NemroLogoData.h"

// Menu order is part of the contract: a genre-menu result r selects genres[r - 1], so inserting or
// reordering entries shifts which genre every later item id chooses.
const juce::StringArray NemroPluginEditor::genres { "Tech House", "Afro House", "EDM",     "Drum & Bass", "Dubstep",
                                                    "Trap",       "Hip-Hop",    "Pop",     "Jazz",        "Lo-Fi",
                                                    "Minimal",    "Techno",     "Melodic", "Club",        "Rock",
                                                    "R&B",        "Classical",  "Ambient" };

namespace
{
// Expands the index pack into 32 make_unique calls, so each chip gets its own index 0..31 inside
// one brace initialiser that the constructor's member-initialiser list can use.
template <std::size_t... I>
std::array<std::unique_ptr<ChannelChip>, sizeof...(I)> makeChannelChips(std::index_sequence<I...>)
{
    return { std::make_unique<ChannelChip>(static_cast<int>(I))... };
}
} // namespace

// Delegates with default seams, so both constructors share one build path.
NemroPluginEditor::NemroPluginEditor(NemroAudioProcessor& owner) : NemroPluginEditor(owner, ChatComponent::Seams {})
{
}

// Members initialise in declaration order: channelChips is built before contextStrip, which takes
// the array, and the popdowns and chat each get the processor.
NemroPluginEditor::NemroPluginEditor(NemroAudioProcessor& owner, ChatComponent::Seams chatSeams)
    : AudioProcessorEditor(owner),
      processor(owner),
      spectrumPopdown(owner),
      phasePopdown(owner),
      refChips { std::make_unique<RefChip>(0), std::make_unique<RefChip>(1), std::make_unique<RefChip>(2) },
      channelChips(makeChannelChips(std::make_index_sequence<32>())),
      contextStrip(channelChips),
      chat(owner, std::move(chatSeams))
{
    // Runs only after every member exists, since the callbacks it installs capture this and reach
    // the chips, popdowns and chat.
    build();
}

void NemroPluginEditor::build()
{
    setLookAndFeel(&lookAndFeel);
    // Picked by the current scheme; paint picks it again on each repaint, so a scheme change shows
    // without rebuilding the editor.
    logoImage = currentLogo();

    addAndMakeVisible(genreButton);
    genreButton.setTooltip(juce::String::fromUTF8("Select your music genre \xe2\x80\x94 affects how NEMRO describes your mix"));
    {
        juce::String projectGenre;
        {
            // The genre lock is held only while the string is copied, not while the button is
            // updated.
            const juce::ScopedLock sl(processor.genreLock);
            projectGenre = processor.genre;
        }
        // A project genre other than empty or "Unknown" wins and goes on the button with its "  v"
        // suffix; otherwise the default "Tech House" is pushed to the processor, so both sides
        // agree.
        if (projectGenre.isNotEmpty() && projectGenre != "Unknown")
        {
            selectedGenre = projectGenre;
            genreButton.setButtonText(selectedGenre + "  v");
        }
        else
        {
            processor.setGenre(selectedGenre);
        }
    }
    genreButton.onClick = [this] { showGenreMenu(); };

    addAndMakeVisible(spectrumButton);
    spectrumButton.setTooltip(juce::String::fromUTF8("Spectrum \xe2\x80\x94 open the frequency analyser and masking display"));
    // The card and secondary-text colours of the scheme (in Dark exactly the design's fixed
    // ones), so the button stays readable in Light.
    spectrumButton.setClickingTogglesState(false);
    spectrumPopdown.onClose = [this] { returnToTabContext(); };
    phasePopdown.onClose = [this] { returnToTabContext(); };
    // The button keeps no toggle state of its own; openAnalysisWindow decides between showing and
    // hiding from the window's visibility.
    spectrumButton.onClick = [this] { openAnalysisWindow(); };

    addAndMakeVisible(settingsButton);
    settingsButton.setTooltip("Settings: adjust colour scheme, proficiency level, and text size");
    // Unlike Spectrum, this button toggles, so its on/off state follows the settings popdown.
    settingsButton.setClickingTogglesState(true);
    settingsButton.onClick = [this] { toggleSettings(); };

    addAndMakeVisible(helpButton);
    helpButton.setTooltip("Help: guided walkthrough");
    helpButton.onClick = [this] { replayWalkthrough(); };

    for (auto& chip : refChips)
    {
        chip->onClick = [this](int slot) { refChipClicked(slot); };
        chip->onFileDropped = [this](int slot, juce::File file) { referenceDropped(slot, file); };
    }
    for (auto& chip : channelChips)
    {
        chip->onClick = [this](int index) { channelChipClicked(index); };
        chip->onFileDropped = [this](int index, juce::File file) { stemDropped(index, file); };
        chip->onStemTypeChosen = [this](int index, juce::String key) { stemTypeChosen(index, key); };
        // Each chip's stem-type menu lists the tolerances' known types plus extra groups built
        // from the extended instrument groups without those known types.
        fillStemTypeMenus(*chip);
    }
    contextStrip.loadStemRow.onClick = [this] {
        // When all 32 slots are taken, firstFreeSlot returns -1 and the click does nothing.
        if (const int slot = firstFreeSlot(); slot >= 0)
            openStemDialog(slot);
    };
    contextStrip.loadStemRow.onFileDropped = [this](juce::File file) {
        // Drops on the load row follow the same rule: the first free slot, or nothing when none is
        // left.
        if (const int slot = firstFreeSlot(); slot >= 0)
            stemDropped(slot, file);
    };

    for (auto& chip : refChips)
        addAndMakeVisible(*chip);
    // The channel chips are already the strip's children, all visible until the first refresh.

    addAndMakeVisible(stripViewport);
    // false: the viewport does not own the strip, which is a member of this editor and is
    // destroyed with it.
    stripViewport.setViewedComponent(&contextStrip, false);
    // Both scroll bars stay hidden until resized shows the strip with a vertical one.
    stripViewport.setScrollBarsShown(false, false);

    addAndMakeVisible(chat);
    chat.onStemsResult = [this] {
        stemsTabDot = true;
        repaint();
    };
    chat.onFullMixResult = [this](bool ok) {
        // A failed result clears the dot instead of leaving a dot from an earlier success.
        fullMixTabDot = ok;
        repaint();
    };
    chat.onMasteringResult = [this](bool ok) {
        masteringTabDot = ok;
        repaint();
    };
    // The chat's context decides the highlight: a Stem context highlights its current chip, every
    // other context passes -1 for none.
    chat.onContextChanged = [this] { selectChip(chat.currentContext == ChatComponent::Stem ? chat.currentChip : -1); };
    spectrumPopdown.onNote = [this](const juce::String&, bool) { chat.buildAndSetLivePanel(); };
    spectrumPopdown.onNoteCleared = [this] { chat.buildAndSetLivePanel(); };

    {
        NemroPrefs prefs;
        // Each preference is read in its own short NemroPrefs scope; when a key is missing it
        // falls back to "Beginner" or "English".
        chat.setSkillLevel(prefs->getValue("skill_level", "Beginner"), true);
    }
    {
        NemroPrefs prefs;
        chat.spokenLanguage = prefs->getValue("spoken_language", "English");
    }
    // Loaded before setSize, whose resized call passes NemroCol::fontScale to the layout.
    NemroCol::fontScale = NemroCol::loadFontScale();
    setUpSettings();

    startFirstRunTour();

    setResizable(true, true);
    setResizeLimits(780, 540, 1920, 1200);
    // Within the limits set just above (780 x 540 up to 1920 x 1200); this first size triggers
    // resized and so the first layout.
    setSize(kDefaultWidth, kDefaultHeight);
    // The refresh timer starts last, so its first tick sees a fully built editor.
    startTimer(kRefreshMs);
}

NemroPluginEditor::~NemroPluginEditor()
{
    // Stopped first, so no refresh runs while members are torn down.
    stopTimer();
    // The popdowns tick until they go, after the chat pane their callbacks reach.
    spectrumPopdown.onNote = nullptr;
    spectrumPopdown.onNoteCleared = nullptr;
    spectrumPopdown.onClose = nullptr;
    phasePopdown.onClose = nullptr;
    // The window shows analysisView non-owned, so the window goes first, then the view, which
    // borrows the popdowns, while the popdowns still exist.
    analysisWindow.reset();   // the window first, then its content, then (as members) the popdowns
    analysisView.reset();
    // Detached before the lookAndFeel member is destroyed, since JUCE asserts when a LookAndFeel
    // is deleted while a component still uses it.
    setLookAndFeel(nullptr);
}

void NemroPluginEditor::fillStemTypeMenus(ChannelChip& chip) const
{
    auto& tolerances = GenreTolerances::get();
    chip.knownTypes = tolerances.knownStemTypes();
    chip.extraGroups = nemro::editor::groupsWithout(GenreTolerances::extendedInstrumentGroups(), chip.knownTypes);
}

juce::Image NemroPluginEditor::currentLogo() const
{
    // Light uses the black logo, every other scheme the default one; ImageCache keeps decoded
    // images, so paint's call on each repaint does not decode again.
    if (NemroCol::currentScheme == static_cast<int>(NemroColourScheme::Light))
        return juce::ImageCache::getFromMemory(NemroLogoData::nemro_logo_black_png, NemroLogoData::nemro_logo_black_pngSize);
    return juce::ImageCache::getFromMemory(NemroLogoData::nemro_logo_png, NemroLogoData::nemro_logo_pngSize);
}

// --- layout ------------------------------------------------------------------------------------

void NemroPluginEditor::resized()
{
    // layoutEditor does the arithmetic; the header heights, scale and tab rectangles are copied
    // into members because paint reads them.
    const auto l = nemro::editor::layoutEditor(getWidth(), getHeight(), NemroCol::fontScale, currentTab);
    uiScale = l.uiScale;
    headerHeight = l.headerHeight;
    tabBarHeight = l.tabBarHeight;
    genreButton.setBounds(l.genreButton);
    helpButton.setBounds(l.helpButton);
    settingsButton.setBounds(l.settingsButton);
    spectrumButton.setBounds(l.spectrumButton);
    // Overlays are placed after the header's buttons and before the content.
    layoutOverlays();
    for (int t = 0; t < 3; ++t)
        tabBounds[t] = l.tabs[t];

    for (int r = 0; r < 3; ++r)
    {
        // All three reference chips are placed and shown on every tab.
        refChips[static_cast<std::size_t>(r)]->setBounds(l.refChips[r]);
        refChips[static_cast<std::size_t>(r)]->setVisible(true);
    }

    if (l.stripShown)
    {
        contextStrip.listLayout = true;
        contextStrip.chipsParked = false;
        // The strip keeps its position (the viewport scrolls it); its width is l.third and its
        // height comes from its list rows and the viewport's height.
        contextStrip.setBounds(contextStrip.getX(), contextStrip.getY(), l.third,
                               nemro::editor::stripHeight(contextStrip.listRows(), l.stripViewport.getHeight()));
        // Called explicitly because setBounds calls resized only when the size changes, while the
        // layout flags just set also need a new layout.
        contextStrip.resized();
        stripViewport.setBounds(l.stripViewport);
        // A vertical scroll bar only, never a horizontal one.
        stripViewport.setScrollBarsShown(true, false, false, false);
        stripViewport.setVisible(true);
    }
    else
    {
        contextStrip.listLayout = false;
        // Off the Stems tab the chips are parked and the viewport is hidden.
        contextStrip.chipsParked = true;
        contextStrip.resized();
        stripViewport.setVisible(false);
    }
    chat.setBounds(l.chat);
}

// --- painting ----------------------------------------------------------------------------------

void NemroPluginEditor::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    g.fillAll(NemroCol::bg);
    g.setColour(NemroCol::bgPanel);
    g.fillRect(0, 0, W, headerHeight);
    // The guard skips the one-pixel line when the editor has no width.
    if (W > 0)
    {
        g.setColour(NemroCol::border);
        g.fillRect(0, headerHeight - 1, W, 1);
    }

    logoImage = currentLogo();
    if (logoImage.isValid())
    {
        // The logo is 28 units high and keeps its aspect ratio, capped at 90 units wide; for a 200
        // x 100 image at uiScale 1, lw = 56 and x = (95 - 56) / 2 = 19.
        const int lh = static_cast<int>(28.0f * uiScale);
        const int lw = std::min(static_cast<int>(static_cast<float>(logoImage.getWidth()) * static_cast<float>(lh)
                                                 / static_cast<float>(logoImage.getHeight())),
                                static_cast<int>(90.0f * uiScale));
        // Centres the logo in the 95-unit cell that the divider below closes; clamped at 0 when
        // the logo is wider than the cell.
        const int x = std::max((static_cast<int>(95.0f * uiScale) - lw) / 2, 0);
        const int y = (headerHeight - lh) / 2;
        // High-quality resampling for the scaled logo only, then back to medium for the rest of
        // the paint.
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(logoImage, juce::Rectangle<int>(x, y, lw, lh).toFloat(), juce::RectanglePlacement::centred);
        g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
    }
    else
    {
        // Drawn only when the logo image fails to load.
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(std::max(20.0f * uiScale, 14.0f)));
        g.drawText("NEMRO", 8, 0, static_cast<int>(80.0f * uiScale), headerHeight, juce::Justification::centredLeft,
                   false);
    }
    if (headerHeight > 0)
    {
        g.setColour(NemroCol::border);
        g.fillRect(static_cast<int>(95.0f * uiScale), 0, 1, headerHeight);
    }

    g.setColour(NemroCol::bg);
    g.fillRect(0, headerHeight, W, tabBarHeight);
    if (W > 0)
    {
        g.setColour(NemroCol::border);
        g.fillRect(0, headerHeight + tabBarHeight - 1, W, 1);
    }
    paintTab(g, tabBounds[0], "Stems", currentTab == 0, stemsTabDot);
    paintTab(g, tabBounds[1], "Full Mix", currentTab == 1, fullMixTabDot);
    paintTab(g, tabBounds[2], "Mastering", currentTab == 2, masteringTabDot);

    const int top = headerHeight + tabBarHeight;
    // On the Stems tab a divider runs from the tab bar to the bottom at W / 3.
    if (currentTab == 0 && H > top)
    {
        g.setColour(NemroCol::border);
        g.fillRect(W / 3, top, 1, H - top);
    }
    else if (currentTab == 2 && W > 0)
    {
        g.setColour(NemroCol::border);
        // On the Mastering tab a horizontal rule sits 38 units below the tab bar.
        g.fillRect(0, static_cast<int>(38.0f * uiScale) + top - 1, W, 1);
    }
}

void NemroPluginEditor::paintTab(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& label, bool active,
                                 bool dot)
{
    // The faint accent tint of the active tab, also used to compute its text's ground.
    const juce::Colour activeTint = NemroCol::accent.withAlpha(juce::uint8(0x12));
    if (active)
    {
        g.setColour(activeTint);
        g.fillRect(r);
    }
    // The left separator is skipped for a tab at x 0 and for tabs 16 px high or less; it runs from
    // 8 px below the top to 8 px above the bottom.
    if (r.getX() > 0 && r.getY() + r.getHeight() - 8 > r.getY() + 8)
    {
        g.setColour(NemroCol::border);
        g.fillRect(r.getX(), r.getY() + 8, 1, r.getHeight() - 16);
    }
    if (active)
    {
        g.setColour(NemroCol::accent);
        g.fillRect(r.getX(), r.getBottom() - 2, r.getWidth(), 2);
    }
    const float fontHeight = std::max(13.0f * uiScale, 12.0f);
    const juce::Colour ground = active ? NemroCol::bg.overlaidWith(activeTint) : NemroCol::bg;
    g.setFont(juce::Font(fontHeight));
    // The text colour is the wanted one only if readable on the tinted or plain ground at this
    // font height.
    g.setColour(NemroCol::readableText(active ? NemroCol::textHi : NemroCol::textMid, ground, fontHeight));
    g.drawText(label, r, juce::Justification::centred, false);
    if (dot)
    {
        g.setColour(NemroCol::green);
        // A 6 px green dot, 14 px from the right edge and 8 px from the top.
        g.fillEllipse(static_cast<float>(r.getRight() - 14), static_cast<float>(r.getY() + 8), 6.0f, 6.0f);
    }
}

// --- entry points filled by the analysis window and settings ------------------------------------

juce::Rectangle<int> NemroPluginEditor::screenArea() const
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    // The display containing the editor's screen bounds; with none, an empty rectangle.
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

void NemroPluginEditor::openAnalysisWindow()
{
    const juce::Rectangle<int> area = screenArea();
    // The first click builds the view and window once; later clicks reuse them, keeping their
    // place and size.
    if (analysisWindow == nullptr)
    {
        analysisView = std::make_unique<AnalysisCombinedView>(spectrumPopdown, phasePopdown);
        auto window = std::make_unique<AnalysisFloatingWindow>();
        window->setUsingNativeTitleBar(true);
        // false: the window is not resized to fit the content's size.
        window->setContentNonOwned(analysisView.get(), false);
        window->setResizable(true, false);
        window->setAlwaysOnTop(true);
        // Placed at fixed offsets and a fixed size within the desktop area of the editor's screen.
        window->setBounds(area.getX() + nemro::analysis::kWindowX, area.getY() + nemro::analysis::kWindowY,
                          nemro::analysis::kWindowWidth, nemro::analysis::kWindowHeight);
        analysisWindow = std::move(window);
        analysisWindow->onClose = [this] { returnToTabContext(); };
    }
    else if (analysisWindow->isVisible())
    {
        // A second click while the window is visible acts as a close.
        returnToTabContext();   // hides the window
        return;
    }
    spectrumPopdown.setVisible(true);
    phasePopdown.setVisible(true);
    analysisWindow->showWithin(area);
    // -1: no channel chip in the spectrum context.
    chat.setContext(ChatComponent::Spectrum, -1);
}

void NemroPluginEditor::layoutOverlays()
{
    placeSettings();
    // The walkthrough covers the whole editor and, while visible, is kept in front of the children
    // laid out before it.
    walkthrough.setBounds(getLocalBounds());
    if (walkthrough.isVisible())
        walkthrough.toFront(false);
}
