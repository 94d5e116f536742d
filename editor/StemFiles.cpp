// Stem files: the stem dialog of an empty channel chip (or of the list's load row), a file
// dropped on a chip, and the stem-file analysis that the Stems tab starts when no Reader is
// live: the loaded stems are measured on a slot worker (editor/StemAnalysis.h), then the
// stems report, the masking report and the reference report go to the chat as one request.

#include "editor/PluginEditor.h"

#include "editor/StemAnalysis.h"
#include "processor/PluginProcessor.h"

void NemroPluginEditor::loadStem(int slot, const juce::File& file)
{
    if (slot < 0 || slot >= NemroAudioProcessor::kNumStems)
        return;
    stemLoadPending[static_cast<std::size_t>(slot)] = true;
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    processor.loadFileInBackground(false, slot, file, [editor, slot](bool, const juce::String&) {
        if (editor != nullptr)
            editor->stemLoadPending[static_cast<std::size_t>(slot)] = false;
    });
}

void NemroPluginEditor::openStemDialog(int slot)
{
    fileChooser = std::make_unique<juce::FileChooser>(
        "Load stem...", juce::File::getSpecialLocation(juce::File::userMusicDirectory), "*.wav;*.mp3;*.aif;*.aiff");
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [editor, slot](const juce::FileChooser& chooser) {
                                 const juce::File file = chooser.getResult();
                                 if (editor != nullptr && file.getFullPathName().isNotEmpty() && file.existsAsFile())
                                     editor->loadStem(slot, file);
                             });
}

void NemroPluginEditor::stemDropped(int slot, const juce::File& file)
{
    loadStem(slot, file);
}

int NemroPluginEditor::firstFreeSlot()
{
    copySlots();
    for (int i = 0; i < NemroAudioProcessor::kNumStems; ++i)
        if (!stemLoadPending[static_cast<std::size_t>(i)] && !stemCopies[static_cast<std::size_t>(i)].loaded
            && processor.getReaderSlotState(i) == 0)
            return i;
    return -1;
}

void NemroPluginEditor::runStemAnalysis()
{
    if (stemAnalysisRunning.exchange(true))
        return;
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    const juce::String genre = selectedGenre;
    const bool started = processor.runSlotJob([&owner = processor, editor, genre](const std::atomic<bool>& cancelled) {
        const juce::int64 position = owner.timeInSamples.load();
        juce::String stems = nemro::editor::measureLoadedStems(owner, position, cancelled);
        if (cancelled.load())
            return;
        stems << owner.buildStemMaskingReport();
        const juce::String references = owner.buildReferenceBlock(0.0f);
        if (cancelled.load())
            return;
        // The request first, so it has started by the time the tab's dot is drawn.
        juce::MessageManager::callAsync([editor, stems, references, genre] {
            if (editor != nullptr)
                editor->chat.queryStems(stems, references, genre);
        });
        juce::MessageManager::callAsync([editor] {
            if (editor == nullptr)
                return;
            editor->stemsTabDot = true;
            editor->repaint();
            editor->stemAnalysisRunning.store(false);
        });
    });
    if (!started)
        stemAnalysisRunning.store(false);
}
