#pragma once

// The band under the chat pane's header that says why the preferences file is not read, shown
// while that holds in this process (NemroPrefs::refusal) and gone once a read passes. The
// notice is about this process and that file, not the conversation: it is no message of the
// transcript, so it is never saved with the plug-in's state nor sent to the advice service.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class SettingsNotice : public juce::Component
{
public:
    SettingsNotice();

    /** Shows `text`, or hides the band when it is empty. False when it was shown already. */
    bool show(const juce::String& text);
    const juce::String& text() const noexcept { return shown; }

    /** The height the text needs in a band `width` wide (margins included); 0 with no text. */
    int heightFor(int width) const;

    void paint(juce::Graphics& g) override;

private:
    juce::String shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsNotice)
};
