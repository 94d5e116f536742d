#pragma once

// The main plug-in's window: a header (logo, genre button; Spectrum, settings and "?" at the
// right), the tab bar "Stems", "Full Mix", "Mastering", and the content: the channel list
// (Stems tab only), the three reference chips and the chat pane. Message thread only.
//
// Sources, by concern:
//   PluginEditor.cpp      construction, layout, painting, destruction, the logo
//   EditorRefresh.cpp     the 250 ms refresh of the chips from the Reader, stem and
//                         reference slots
//   EditorActions.cpp     tabs, the genre menu, the handlers on the header's children and
//                         the chips' clicks and stem-type choices
//   ReferenceActions.cpp  loading, analysing, viewing, replacing and clearing references
//   StemFiles.cpp         loading stem files and the stem-file analysis with its request
//   EditorSettings.cpp    the settings button, the settings popdown's place and choices
// The layout arithmetic is editor/EditorLayout.h; the chips are editor/ChannelChip.h and
// editor/RefChip.h; the stem measurements editor/StemAnalysis.h; the analysis window (the
// Spectrum button's) editor/AnalysisWindow.h.
//
// Files are decoded and measured on the processor's slot workers (runSlotJob,
// loadFileInBackground), which the processor cancels and joins before it goes; results come
// back through callAsync holding a SafePointer to this editor.

#include "chat/ChatComponent.h"
#include "editor/AnalysisWindow.h"
#include "editor/ChannelChip.h"
#include "editor/EditorLayout.h"
#include "editor/NemroLookAndFeel.h"
#include "editor/PhasePopdown.h"
#include "editor/RefChip.h"
#include "editor/SettingsPopdown.h"
#include "editor/SpectrumPopdown.h"
#include "editor/WalkthroughOverlay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class NemroAudioProcessor;

class NemroPluginEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    /** The 18 genres of the genre menu, in menu order (item id = index + 1). */
    static const juce::StringArray genres;
    static constexpr int kRefreshMs = 250;
    static constexpr int kDefaultWidth = 1020;
    static constexpr int kDefaultHeight = 680;

    explicit NemroPluginEditor(NemroAudioProcessor& owner);
    /** The same with the chat pane's seams (tests). */
    NemroPluginEditor(NemroAudioProcessor& owner, ChatComponent::Seams chatSeams);
    ~NemroPluginEditor() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // --- header and tabs (EditorActions.cpp) -----------------------------------------------------
    /** A click on tab 0..2: switches to it, then (Stems) starts an Analyze or the stem-file
        analysis, or says that no channel can be analysed. */
    void tabClicked(int tab);
    /** Switches to tab 0..2 and its chat context, lays out and repaints; nothing else. */
    void showTab(int tab);
    /** The close of either popdown or of the analysis window: hides the window (it stays, with
        its place and size, for the next opening) and goes back to the current tab's chat
        context. */
    void returnToTabContext();
    /** The card "No channels detected" over the window. */
    void showNoChannelsNotice();
    void showGenreMenu();
    /** A genre menu result: 0 changes nothing, r > 0 chooses genres[r - 1]. */
    void chooseGenre(int result);

    // --- entry points of the analysis window, the settings and the walkthrough ------------------
    // Their developers fill these; until then each does nothing.
    /** The Spectrum button, a toggle: shows the analysis window with the two popdowns (built
        at the first click) in the chat's "spectrum" context, or hides it and goes back to the
        tab's context. */
    void openAnalysisWindow();
    /** The desktop area of the screen the editor is on (empty when no screen is known). */
    juce::Rectangle<int> screenArea() const;
    /** The settings button (a toggle): show or hide the settings popdown. */
    void toggleSettings();
    /** The "?" button: replay the guided walkthrough. */
    void replayWalkthrough();
    /** Run once by the constructor after the chat pane exists: the first-run tour. */
    void startFirstRunTour();
    /** Run by resized() after the header: place the settings popdown and the walkthrough. */
    void layoutOverlays();

    // --- the walkthrough (EditorWalkthrough.cpp) -------------------------------------------------
    /** What step `step` of the tour highlights, in editor coordinates; empty for none. */
    juce::Rectangle<int> walkthroughTarget(int step);
    /** Steps 3 and 4 show the Stems tab. */
    void walkthroughStepChanged(int step);
    /** Starts the tour once no onboarding card of the chat is up (the first run's posted start). */
    void startTourWhenNoCardIsShown();

    // --- settings (EditorSettings.cpp) -----------------------------------------------------------
    /** The settings popdown's callbacks; run once by the constructor. */
    void setUpSettings();
    /** The popdown's place below the header at the right edge, its height from its rows. */
    void placeSettings();
    /** An AI model chosen in the settings: the chat pane's model and its request thread's,
        stored as "ai_model", announced in the chat. The current model changes nothing. */
    void chooseModel(const juce::String& model);

    // --- chips (EditorActions.cpp) ---------------------------------------------------------------
    void channelChipClicked(int index);
    /** Highlights chip `index` alone (-1: none), at once. The chat's context decides it: a
        channel's context highlights its chip, any other context none; a loaded stem file's
        chip stays highlighted until the context changes. */
    void selectChip(int index);
    void stemTypeChosen(int index, const juce::String& typeKey);

    // --- references (ReferenceActions.cpp) -------------------------------------------------------
    void refChipClicked(int slot);
    void referenceMenuChosen(int slot, int result);
    void openReferenceDialog(int slot, const juce::String& title);
    /** The dialog's result: nothing when cancelled, else checked and loaded in the background. */
    void referenceFileChosen(int slot, const juce::File& file);
    void referenceDropped(int slot, const juce::File& file);
    /** Decodes `file` into reference slot `slot` on a slot worker; then referenceLoaded, or
        "Reference " + (slot + 1) + `failure` in the chat. */
    void loadReference(int slot, const juce::File& file, const char* failure);
    /** A file now in reference slot `slot`: the chip, the chat's confirmation, the analysis. */
    void referenceLoaded(int slot, const juce::String& name);
    void startReferenceAnalysis(int slot);
    void startReferenceView(int slot);
    /** "Reference " + (slot + 1) + `tail` in the chat. */
    void postReferenceMessage(int slot, const juce::String& tail);

    // --- stem files (StemFiles.cpp) --------------------------------------------------------------
    void openStemDialog(int slot);
    void stemDropped(int slot, const juce::File& file);
    /** The first channel slot with no Reader, no stem file and no stem load under way, -1 when
        all 32 are taken. */
    int firstFreeSlot();
    /** Decodes `file` into stem slot `slot` on a slot worker (the chip shows it at the next
        refresh). */
    void loadStem(int slot, const juce::File& file);
    /** Measures the loaded stem files on a slot worker, then sends the stems request. */
    void runStemAnalysis();

    // =============================================================================================
    // Members, in construction order (destroyed in reverse).
    // =============================================================================================
    NemroAudioProcessor& processor;
    NemroLookAndFeel lookAndFeel;
    juce::Image logoImage;
    juce::TextButton genreButton { "Tech House  v" };
    juce::String selectedGenre { "Tech House" };
    juce::TextButton spectrumButton { "Spectrum" };
    juce::TextButton settingsButton { "__settings__" };
    juce::TextButton helpButton { "?" };
    SpectrumPopdown spectrumPopdown;
    PhasePopdown phasePopdown;
    std::unique_ptr<AnalysisCombinedView> analysisView;     // borrows the two popdowns
    std::unique_ptr<AnalysisFloatingWindow> analysisWindow; // empty until the first click
    std::array<std::unique_ptr<RefChip>, 3> refChips;
    std::array<std::unique_ptr<ChannelChip>, 32> channelChips;
    ContextStripComponent contextStrip;
    juce::Viewport stripViewport;
    int selectedChip = -1;
    int currentTab = 0;
    ChatComponent chat;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::atomic<bool> stemAnalysisRunning { false };
    bool stemsTabDot = false;
    bool fullMixTabDot = false;
    bool masteringTabDot = false;
    juce::Rectangle<int> tabBounds[3];
    int headerHeight = 64;
    int tabBarHeight = 54;
    float uiScale = 1.0f;
    SettingsPopdown settingsPopdown { chat };   // hidden until settingsButton is on
    WalkthroughOverlay walkthrough;

    // What the last refresh copied of the stem and reference slots (read under a try-lock of
    // the processor's refStemLock; kept when the lock was busy).
    struct StemCopy
    {
        juce::String name;
        bool loaded = false;
        bool analysed = false;
    };
    struct ReferenceCopy
    {
        bool loaded = false;
        bool analysed = false;
        juce::String path;
        juce::String note;
    };
    std::array<StemCopy, 32> stemCopies;
    std::array<bool, 32> stemLoadPending {};   // a stem file is being decoded into the slot
    std::array<ReferenceCopy, 3> referenceCopies;
    /** Copies the slots' names and flags; false (copies kept) when the lock was busy. */
    bool copySlots();

private:
    void build();
    void paintTab(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& label, bool active, bool dot);
    void fillStemTypeMenus(ChannelChip& chip) const;
    juce::Image currentLogo() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NemroPluginEditor)
};
