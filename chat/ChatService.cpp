// The chat pane's side calls to the advice service: the status reply (once per pane) with its
// notice and tolerance data, the update card's actions, and bug reports. Every call runs as
// one of the pane's service calls (chat/ServiceCalls.h) and reports back through callAsync
// guarded by a SafePointer; the message thread never waits on the network.

#include "chat/ChatComponent.h"

#include "chat/BrowserLauncher.h"
#include "chat/JuceText.h"
#include "chat/text/BugReport.h"
#include "chat/text/RequestHeaders.h"
#include "chat/text/ServiceAddress.h"
#include "chat/text/UpdateOffer.h"
#include "processor/PluginProcessor.h"
#include "processor/Preferences.h"
#include "reader/SharedMemoryLayout.h"
#include "tolerances/GenreTolerances.h"

#include <juce_audio_processors/juce_audio_processors.h>

using nemro::chat::fromUtf8;

namespace
{
constexpr int kStatusTimeoutMs = 10000;
constexpr int kReportTimeoutMs = 10000;
constexpr int kToleranceTimeoutMs = 20000;
// 64u << 10 is 65536 bytes.
constexpr std::size_t kReportReplyLimit = 64u << 10;
// Preferences key holding the version of the tolerance document last installed.
const char* const kToleranceVersionKey = "tol_cached_version";

// Chosen at compile time from the compiler's target macros; any other target reports "unknown" in
// the bug diagnostics.
const char* architecture()
{
#if defined(__x86_64__) || defined(_M_X64)
    return "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "unknown";
#endif
}
} // namespace

// Empty when the preferences give no service address; every caller treats an empty result as
// nothing to send.
juce::String ChatComponent::serviceEndpoint(const char* name)
{
    NemroPrefs prefs;
    const NemroPrefs::ServiceAddress address = prefs.adviceServiceAddress();
    if (address.url.isEmpty())
        return {};
    return fromUtf8(nemro::chat::siblingEndpoint(address.url.toStdString(), name));
}

juce::String ChatComponent::jsonPostHeaders()
{
    // Every header line ends in CRLF, as HTTP headers do.
    return juce::String("Content-Type: application/json\r\nX-NEMRO-Version: ") + nemro::chat::kClientVersion + "\r\n";
}

void ChatComponent::setUpServiceCards()
{
    // Built hidden and not added here: each becomes a child of the window when first shown.
    updateOverlay.onDownload = [this] {
        // With an installer the card downloads it in place; otherwise it opens the update page and
        // hides itself.
        if (updateOverlay.hasInstaller)
            startInstallerDownload();
        else
        {
            openUpdatePage();
            updateOverlay.setVisible(false);
        }
    };
    updateOverlay.onShowFile = [this] {
        // Only a finished download has a file to reveal; in any other state the update page opens
        // instead.
        if (updateOverlay.state == UpdateOverlay::Downloaded)
            nemro::chat::revealInFileBrowser(installerFile.getFullPathName().toStdString());
        else
            openUpdatePage();
    };
}

// --- the status reply ----------------------------------------------------------------------------

void ChatComponent::requestServiceStatus()
{
    // Resolved on the message thread and captured by value, so the service call needs no pane.
    const juce::String address = serviceEndpoint("status");
    if (address.isEmpty())
        return;
    serviceCalls.launch([pane = juce::Component::SafePointer<ChatComponent>(this), address](ServiceCalls::Call& call) {
        const ServiceCalls::Reply reply = call.get(address, kStatusTimeoutMs, nemro::chat::kStatusReplyLimit);
        nemro::chat::ServiceStatus status;
        // Counts as received only when the request connected, returned 200, was not cut at the
        // read limit and parsed.
        const bool received =
            reply.connected && reply.status == 200 && !reply.cut && nemro::chat::parseServiceStatus(reply.body, status);
        // A cancelled call posts nothing back to the pane.
        if (call.cancelled())
            return;
        juce::MessageManager::callAsync([pane, received, status] {
            if (pane != nullptr)
                pane->serviceStatusArrived(received, status);
        });
    });
}

void ChatComponent::serviceStatusArrived(bool received, const nemro::chat::ServiceStatus& status)
{
    // A failed status changes nothing: the previous status and serviceStatusReceived stay as they
    // were.
    if (!received)
        return;
    serviceStatus = status;
    serviceStatusReceived = true;
    handlePostCheckSignals();
}

void ChatComponent::handlePostCheckSignals()
{
    // noticeShown keeps the notice to one showing per pane, even when a later status carries it
    // again.
    if (!noticeShown && !serviceStatus.notice.message.empty())
    {
        noticeShown = true;
        sendMessage(fromUtf8(nemro::chat::serviceNoticeText(serviceStatus.notice)));
    }
    maybeFetchTolerances();
}

void ChatComponent::maybeFetchTolerances()
{
    juce::String installed;
    {
        NemroPrefs prefs;
        installed = prefs->getValue(kToleranceVersionKey, {});
    }
    const nemro::chat::ServiceStatus::Tolerances offer = serviceStatus.tolerances;
    // The in-flight and received flags go into this test, which decides whether a download starts.
    if (!nemro::chat::wantsToleranceDownload(offer, installed.toStdString(), tolFetchInFlight, serviceStatusReceived))
        return;
    // The same rule as the service's own address: https, or http to this computer.
    if (!nemro::chat::checkServiceAddress(offer.url).ok)
        return;

    // Set before launch and cleared only in toleranceDownloadDone, on success and on failure
    // alike.
    tolFetchInFlight = true;
    serviceCalls.launch([pane = juce::Component::SafePointer<ChatComponent>(this), offer](ServiceCalls::Call& call) {
        const ServiceCalls::Reply reply =
            call.get(fromUtf8(offer.url), kToleranceTimeoutMs, nemro::chat::toleranceReadLimit(offer.bytes));
        // A body cut at the read limit or by a broken connection fails the digest, so the
        // installed document stays as it is.
        bool ok = false;
        if (reply.connected && reply.status == 200 && !reply.body.empty() && !call.cancelled())
            ok = GenreTolerances::installCache(reply.body.data(), reply.body.size(), fromUtf8(offer.sha256));
        juce::MessageManager::callAsync([pane, version = fromUtf8(offer.version), ok] {
            if (pane != nullptr)
                pane->toleranceDownloadDone(version, ok);
        });
    });
}

