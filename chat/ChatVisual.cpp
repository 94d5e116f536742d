// The visual view's refresh (the panel's 700 ms tick, RESET, PEAK/AVG and the view switch):
// the update offer once per pane, the installer download's progress and outcome, the view
// switch, and the picture of the current context. The pictures are plain functions of the
// pane's records (chat/text/VisualModel.h); this file only gathers the records and shows the
// result.

#include "chat/ChatComponent.h"

#include "chat/JuceText.h"
#include "chat/PromptToleranceAdapter.h"
#include "chat/text/ChatContexts.h"
#include "chat/text/RequestHeaders.h"
#include "chat/text/UpdateOffer.h"
#include "processor/PluginProcessor.h"

using nemro::chat::fromUtf8;

namespace
{
// The braces fill Tile in declaration order (label, valueText, note, status), so they must follow
// Tile's field order; each UTF-8 text goes through fromUtf8.
VisualAdvicePanel::Tile toTile(const nemro::chat::VisualTile& t)
{
    return { fromUtf8(t.label), fromUtf8(t.valueText), fromUtf8(t.note), t.status };
}

// The texts are converted from UTF-8, and the target band, value, scale and status are copied
// unchanged.
VisualAdvicePanel::Row toRow(const nemro::chat::VisualRow& r)
{
    VisualAdvicePanel::Row row;
    row.label = fromUtf8(r.label);
    row.note = fromUtf8(r.note);
    row.valueText = fromUtf8(r.valueText);
    row.targetLo = r.targetLo;
    row.targetHi = r.targetHi;
    row.value = r.value;
    row.scaleMin = r.scaleMin;
    row.scaleMax = r.scaleMax;
    row.hasTarget = r.hasTarget;
    row.status = r.status;
    return row;
}

// Calls setVisible only on a real change, so a tick that finds the same state leaves the component
// untouched.
void setVisibleIfChanged(juce::Component& component, bool visible)
{
    if (component.isVisible() != visible)
        component.setVisible(visible);
}
} // namespace

// Order on each tick: the update offer, then the installer download's progress or outcome, then
// the view. Each step returns early on its own.
void ChatComponent::refreshVisualPanel()
{
    raiseUpdateNotice();
    followInstallerDownload();
    showView();
}

// The two buttons always take opposite colours: the active mode gets accentLo and the other gets
// bgCard.
void ChatComponent::colourModeButtons()
{
    textModeButton.setColour(juce::TextButton::buttonColourId, visualMode ? NemroCol::bgCard : NemroCol::accentLo);
    visualModeButton.setColour(juce::TextButton::buttonColourId, visualMode ? NemroCol::accentLo : NemroCol::bgCard);
}

void ChatComponent::showView()
{
    colourModeButtons();
    // A context with no picture puts the transcript back whatever visualMode says, and visualMode
    // itself is kept for the next context that has one.
    if (!nemro::chat::hasVisualPicture(currentContext))
    {
        if (visualPanel.isVisible())
        {
            visualPanel.setVisible(false);
            transcriptViewport.setVisible(true);
        }
        return;
    }
    // The panel and the transcript are always shown opposite each other, switched only when the
    // panel's state differs from visualMode.
    if (visualPanel.isVisible() != visualMode)
    {
        visualPanel.setVisible(visualMode);
        transcriptViewport.setVisible(!visualMode);
    }
    // In text mode no picture is built at all.
    if (!visualMode)
        return;

    const PromptToleranceAdapter tolerances(GenreTolerances::get());
    const std::string genre = currentGenre.toStdString();
    if (currentContext == Mastering)
    {
        // Passes null until a mastering analysis has arrived, and masteringPicture decides what to
        // show then.
        showPicture(nemro::chat::masteringPicture(hasLastMasteringAnalysis ? &lastMasteringAnalysis : nullptr, genre,
                                                  tolerances));
    }
    else if (currentContext == FullMix)
    {
        // One entry per stored channel, in the map's iteration order, carrying its slot, name and
        // display loudness.
        std::vector<nemro::chat::FullMixChannel> channels;
        for (const auto& [slot, snapshot] : lastFullMixChannels)
            channels.push_back({ slot, snapshot.name.toStdString(), snapshot.displayLufs });
        showPicture(nemro::chat::fullMixPicture(channels, genre, tolerances));
    }
    else
    {
        // Every other context is taken as a channel context.
        refreshChannelPicture();
    }
}

