#pragma once

// The chat pane of the main plug-in's window and the chat controller behind it: the
// transcript, the input line with Send, the Analyze button, the TEXT / VISUAL switch, the
// rating row, the visual advice panel, the field for an own AI-service key, the settings
// notice, the notice card and the other cards it shows over the whole window; and the state
// that carries a request to its reply (contexts and their histories, capture and busy state,
// what a reply leaves for later requests). Message thread only.
//
// Sources, by concern:
//   ChatComponent.cpp   construction, shutdown, layout, painting, scrolling, overlays,
//                       the TEXT / VISUAL switch
//   ChatHistory.cpp     contexts, per-context histories, persistence in the processor
//   ChatMessages.cpp    posting a message or a notice, proficiency, language and
//                       reference messages
//   ChatApiKey.cpp      the own AI-service key: its field, its store, the model choice
//   ChatCapture.cpp     Analyze: arming, the 30 ms controller tick and its end rules, the
//                       dispatch of a finished capture
//   ChatRequests.cpp    typed questions, the three Analyze entries and the legacy senders,
//                       the request meta
//   ChatReplies.cpp     the reply: busy state, clean-up, filing, the gain-staging note
//   ChatEvidence.cpp    the evidence path: the request through the product engine, its
//                       reply, the diagnostics file, the chain report
//   ChatVisual.cpp      the visual view's refresh: the update offer and the installer
//                       download's progress, the view switch, the Mastering, Full Mix and
//                       channel pictures (built by chat/text/VisualModel.h)
//   ChatService.cpp     the side calls to the advice service: the status reply, its notice
//                       and tolerance data, the update card's actions, bug reports
//   ChatOnboarding.cpp  the welcome and data-use consent cards and the consent record
//   ChatRatings.cpp     the rating row's YES and NO and the rating they post
// The work without a window lives in chat/text: context names, hints and mode notices
// (ChatContexts.h), the panel's texts (ChatPanelTexts.h, CaptureTexts.h, TypedQuestions.h),
// the answer clean-up and cut (AnswerCleanup.h, AnswerSections.h), the gain-staging note
// (GainStagingNote.h), the history lines (ChatHistoryLines.h), the layout
// (ChatPaneLayout.h), the onboarding texts and the side calls' bodies (Onboarding.h); the
// legacy request builders are chat/legacy/LegacyRequests.h.
//
// Names: where the descriptions of this pane name one member twice, the first name is used:
// contextHistories (histories), liveFollow (chipLiveFlags), captureSending
// (analysisInFlight), currentGenre (analysisGenre), awaitingRefNoteSlot (refPromptSlot),
// contextAnalysed (analysed), lastMasteringAnalysis / hasLastMasteringAnalysis
// (lastMasterAnalysis / hasLastMasterAnalysis), onStemsResult / onFullMixResult /
// onMasteringResult (onStemsAnalysed / onFullMixAnalysed / onMasteringAnalysed),
// paintMsMax / paintMsSum / paintCalls (the pane's paint timing).

#include "chat/AdviceClient.h"
#include "chat/ApiKeyStore.h"
#include "chat/ChatHistoryComponent.h"
#include "chat/InstallerDownload.h"
#include "chat/OnboardingOverlays.h"
#include "chat/ServiceCalls.h"
#include "chat/ServiceOverlays.h"
#include "chat/SettingsNotice.h"
#include "chat/StemMixdown.h"
#include "chat/SystemNoticeOverlay.h"
#include "chat/VisualAdvicePanel.h"
#include "chat/legacy/LegacyRequests.h"
#include "chat/text/GainStagingNote.h"
#include "chat/text/ServiceStatus.h"
#include "chat/text/VisualModel.h"
#include "editor/NemroLookAndFeel.h"
#include "engine/evidence/CanonicalSnapshot.h"
#include "engine/evidence/EvidencePackage.h"
#include "engine/product/ResponseHistory.h"
#include "processor/AudioAnalysis.h"
#include "processor/ReaderSnapshot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class NemroAudioProcessor;

