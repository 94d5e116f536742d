// The Reader's saved state and the names the host gives it.

#include "reader/plugin/ReaderProcessor.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr juce::uint32 kXmlMagic = 0x21324356;   // "VC2!" as JUCE's XML wrapper writes it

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
/** Strict UTF-8: no stray or missing continuation bytes, no overlong forms,
    no surrogates, nothing above U+10FFFF. */
bool isStrictUtf8 (const unsigned char* text, int length)
{
    int i = 0;
    while (i < length)
    {
        const unsigned c = text[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned lowest = 0, value = 0;
        if ((c & 0xE0u) == 0xC0u) { extra = 1; lowest = 0x80; value = c & 0x1Fu; }
        else if ((c & 0xF0u) == 0xE0u) { extra = 2; lowest = 0x800; value = c & 0x0Fu; }
        else if ((c & 0xF8u) == 0xF0u) { extra = 3; lowest = 0x10000; value = c & 0x07u; }
        else return false;
        if (i + extra >= length)
            return false;   // cut inside the character
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned next = text[i + k];
            if ((next & 0xC0u) != 0x80u)
                return false;
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value < lowest || value > 0x10FFFFu || (value >= 0xD800u && value <= 0xDFFFu))
            return false;
        i += extra + 1;
    }
    return true;
}
} // namespace

juce::String ReaderAudioProcessor::stateTextFromBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kXmlMagic)
        return {};
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return {};
    // The text ends at its length, the block's end or a zero byte, whichever comes first.
    const auto* text = bytes + 8;
    const int taken = static_cast<int> (::strnlen (text, static_cast<size_t> (std::min (sizeInBytes - 8, length))));
    // JUCE's wrapper always writes valid UTF-8; anything else is not a saved state,
    // and is refused before JUCE's decoder ever sees it.
    if (taken <= 0 || ! isStrictUtf8 (reinterpret_cast<const unsigned char*> (text), taken))
        return {};
    return juce::String::fromUTF8 (text, taken);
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
    // JUCE's parser accepts an element whose text was cut off behind its last
    // attribute; a block cut short is not a saved state, so only a complete
    // element without parse errors is read.
    juce::XmlDocument document (text);
    const auto state = document.getDocumentElement();
    if (state == nullptr || document.getLastParseError().isNotEmpty() || ! text.trimEnd().endsWithChar ('>')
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