void ChatComponent::refreshChannelPicture()
{
    nemro::chat::ChannelView view;
    view.chip = currentChip;
    view.peak = peakMode;
    // A chip outside liveFollow's range leaves the view's name, figures and flags at their
    // defaults, and channelPicture decides what that shows.
    if (currentChip >= 0 && currentChip < static_cast<int>(liveFollow.size()))
    {
        const auto frozen = frozenChannels.find(currentChip);
        // Frozen only when a stored snapshot exists and live follow is off for the chip. For
        // example, chip 2 with a stored snapshot but liveFollow[2] true shows the processor's live
        // reading.
        view.frozen = frozen != frozenChannels.end() && !liveFollow[static_cast<std::size_t>(currentChip)];
        const ReaderSnapshot snapshot = view.frozen ? frozen->second : processor.getReaderSnapshot(currentChip);
        view.valid = snapshot.valid;
        view.name = snapshot.name.toStdString();
        view.figures = snapshot;
    }

    const PromptToleranceAdapter tolerances(GenreTolerances::get());
    const nemro::chat::ChannelPicture picture = nemro::chat::channelPicture(view, currentGenre.toStdString(), tolerances);
    // An empty optional leaves the button as it is.
    if (picture.resetVisible)
        setVisibleIfChanged(visualPanel.resetButton, *picture.resetVisible);
    if (picture.peakAvgVisible)
        setVisibleIfChanged(visualPanel.peakAvgButton, *picture.peakAvgVisible);
    // The PEAK/AVG label is synced only when the picture has content, and only when it differs.
    if (picture.model.emptyText.empty() && visualPanel.peakMode != peakMode)
    {
        visualPanel.peakMode = peakMode;
        visualPanel.peakAvgButton.setButtonText(peakMode ? "PEAK" : "AVG");
    }
    showPicture(picture.model);
}

void ChatComponent::showPicture(const nemro::chat::VisualModel& model)
{
    // A non-empty emptyText replaces the whole panel with that message, and the tiles and rows are
    // ignored.
    if (!model.emptyText.empty())
    {
        visualPanel.setEmpty(fromUtf8(model.emptyText));
        return;
    }
    std::vector<VisualAdvicePanel::Tile> tiles;
    for (const auto& tile : model.tiles)
        tiles.push_back(toTile(tile));
    std::vector<VisualAdvicePanel::Row> rows;
    for (const auto& row : model.rows)
        rows.push_back(toRow(row));
    visualPanel.setModel(fromUtf8(model.title), std::move(tiles), fromUtf8(model.subtitle), std::move(rows),
                         fromUtf8(model.footer));
}

// --- the update offer and the installer download ---------------------------------------------

void ChatComponent::raiseUpdateNotice()
{
    // Waits for a status reply and runs at most once per pane, because of the flag set below.
    if (updateNoticeShown || !serviceStatusReceived)
        return;
    const nemro::chat::ServiceStatus::Update& update = serviceStatus.update;
    // Only a later version than ours, with a page that can be opened; the check repeats on
    // every tick until the reply offers one.
    if (!nemro::chat::offersUpdate(update, nemro::chat::kClientVersion))
        return;
    // Marked before anything is shown, so every later tick returns at the first check.
    updateNoticeShown = true;

    sendMessage(fromUtf8(nemro::chat::updateOfferMessage(update, nemro::chat::kClientVersion)));

    updateOverlay.headline = fromUtf8(nemro::chat::updateHeadline(update.version, nemro::chat::kClientVersion));
    updateOverlay.notes = fromUtf8(update.notes);
#if JUCE_MAC
    // On macOS the card offers a download only when the reply names a macOS installer.
    updateOverlay.hasInstaller = !update.mac.empty();
#else
    // Only a macOS installer is offered: elsewhere the card opens the page.
    updateOverlay.hasInstaller = false;
#endif
    // The caption is set only when it differs.
    const juce::String caption = updateOverlay.hasInstaller ? "DOWNLOAD NOW" : "OPEN DOWNLOAD PAGE";
    if (updateOverlay.downloadButton.getButtonText() != caption)
        updateOverlay.downloadButton.setButtonText(caption);
    updateOverlay.setState(UpdateOverlay::Offer);
    showOverlayFullWindow(updateOverlay);
    updateOverlay.resized();
}

void ChatComponent::followInstallerDownload()
{
    if (installerDownload == nullptr)
        return;
    // The acquire load pairs with the download's release store, so saved and file below are read
    // after being written. While the download runs, progress may be -1 when the length is unknown.
    if (!installerDownload->finished.load(std::memory_order_acquire))
    {
        updateOverlay.progress = installerDownload->progress();
        updateOverlay.repaint();
        return;
    }
    // The download judged and named (or removed) the file itself: only its verdict is read here.
    const std::shared_ptr<InstallerDownload> done = std::move(installerDownload);
    installerDownload.reset();
    // installerDownload is empty from here on, so the next tick returns at the null check; done
    // keeps the state alive while its verdict is read.
    if (done->saved)
    {
        installerFile = done->file;
        updateOverlay.detail = "Saved to: " + installerFile.getFullPathName();
        updateOverlay.setState(UpdateOverlay::Downloaded);
    }
    else
    {
        // Failed covers a rejected, oversized, cancelled, unwritten or unnamed file alike.
        updateOverlay.setState(UpdateOverlay::Failed);
    }
}