void ChatComponent::toleranceDownloadDone(const juce::String& version, bool ok)
{
    // Cleared first, so a failed download does not leave the flag set.
    tolFetchInFlight = false;
    if (!ok)
        return;
    {
        NemroPrefs prefs;
        // The version is stored only after a successful install, so a failed fetch leaves the
        // recorded version unchanged.
        prefs->setValue(kToleranceVersionKey, version);
        prefs.save();
    }
    GenreTolerances::get().loadBest();
}

// --- the update card ---------------------------------------------------------------------------

void ChatComponent::openUpdatePage()
{
    nemro::chat::openInBrowser(serviceStatus.update.url);
}

void ChatComponent::startInstallerDownload()
{
    const nemro::chat::ServiceStatus::Update& update = serviceStatus.update;
    // A running download is cancelled and dropped before anything else, so at most one download is
    // held.
    if (installerDownload != nullptr)
        installerDownload->call->cancel();
    installerDownload.reset();
    // Without an address we may fetch from, or a digest to check the file against, nothing
    // is downloaded: the card offers the page instead.
    if (!nemro::chat::checkServiceAddress(update.mac).ok || !nemro::chat::isSha256Hex(update.sha256))
    {
        updateOverlay.setState(UpdateOverlay::Failed);
        return;
    }
    installerDownload = ::startInstallerDownload(serviceCalls, fromUtf8(update.mac), update.sha256,
                                                 InstallerDownload::downloadFolder(),
                                                 nemro::chat::installerFileName(update.mac));
    updateOverlay.progress = -1.0f;
    updateOverlay.setState(UpdateOverlay::Downloading);
}

// --- bug reports -------------------------------------------------------------------------------

void ChatComponent::showBugReport()
{
    // onSend is bound each time the card opens, and reset clears what the last report left on it.
    bugReportOverlay.onSend = [this](juce::String description) { postBugReport(description); };
    bugReportOverlay.reset();
    showOverlayFullWindow(bugReportOverlay);
    bugReportOverlay.resized();
    // Focus is taken only when the card is actually on screen.
    if (bugReportOverlay.isShowing())
        bugReportOverlay.descriptionEditor.grabKeyboardFocus();
}

juce::String ChatComponent::buildBugDiagnosticsJson() const
{
    nemro::chat::BugDiagnostics d;
    d.pluginVersion = nemro::chat::kClientVersion;
    d.shmSchema = static_cast<int>(nemro::reader::kSchemaVersion);
    d.juceVersion = juce::SystemStats::getJUCEVersion().toStdString();
    d.os = juce::SystemStats::getOperatingSystemName().toStdString();
    d.arch = architecture();
    d.cpu = juce::SystemStats::getCpuModel().toStdString();
    d.cpuCores = juce::SystemStats::getNumCpus();
    d.ramMb = juce::SystemStats::getMemorySizeInMegabytes();
    d.daw = juce::PluginHostType().getHostDescription();
    d.sampleRate = processor.getSampleRate();
    d.bufferSize = processor.getBlockSize();
    d.activeReaders = processor.countExternalReaders();
    d.skill = skillLevel.toStdString();
    d.language = spokenLanguage.toStdString();
    d.aiModel = apiThread->meta.model.toStdString();
    d.fontScale = static_cast<double>(NemroCol::fontScale);
    // True whenever an orchestrator exists for the evidence path.
    d.v2Active = orchestrator != nullptr;
    d.legacyHits = processor.legacyPromptHits.load();
    d.masterReadFail = processor.masterReadFailCount.load();
    d.captureGeneration = processor.captureGeneration.load();
    return fromUtf8(nemro::chat::bugDiagnosticsJson(d));
}

void ChatComponent::postBugReport(const juce::String& description)
{
    // Built on the message thread, before the call is launched, since it reads the pane and the
    // processor.
    const std::string diagnostics = buildBugDiagnosticsJson().toStdString();
    // A key pasted into the description never leaves the machine.
    const std::string body = nemro::chat::withoutSecret(
        nemro::chat::bugReportBody(description.toStdString(), diagnostics), loadApiKey().toStdString());
    // Reports go to the same "rate" endpoint as ratings; with no address, stored stays false and
    // the card shows a failure.
    const juce::String address = serviceEndpoint("rate");
    const juce::String headers = jsonPostHeaders();
    serviceCalls.launch([pane = juce::Component::SafePointer<ChatComponent>(this), address, body,
                         headers](ServiceCalls::Call& call) {
        bool stored = false;
        if (address.isNotEmpty())
        {
            const ServiceCalls::Reply reply = call.post(address, body, headers, kReportTimeoutMs, kReportReplyLimit);
            stored = reply.connected && nemro::chat::replyStored(reply.body);
        }
        // A cancelled call shows no result.
        if (call.cancelled())
            return;
        juce::MessageManager::callAsync([pane, stored] {
            if (pane != nullptr)
                pane->bugReportOverlay.showResult(stored);
        });
    });
}