namespace nemro::product
{
class ProductDataSourceV2;
class ProductOrchestratorV2;
struct Outcome;
} // namespace nemro::product

class ChatComponent : public juce::Component,
                      public juce::Timer
{
public:
    // --- types -------------------------------------------------------------------------------
    /** The chat contexts; their wire names are nemro::chat::contextWireName. */
    enum ChatContext : int
    {
        Stem = 0,
        FullMix = 1,
        Mastering = 2,
        Spectrum = 3,
        StereoPhase = 4,
        StemsOverview = 5
    };

    /** One saved transcript's key: ordered by context, then chip (-1 = none). */
    struct ContextKey
    {
        ChatContext context = StemsOverview;
        int chip = -1;

        bool operator<(const ContextKey& other) const noexcept
        {
            return context != other.context ? context < other.context : chip < other.chip;
        }
        bool operator==(const ContextKey& other) const noexcept
        {
            return context == other.context && chip == other.chip;
        }
    };

    /** One saved transcript. */
    struct SavedHistory
    {
        std::vector<std::pair<juce::String, bool>> messages;   // (text, isUser)
        int messageCount = 0;
        bool analysed = false;
        int analysisStart = -1;
    };

    /** One channel's slice of an answer (name, text, Reader slot or -1). */
    using ChannelSection = nemro::legacy::ChannelSection;

    /** The update card and the bug-report form (chat/ServiceOverlays.h). */
    using UpdateOverlay = ::UpdateOverlay;
    using BugReportOverlay = ::BugReportOverlay;

    /** What a test may put in place of the real request thread and credential store. */
    struct Seams
    {
        std::unique_ptr<AdviceRequestClient> client;   // null: an OpenAIThread
        std::function<std::unique_ptr<CredentialStore>()> credentials = makeSystemCredentialStore;
        /** The millisecond clock of the capture; null: juce::Time::getMillisecondCounter. */
        std::function<std::uint32_t()> clock;
        /** Ask the advice service for its status reply when the pane opens, as the plug-in's
            pane does; a test that wants no call to the service turns it off. */
        bool checkServiceStatus = true;
    };

    explicit ChatComponent(NemroAudioProcessor& processor);
    ChatComponent(NemroAudioProcessor& processor, Seams seams);
    /** Copies the histories into the processor, stops the controller tick and the request
        thread (a request in flight is cancelled), then lets the children go before the look
        and feel they use. */
    ~ChatComponent() override;

    // --- juce::Component / juce::Timer -------------------------------------------------------
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    /** The activity bar, over the top rows of the transcript and the visual panel. */
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    /** The 30 ms controller tick of a capture and its request. */
    void timerCallback() override;

    // --- layout, scrolling, overlays (ChatComponent.cpp) ---------------------------------------
    /** Posts a scroll of the transcript to its end (sizes read when the call runs). */
    void scrollToBottom();
    /** Posts a scroll that puts transcript position y - 8 at the top of the view ((0, 0)
        for y under 9). Callers pass the transcript's height before their message, minus 8. */
    void scrollToTopOfNewMessage(int y);
    /** Shows `overlay` over the whole plug-in window (the nearest editor ancestor, else this
        pane); any overlay but the notice card drops the waiting notices first. */
    void showOverlayFullWindow(juce::Component& overlay);
    /** Chooses the visual or the text view and stores the choice ("visual_mode"). */
    void setVisualMode(bool visual);
    /** The visual panel's tick (and RESET, PEAK/AVG, the view switch): the update offer, the
        installer download's progress, then showView. */
    void refreshVisualPanel();
    /** Shows the transcript or the visual panel for the view and context, with the current
        context's picture, and colours the TEXT and VISUAL buttons. Run wherever the view or
        the context changes (the pane's construction included), so that no frame waits for
        the tick to show them. */
    void showView();

    // --- contexts and histories (ChatHistory.cpp) --------------------------------------------
    /** Switches the pane to (context, chip): saves the transcript on screen, brings back the
        target's, resets the capture unless the target may run beside it, sets the input hint
        and offers the context's mode notice. Nothing happens for the current pair. */
    void setContext(ChatContext context, int chip);
    /** Writes every saved context, the live transcript and the dismissed advice into the
        processor's chatHistory (under genreLock). */
    void persistContextHistoriesToProcessor();
    /** Reads the processor's lines back (run once by the constructor). */
    void restoreContextHistoriesFromProcessor();

    // --- posting and the settings' messages (ChatMessages.cpp) --------------------------------
    /** Posts `text` as an assistant message: count, add, scroll to it, persist. */
    void sendMessage(const juce::String& text, bool unused = false);
    /** Offers a keyed notice; when the notice card takes it, shows the card over the window. */
    void showNotice(const juce::String& key, const juce::String& title, const juce::String& body,
                    bool canSilence = true);
    void setSkillLevel(const juce::String& level, bool silent);
    void setSpokenLanguage(const juce::String& language, bool silent);
    void notifyRefLoaded(int slot, const juce::String& name);
    /** Shows why the preferences file is not read while that holds in this process
        (NemroPrefs::refusal), in the settings notice under the header, never in the transcript;
        hides it once a read passes. Run as the pane is built and on every refresh of the
        editor, as any use of the preferences may find the file refused or read again. */
    void followPreferencesRefusal();
    /** Kept for the editor's callers: the transcript has no live panel, so this changes nothing. */
    void buildAndSetLivePanel() {}
    juce::String buildLanguageDirective() const;
    juce::String languageOutputBlock() const;

    // --- the own AI-service key (ChatApiKey.cpp) -----------------------------------------------
    /** The user's own key from memory (empty when none or while the store is first read). */
    juce::String loadApiKey() const;
    /** Stores a key (trimmed) through the credential store; an empty one removes it. A text
        that cannot be a key is refused with a chat message and stored nowhere. */
    void saveApiKey(const juce::String& key);
    /** The key field is shown: the store has been read and holds no key. */
    bool keyFieldShown() const;

    // --- Analyze (ChatCapture.cpp) ---------------------------------------------------------
    /** The Analyze button: arms a capture, disarms it, ends a mastering capture by hand or
        drops another running one; refuses Full Mix without a Reader and answers the stems
        overview with its channel list. */
    void runAnalysis();
    /** A finished capture: refuses one that heard nothing, else calls the request entry of
        the current context. The pane is in Sending on entry. */
    void firePendingAnalysis();

    // --- questions and requests (ChatRequests.cpp) --------------------------------------------
    /** A typed question: a reference note, a dismissal, the replies needing no request, else
        the evidence path, else the legacy follow-up or reference comparison. */
    void sendUserQuestion(const juce::String& question);
    /** The Analyze entries: each offers the request to the evidence path, then builds its
        legacy request (all Reader channels; one channel; the master bus with the text of
        the loaded stems' mixdown). */
    void fireAllChannelsAnalysis();
    void queryChannel(int chip, const juce::String& genre);
    void queryMastering(const juce::String& analysisText, const juce::String& genre);
    /** The stems request of the editor's stem-file analysis (no user message is posted; the
        answer is the next assistant message). Needs an own key: without one it says so. */
    void queryStems(const juce::String& stems, const juce::String& references, const juce::String& genre);
    /** Clears the rating row and fills the request thread's meta for `chip` (a Reader slot,
        -1 for the current chip); the kind is the sender's. */
    void updateApiMeta(int chip);

    // --- onboarding (ChatOnboarding.cpp) -------------------------------------------------------
    /** The onboarding step, run once the pane is built (posted by the constructor) and again
        after the user agrees: the consent card while consent is not given; else one resend of
        an unconfirmed consent record per process, then, once per process, the welcome card
        while "shown_welcome" is false. The editor's first run writes "shown_welcome" before
        this runs, so its tour takes the welcome card's place. */
    void showWelcomeIfNeeded();
    /** Posts the consent record to the advice service on a worker; a reply saying "stored"
        marks it confirmed ("training_consent_synced_v4"). Returns at once. */
    void postConsent();
    /** The consent or the welcome card is on screen (for a tour that must not start over it). */
    bool onboardingCardShown() const;
    /** What the onboarding step decided in this process, shared by every pane (message thread). */
    struct OnboardingSession
    {
        bool consentResendTried = false;      // a consent record was sent in this process
        bool shownWelcomeThisSession = false; // the welcome decision was taken
    };
    static OnboardingSession& onboardingSession();

    // --- ratings (ChatRatings.cpp) -----------------------------------------------------------
    /** YES (true) or NO (false) under the last answer: posts its rating, hides the row and
        thanks the user after the first rating of this pane. Nothing without a record id. */
    void submitRating(bool up);
    /** Posts a rating body to the advice service on a worker; returns at once. Whatever
        happens to it is never shown. */
    void postRating(const juce::String& body);

    // --- the evidence path (ChatEvidence.cpp) -------------------------------------------------
    /** Offers a request to the product engine; false, having done nothing, when the pane has
        none (then the caller builds its legacy request). Otherwise true, whatever became of
        the request: sent, acknowledged (a dismissal), refused, or stopped for want of a key;
        every road but the send leaves the pane idle. `chip` is a Reader slot or -1. */
    bool sendV2Request(ChatContext context, int chip, const juce::String& question, bool isAnalyze);
    /** The chain report of an Analyze's request, when the trace is armed for its capture:
        "chain_report.txt" in the per-user NEMRO folder, then the trace is disarmed. A
        question's request leaves an armed trace to its Analyze. */
    void writeChainReport(const nemro::product::Outcome& outcome);

    // --- replies (ChatReplies.cpp) ------------------------------------------------------------
    /** The one entry of every reply: ok with the answer, or not ok with one error sentence. */
    void onAPIResponse(bool ok, const juce::String& text);
    /** After an answer: a note when the capture peaked above -6 or below -18 dBFS. */
    void maybeSendGainStagingNote(bool isMastering);

    // --- the advice service's side calls (ChatService.cpp) -------------------------------------
    /** Asks for the status reply on a worker; its fields reach handlePostCheckSignals on the
        message thread. Once per pane (the constructor calls it when the seams ask). */
    void requestServiceStatus();
    /** After each status reply: posts its notice once per pane and downloads announced
        tolerance data of another version than the installed one. */
    void handlePostCheckSignals();
    /** The tolerance download check and start (part of handlePostCheckSignals). */
    void maybeFetchTolerances();
    /** Opens the bug-report form over the window (the settings menu's "Report a bug"). */
    void showBugReport();
    /** Sends a report with the diagnostics on a worker; the form shows the outcome. */
    void postBugReport(const juce::String& description);
    /** The diagnostics object a bug report carries (one line of JSON). */
    juce::String buildBugDiagnosticsJson() const;
    /** The update card's download: the installer the status reply names into the Downloads
        folder (the card then follows it), or the card's failed state when there is no
        installer address or digest to check it against. */
    void startInstallerDownload();
    /** Opens the update page in the browser. */
    void openUpdatePage();

    // =========================================================================================
    // Members, in construction order (destroyed in reverse).
    // =========================================================================================
    NemroAudioProcessor& processor;
    NemroLookAndFeel paneLookAndFeel;

    ChatHistoryComponent transcript;
    juce::Viewport transcriptViewport;
    juce::TextEditor inputBox;
    juce::TextButton sendButton { "Send" };
    juce::TextButton analyzeButton { "Analyze" };

    // The welcome card (a hidden child of the pane until shown) and the consent card (no parent
    // until shown); both then stay children of the window and are only hidden.
    using WelcomeOverlay = nemro::chat::WelcomeOverlay;
    using ConsentOverlay = nemro::chat::ConsentOverlay;
    WelcomeOverlay welcomeOverlay;
    ConsentOverlay consentOverlay;
    UpdateOverlay updateOverlay;
    BugReportOverlay bugReportOverlay;
    SystemNoticeOverlay noticeOverlay;
    SettingsNotice settingsNotice;   // why the preferences file is not read, while it is not

    // Installer download (update card): the running or finished download, polled by the
    // visual refresh, and where the last accepted installer was saved.
    std::shared_ptr<InstallerDownload> installerDownload;
    juce::File installerFile;

    // The advice service's status reply and what this pane did with it.
    nemro::chat::ServiceStatus serviceStatus;
    bool serviceStatusReceived = false;
    bool noticeShown = false;         // the service's notice was posted
    bool tolFetchInFlight = false;    // a tolerance download runs
    bool updateNoticeShown = false;   // the update offer was raised
    bool checkServiceStatus = false;

    // Contexts and their histories.
    std::map<ContextKey, SavedHistory> contextHistories;
    ChatContext currentContext = StemsOverview;
    int currentChip = -1;
    ChatContext tabContext = FullMix;   // the last of FullMix or Mastering entered
    int visualChip = -1;                // the channel the visual view shows

    // Capture and busy state: Idle (all false), Armed, Capturing, Sending.
    bool armed = false;
    bool capturing = false;
    bool masteringMode = false;
    bool captureSending = false;   // a finished capture waits for its answer
    bool requestInFlight = false;  // any request of this pane is in flight
    float busyPhase = 0.0f;        // 0..1, advanced by the controller tick
    int tickCount = 0;             // ticks since playback started
    int captureElapsedMs = 0;
    float capturePeak = -70.0f;
    juce::String currentGenre;     // the master record's genre when a capture starts and ends
    bool masterSnapshotTaken = false;
    std::int32_t recordingTicks = 0;
    std::int32_t recordingMs = 0;
    std::int32_t worstTickGapMs = 0;
    // The capture's times are readings of the millisecond clock; 0 means "not started", so a
    // reading of 0 is kept as 1.
    ChatContext pendingContext = StemsOverview;   // context and chip the capture was armed in
    int pendingChip = -1;
    std::uint32_t captureStartMs = 0;
    std::uint32_t silenceStartMs = 0;
    std::uint32_t stopStartMs = 0;
    std::uint32_t lastTickMs = 0;
    int silentTicks = 0;           // consecutive mastering ticks with silence or a stopped transport
    bool tasteReminderShown = false;
    juce::String lastChannelLabel; // the channel label last put into the input hint
    // What the request diagnostics report of the last capture.
    juce::String masteringTrigger { "none" };   // none, fixed_window, silence_gate, transport_stop, manual
    bool masteringActive = false;
    std::int32_t silenceTicksPeak = 0;
    std::int32_t silenceMsPeak = 0;
    double tickWorkMsMax = 0.0;    // the controller tick's own duration while busy
    double tickWorkMsSum = 0.0;
    int tickWorkCount = 0;
    std::function<std::uint32_t()> millisecondClock;
    // The mastering request's mixdown of the loaded stems, made on its own thread.
    std::unique_ptr<StemMixdownJob> stemMixdown;

    // The evidence path's engines, absent when NEMRO_V2_FORCE_LEGACY is "1" (the orchestrator
    // goes before its source).
    template <typename Engine>
    using EngineOwner = std::unique_ptr<Engine, void (*)(Engine*)>;
    EngineOwner<nemro::product::ProductDataSourceV2> dataSource { nullptr, nullptr };
    EngineOwner<nemro::product::ProductOrchestratorV2> orchestrator { nullptr, nullptr };
    /** NEMRO_V2_FORCE_LEGACY is exactly "1": requests are built by the legacy builders. */
    static bool legacyRequestsForced();
    /** Builds the data source and the orchestrator over it (once); false, building nothing,
        when legacy requests are forced. The constructor calls it. */
    bool createEvidenceEngines();

    // From a request to its reply.
    nemro::canon::AnalysisSnapshotStore snapshotStore;   // capacity 8
    std::uint32_t lastSnapshotId = 0;   // the run of the snapshot requests carry; 0: none
    bool v2RequestPending = false;
    nemro::render::ResponseBinding pendingBinding;   // what the reply is filed under
    std::vector<std::string> pendingRefusals;
    std::optional<nemro::chat::BoxPictures> pendingPictures;   // an Analyze's, shown once its answer is bound
    std::vector<nemro::evidence::EvidencePackage::MetricRefusal> lastMetricRefusals;
    bool allChannelsPending = false;
    std::vector<juce::String> allChannelsNames;
    bool allChannelsFullMixFlag = false;
    juce::String pendingChannelName;
    int pendingChannelIndex = -1;
    std::array<float, 7> bandLevelsAvg { -200.0f, -200.0f, -200.0f, -200.0f, -200.0f, -200.0f, -200.0f };
    std::array<float, 7> bandLevelsPeak { -200.0f, -200.0f, -200.0f, -200.0f, -200.0f, -200.0f, -200.0f };
    int bandLevelsChip = -1;

    // Proficiency, language, the current context's counters.
    juce::String skillLevel { "Beginner" };
    juce::String spokenLanguage { "English" };
    int messageCount = 0;
    int analysisStart = -1;
    int awaitingRefNoteSlot = -1;   // reference slot whose note the next typed text is
    bool contextAnalysed = false;
    juce::Rectangle<int> statusDotBounds;

    // The visual view and the view switch.
    VisualAdvicePanel visualPanel;
    bool visualMode = false;
    juce::TextButton textModeButton { "TEXT" };
    juce::TextButton visualModeButton { "VISUAL" };

    // Rating row.
    juce::Label ratingLabel { {}, "Was this advice helpful?" };
    juce::TextButton ratingYesButton { "YES" };
    juce::TextButton ratingNoButton { "NO" };
    juce::String lastRecordId;   // the rating row is laid out while it is not empty
    bool thanksShown = false;    // this pane thanked for a rating

    // From a reply to later requests.
    juce::String aiModel { "gpt-5-mini" };
    std::vector<ChannelSection> channelSections;
    juce::String lastFullMixAnswer;
    juce::String lastMasteringAnswer;
    std::array<bool, 32> liveFollow {};   // per channel: the visual view follows live audio
    std::function<void()> onStemsResult;
    std::function<void(bool)> onFullMixResult;
    std::function<void(bool)> onMasteringResult;
    /** The context or its chip changed (setContext, whoever asked for it). */
    std::function<void()> onContextChanged;
    bool peakMode = false;
    nemro::chat::GainNoteFlags gainNotes;   // which gain-staging notes were given
    int analysisCount = 0;                  // bound evidence-path answers shown

    // Analysis memory.
    std::map<int, ReaderSnapshot> chipAnalysisSnapshots;
    std::map<int, ReaderSnapshot> allChannelsAnalysisSnapshots;
    std::map<int, ReaderSnapshot> lastFullMixChannels;
    AudioAnalysis lastMasteringAnalysis;
    bool hasLastMasteringAnalysis = false;
    std::map<int, ReaderSnapshot> frozenChannels;   // per channel: its snapshot when last asked about

    // The pane's paint timing while something is in progress.
    double paintMsMax = 0.0;
    double paintMsSum = 0.0;
    int paintCalls = 0;

    // The own AI-service key: its store, and the masked field shown while none is stored.
    ApiKeyStore keyStore;
    juce::TextEditor apiKeyField { "apiKey", static_cast<juce::juce_wchar>(0x2022) };
    juce::TextButton apiKeySaveButton;
    bool keySavePending = false;   // a key entered here waits for the store's answer

    // The side calls to the advice service (cancelled and joined first by the destructor).
    ServiceCalls serviceCalls;

    // The one request thread (its meta carries the model); destroyed first.
    std::unique_ptr<AdviceRequestClient> apiThread;

private:
    juce::String inputHintText;
    bool inputHintHighlighted = false;
    // ChatCapture.cpp
    std::uint32_t clockNow() const;
    void armCapture();
    void tickCapture(std::uint32_t now);
    void endCapture(const char* trigger);
    void sendTail(bool manual);
    void scanReaderPeaks();
    void followChipLabel();
    void repaintBusyAreas();
    /** Keeps the controller tick running while a request is on its way, so the activity bar
        moves until the answer is in. */
    void keepActivityMoving();
    void refuseCapture(const juce::String& text);
    void startStemMixdown();

    // ChatRequests.cpp
    nemro::legacy::PanelState legacyPanelState() const;
    void postUserMessage(const juce::String& text);
    void sendLegacyQuestion(const juce::String& question);
    void startLegacyRequest(const nemro::prompt::LegacyBody& body, int chip);
    void markBusy();
    void channelRequestIdle();
    void masteringRequestIdle();

    // ChatReplies.cpp
    void endBusyState();
    void showRatingRow(bool shown);
    void parseAndCacheChannelAnalysis(const juce::String& cleaned);
    void writeLastResponse(const juce::String& raw, const juce::String& cleaned) const;
    /** The per-user NEMRO folder, made (owner-only) when missing; the pane's files go there. */
    static juce::File userFolder();

    // ChatVisual.cpp
    void raiseUpdateNotice();
    void followInstallerDownload();
    void showPicture(const nemro::chat::VisualModel& model);
    void refreshChannelPicture();

    // ChatService.cpp
    /** The address of one of the advice service's endpoints (its AI address with the final
        "/ai" replaced by "/" + name); empty when the preference holds no usable address.
        Any thread. */
    static juce::String serviceEndpoint(const char* name);
    /** The header lines of a JSON post to the service beside the AI requests. */
    static juce::String jsonPostHeaders();
    void setUpServiceCards();
    void serviceStatusArrived(bool received, const nemro::chat::ServiceStatus& status);
    void toleranceDownloadDone(const juce::String& version, bool ok);

    // ChatEvidence.cpp
    void v2HandleResponse(bool ok, const juce::String& text);
    void writeV2Diagnostics() const;
    void startEvidenceCapture();
    bool analysedForQuestion(ChatContext context) const;
    void keepCanonicalSnapshot();
    void sendEvidenceRequest(const nemro::product::Outcome& outcome, ChatContext context, int chip,
                             const juce::String& question, bool isAnalyze, const juce::String& key);
    /** A bound answer to a Mastering or Full Mix Analyze: its pictures from the box its request
        was built from become the visual view's, and the editor's tab marks follow. */
    void showAnsweredPictures(std::uint8_t boundContext);
    void cacheChannelAnswer(int chip, const juce::String& text);
    void appendTrendRow() const;

    void wireControls();
    void colourControls();
    /** The selected view's button in accentLo, the other in bgCard. */
    void colourModeButtons();
    void postScroll(std::function<int(const ChatComponent&)> targetY);
    void submitInput();
    juce::Component& overlayHost();
    void keepFullWindow(juce::Component& overlay);
    /** The input's hint; `highlighted` (a reference's note is awaited) shows it in the accent.
        Its colour is taken from the palette again at every scheme change (colourControls). */
    void setInputHint(const juce::String& hint, bool highlighted = false);
    void applyInputHint();
    void appendAssistantMessage(const juce::String& text);
    void forgetCachedAnswers();

    // ChatRatings.cpp
    /** POSTs `body` to the advice service's "/rate" on one of the processor's side calls (so
        it outlives the pane); `onReply`, when set, gets any reply on that worker and must
        touch no component. */
    void postToRate(std::string body, std::function<void(const ServiceCalls::Reply&)> onReply);

    // ChatOnboarding.cpp
    void setUpOnboarding();
    void consentGiven();
    void welcomeDone(bool dontShowAgain);

    // ChatApiKey.cpp
    void setUpApiKey();
    void apiKeySettled();
    void submitApiKey();
    void selectModel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChatComponent)
};

/** The number of descendants of `component` (each child counts one plus its own). */
int nemroCountSubtree(const juce::Component& component);
