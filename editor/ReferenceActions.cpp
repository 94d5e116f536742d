// The reference chips' actions: a click opens the file dialog (empty slot) or the reference
// menu (View analysis in chat, Replace file..., Clear); a chosen or dropped file is decoded
// on a slot worker, then announced in the chat and measured on another; every failure is a
// chat message. Workers hold only the processor (which joins them before it goes) and a
// SafePointer to this editor, looked at on the message thread.

#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

namespace
{
// Each message text starts with its own punctuation or space, because postReferenceMessage appends
// it directly after "Reference N".
const char* const kNotAccessible = ": couldn't access the selected file. Try a different location.";
const char* const kNotLoadable = ": file could not be loaded. Supported formats are WAV, MP3, AIFF.";
const char* const kDroppedNotLoadable = ": dropped file could not be loaded. Supported formats are WAV, MP3, AIFF.";
const char* const kNotAnalysed = " has not been analyzed yet. Drop the file again to trigger analysis.";
// These are the wildcards the file dialog filters by, separated by semicolons as juce::FileChooser
// takes them.
const char* const kAudioFilePatterns = "*.wav;*.mp3;*.aif;*.aiff";

// Every handler checks the slot against the processor's reference count before it indexes
// referenceCopies or refChips.
bool validSlot(int slot)
{
    return slot >= 0 && slot < NemroAudioProcessor::kNumReferences;
}
} // namespace

void NemroPluginEditor::postReferenceMessage(int slot, const juce::String& tail)
{
    // Slots are 0-based and shown 1-based: slot 0 with kNotAnalysed posts "Reference 1 has not
    // been analyzed yet...".
    chat.sendMessage("Reference " + juce::String(slot + 1) + tail);
}

void NemroPluginEditor::refChipClicked(int slot)
{
    if (!validSlot(slot))
        return;
    // The loaded flag is read from the editor's copy of the slots, which copySlots takes just now
    // instead of waiting for the periodic refresh.
    copySlots();
    const ReferenceCopy& ref = referenceCopies[static_cast<std::size_t>(slot)];
    if (!ref.loaded)
    {
        openReferenceDialog(slot, "Load reference...");
        return;
    }
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    // An absolute path shows as the file's name without its extension; any other stored path text
    // is shown as it is.
    const juce::String fileName =
        juce::File::isAbsolutePath(ref.path) ? juce::File(ref.path).getFileNameWithoutExtension() : ref.path;
    menu.addSectionHeader("REF " + juce::String(slot + 1) + "  |  " + fileName);
    menu.addItem(1, "View analysis in chat");
    menu.addItem(2, "Replace file...");
    menu.addSeparator();
    menu.addItem(3, "Clear");
    // The menu answers after this call has returned, and the SafePointer drops the answer if the
    // editor was deleted in between. A dismissed menu gives 0, which referenceMenuChosen ignores.
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(refChips[static_cast<std::size_t>(slot)].get()),
                       [editor, slot](int result) {
                           if (editor != nullptr)
                               editor->referenceMenuChosen(slot, result);
                       });
}

void NemroPluginEditor::referenceMenuChosen(int slot, int result)
{
    if (!validSlot(slot))
        return;
    // The ids match the items built in refChipClicked: 3 is Clear, 2 is Replace and 1 is View.
    if (result == 3)
    {
        processor.clearReference(slot);
        // The local copy and the chip are emptied at once, so the chip shows an empty slot before
        // the next refresh.
        referenceCopies[static_cast<std::size_t>(slot)] = {};
        refChips[static_cast<std::size_t>(slot)]->setState(false, {}, {});
    }
    else if (result == 2)
    {
        openReferenceDialog(slot, "Replace reference...");
    }
    else if (result == 1)
    {
        copySlots();
        // Only an analysed slot gets a worker; for any other slot the user is asked to drop the
        // file again.
        if (referenceCopies[static_cast<std::size_t>(slot)].analysed)
            startReferenceView(slot);
        else
            postReferenceMessage(slot, kNotAnalysed);
    }
}

void NemroPluginEditor::openReferenceDialog(int slot, const juce::String& title)
{
    // The chooser is kept in a member because an async launch needs it alive until its callback
    // runs; opening another dialog replaces it.
    fileChooser = std::make_unique<juce::FileChooser>(
        title, juce::File::getSpecialLocation(juce::File::userMusicDirectory), kAudioFilePatterns);
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [editor, slot](const juce::FileChooser& chooser) {
                                 if (editor != nullptr)
                                     editor->referenceFileChosen(slot, chooser.getResult());
                             });
}

void NemroPluginEditor::referenceFileChosen(int slot, const juce::File& file)
{
    // An empty result path is how the chooser reports a cancel, so nothing is posted.
    if (file.getFullPathName().isEmpty())
        return;   // cancelled
    // Only the dialog path checks that the file exists; a dropped file goes straight to
    // loadReference.
    if (!file.existsAsFile())
    {
        postReferenceMessage(slot, kNotAccessible);
        return;
    }
    loadReference(slot, file, kNotLoadable);
}

void NemroPluginEditor::referenceDropped(int slot, const juce::File& file)
{
    loadReference(slot, file, kDroppedNotLoadable);
}

void NemroPluginEditor::loadReference(int slot, const juce::File& file, const char* failure)
{
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    // The failure text is copied into the callback so that it outlives this call. The loader's own
    // message is ignored, and the chat gets this fixed text instead.
    const juce::String whenRefused(failure);
    processor.loadFileInBackground(true, slot, file, [editor, slot, file, whenRefused](bool loaded, const juce::String&) {
        if (editor == nullptr)
            return;
        if (loaded)
            editor->referenceLoaded(slot, file.getFileNameWithoutExtension());
        else
            editor->postReferenceMessage(slot, whenRefused);
    });
}

void NemroPluginEditor::referenceLoaded(int slot, const juce::String& name)
{
    if (!validSlot(slot))
        return;
    // The chip and the copies are updated first, then the chat is notified, then the analysis
    // worker starts, so the chip shows the name while the analysis runs.
    refChips[static_cast<std::size_t>(slot)]->setState(true, name, {});
    copySlots();
    chat.notifyRefLoaded(slot, name);
    startReferenceAnalysis(slot);
}

void NemroPluginEditor::startReferenceAnalysis(int slot)
{
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    // The job builds the slot's block and drops the text. Unless the worker was cancelled, the
    // chip is then repainted on the message thread to show the new state.
    processor.runSlotJob([&owner = processor, editor, slot](const std::atomic<bool>& cancelled) {
        owner.buildSingleRefBlock(slot);
        if (cancelled.load())
            return;
        juce::MessageManager::callAsync([editor, slot] {
            if (editor != nullptr)
                editor->refChips[static_cast<std::size_t>(slot)]->repaint();
        });
    });
}

void NemroPluginEditor::startReferenceView(int slot)
{
    juce::Component::SafePointer<NemroPluginEditor> editor(this);
    processor.runSlotJob([&owner = processor, editor, slot](const std::atomic<bool>& cancelled) {
        // This is the same build as in startReferenceAnalysis, but here the text is posted. Slot 1
        // gives "Reference 2 analysis:", a blank line, then the block; an empty block posts
        // nothing.
        const juce::String text = owner.buildSingleRefBlock(slot);
        if (cancelled.load())
            return;
        juce::MessageManager::callAsync([editor, slot, text] {
            if (editor != nullptr && text.isNotEmpty())
                editor->postReferenceMessage(slot, " analysis:\n\n" + text);
        });
    });
}
