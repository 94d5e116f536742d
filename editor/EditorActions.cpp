// What the editor does with clicks on its own surface (the tabs), the genre menu, the
// handlers it installs on its children (the popdowns' close, the chat's result dots), and the
// channel chips' clicks and stem-type choices.

#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"
#include "tolerances/GenreTolerances.h"

namespace
{
ChatComponent::ChatContext contextOfTab(int tab)
{
    // Tab 0 and any unknown tab map to the stems overview.
    switch (tab)
    {
        case 1:
            return ChatComponent::FullMix;
        case 2:
            return ChatComponent::Mastering;
        default:
            return ChatComponent::StemsOverview;
    }
}
} // namespace

void NemroPluginEditor::mouseDown(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // Only a press inside one of the three tab areas does anything.
    for (int tab = 0; tab < 3; ++tab)
        if (tabBounds[tab].contains(p))
        {
            tabClicked(tab);
            return;
        }
}

void NemroPluginEditor::showTab(int tab)
{
    currentTab = juce::jlimit(0, 2, tab);
    // When tab 0 already has a single stem open in the chat, the context is left as it is, so
    // clicking the tab again does not throw that stem away.
    if (currentTab != 0 || chat.currentContext != ChatComponent::Stem)
        chat.setContext(contextOfTab(currentTab), -1);
    resized();
    repaint();
}

void NemroPluginEditor::tabClicked(int tab)
{
    if (tab < 0 || tab > 2)
        return;
    showTab(tab);

    if (tab == 0)
    {
        // Nothing new starts while a stem analysis is still running.
        if (stemAnalysisRunning.load())
            return;
        bool anyReader = false;
        for (int i = 0; i < 32 && !anyReader; ++i)
            anyReader = processor.isReaderActive(i);
        // Refreshes stemCopies before they are read for loaded stems.
        copySlots();
        bool anyStem = false;
        for (const auto& stem : stemCopies)
            anyStem = anyStem || stem.loaded;
        // Live Readers come first, then loaded stem files. With neither, a notice explains how to
        // get channels.
        if (anyReader)
            chat.runAnalysis();
        else if (anyStem)
            runStemAnalysis();
        else
            showNoChannelsNotice();
    }
    else if (tab == 1 && processor.countExternalReaders() == 0)
    {
        showNoChannelsNotice();
    }
}

void NemroPluginEditor::returnToTabContext()
{
    // Hiding the analysis window is part of returning, so its close button and a return from
    // elsewhere end the same way.
    if (analysisWindow != nullptr)
        analysisWindow->setVisible(false);
    chat.setContext(contextOfTab(currentTab), -1);
}

void NemroPluginEditor::showNoChannelsNotice()
{
    chat.showNotice("no_channels", "No channels detected",
                    "Place NEMRO Reader on each channel strip in your DAW, then click Analyze to start the listening "
                    "window.\n\nTo work on the master bus on its own, switch to the Mastering tab.",
                    false);   // it stays until closed, with no choice to silence it
}

void NemroPluginEditor::showGenreMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    for (int k = 0; k < genres.size(); ++k)
        menu.addItem(k + 1, genres[k], true, genres[k] == selectedGenre);
    // The editor can close before the menu returns, so the callback checks a SafePointer first.
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&genreButton).withMinimumWidth(genreButton.getWidth()),
                       [editor](int result) {
                           if (editor != nullptr)
                               editor->chooseGenre(result);
                       });
}

void NemroPluginEditor::chooseGenre(int result)
{
    // Result 0 means the menu was dismissed. Result k + 1 picks genres[k].
    if (result <= 0)
        return;
    selectedGenre = genres[result - 1];
    genreButton.setButtonText(selectedGenre + "  v");
    processor.setGenre(selectedGenre);
}

// --- channel chips -------------------------------------------------------------------------

void NemroPluginEditor::channelChipClicked(int index)
{
    // A channel with an active Reader is selected and opens the chat on that channel.
    if (processor.isReaderActive(index))
    {
        selectChip(index);
        chat.setContext(ChatComponent::Stem, index);
        return;
    }
    if (processor.getReaderSlotState(index) == 2)
        return;
    // For a channel without an active Reader, a slot with a loaded stem is selected only. An empty
    // slot opens the stem dialog for that slot.
    copySlots();
    if (index >= 0 && index < 32 && stemCopies[static_cast<std::size_t>(index)].loaded)
    {
        selectChip(index);
        return;
    }
    openStemDialog(index);
}

void NemroPluginEditor::selectChip(int index)
{
    selectedChip = index;
    for (int i = 0; i < 32; ++i)
    {
        ChannelChip& chip = *channelChips[static_cast<std::size_t>(i)];
        // Only chips whose selection changed are repainted.
        if (chip.selected != (i == index))
        {
            chip.selected = i == index;
            chip.repaint();
        }
    }
}

void NemroPluginEditor::stemTypeChosen(int index, const juce::String& typeKey)
{
    if (index < 0 || index >= 32)
        return;
    // The override is kept per slot. When the channel has a name, it is also recorded under that
    // name through GenreTolerances.
    processor.stemTypeOverride[index] = typeKey;
    const juce::String name = processor.getReaderSnapshot(index).name;
    if (name.isNotEmpty())
        GenreTolerances::get().setStemTypeOverrideForName(name, typeKey);
}
