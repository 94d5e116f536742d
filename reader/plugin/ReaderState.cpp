// The Reader's saved state and the names the host gives it.

#include "reader/plugin/ReaderProcessor.h"

#include "engine/platform/SavedStateText.h"

#include <algorithm>

namespace
{
/** The saved slot as atoi reads it: leading blanks, an optional sign, digits up to
    the first other character; no digits give 0. Values beyond int saturate. */
int savedSlotNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const char* p = utf8.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min (value * 10 + (*p - '0'), 1LL << 40);
    return static_cast<int> (std::clamp (negative ? -value : value, -(1LL << 31), (1LL << 31) - 1));
}
} // namespace

juce::String ReaderAudioProcessor::stateTextFromBlock (const void* data, int sizeInBytes)
{
    // The check both plug-ins share, before JUCE's parser sees anything.
    const auto text = nemro::platform::savedStateText (data, sizeInBytes);
    if (! text)
        return {};
    return juce::String::fromUTF8 (text->data(), static_cast<int> (text->size()));
}

void ReaderAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state ("NEMROReaderState");
    state.setAttribute ("slot", channel.getSlotIndex());
    state.setAttribute ("name", getChannelName());
    destData.reset();
    copyXmlToBinary (state, destData);
}

void ReaderAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = stateTextFromBlock (data, sizeInBytes);
    if (text.isEmpty())
        return;
    // Only an element without parse errors is read.
    juce::XmlDocument document (text);
    const auto state = document.getDocumentElement();
    if (state == nullptr || document.getLastParseError().isNotEmpty()
        || ! state->getTagName().equalsIgnoreCase ("NEMROReaderState"))
        return;

    if (state->hasAttribute ("slot"))
    {
        // The move goes through the same claim gate as the timer's claims, so any
        // thread but the audio thread may run it. (JUCE's plug-in wrappers on Linux
        // run their message loop on a thread of their own, so a host restores from
        // another thread there.)
        const int saved = savedSlotNumber (state->getStringAttribute ("slot"));
        const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        const bool onMessageThread = messageManager != nullptr && messageManager->isThisTheMessageThread();
        if (onMessageThread || audioThread.load (std::memory_order_relaxed) != std::this_thread::get_id())
            channel.restoreSlot (saved);   // checks range, current slot, mapping and owner id
    }

    const auto name = state->hasAttribute ("name") ? state->getStringAttribute ("name") : juce::String ("Channel 1");
    channel.restoreName (name.toStdString());
}

void ReaderAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    if (properties.name.isNotEmpty())
        channel.setHostTrackName (properties.name.toStdString());
}
