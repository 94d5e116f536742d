#pragma once

// A reference-track chip of the main window: "REF " and the slot number, the loaded file's
// name or "Drop or click". A click goes to the editor (a file dialog for an empty slot, the
// reference menu for a loaded one); a file dropped on it loads into its reference slot. The
// editor's 250 ms refresh keeps its state. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class RefChip : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    explicit RefChip(int slot);
    ~RefChip() override;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    /** Stores the three values; repaints when one of them changed. */
    void setState(bool loaded, const juce::String& name, const juce::String& detail);

    std::function<void(int slot)> onClick;
    std::function<void(int slot, juce::File)> onFileDropped;
    const int slot;
    juce::String name;
    juce::String detail;   // the reference's note; kept, not painted
    bool loaded = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RefChip)
};
