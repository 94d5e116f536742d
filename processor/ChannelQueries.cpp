// The processor's channel queries: forwarded to its ChannelIntake, with the
// display-only "Master Bus" fallback for slot 0.

#include "processor/PluginProcessor.h"

bool NemroAudioProcessor::isReaderActive(int slot) const
{
    return channelIntake.isReaderActive(slot);
}

int NemroAudioProcessor::getReaderSlotState(int slot) const
{
    return channelIntake.getReaderSlotState(slot);
}

int NemroAudioProcessor::countExternalReaders() const
{
    return channelIntake.countExternalReaders();
}

bool NemroAudioProcessor::readReaderSlot(int slot, ReaderSnapshot& out, std::uint32_t* seqOut) const
{
    return channelIntake.readReaderSlot(slot, out, seqOut);
}

ReaderSnapshot NemroAudioProcessor::getReaderSnapshot(int slot) const
{
    ReaderSnapshot result;
    if (channelIntake.readReaderSlot(slot, result))
        return result;
    // Slot 0 without a live Reader shows the master bus on the first chip. This
    // value is for display only; the evidence path never asks for it.
    if (slot == 0)
        return getMasterChannelSnapshot();
    return ReaderSnapshot();
}

juce::String NemroAudioProcessor::slotName(int slot) const
{
    return channelIntake.slotName(slot);
}

juce::String NemroAudioProcessor::readerChannelName(int slot) const
{
    const std::string name = channelIntake.publishedName(slot);
    return juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
}
