/*
 * Each repaint gathers the channel's state from the processor into a ReaderStatusInput, turns it
 * into display texts with describeReaderStatus, and paints them as one card. The constructor fixes
 * the size and starts the repaint timer, and the destructor stops it.
 */
#include "reader/plugin/ReaderEditor.h"

#include "reader/ReaderStatus.h"

namespace
{
const juce::Colour kBackground { 0xff11131a };
const juce::Colour kCard { 0xff181b24 };
const juce::Colour kWarning { 0xffe8384f };
const juce::Colour kConnected { 0xff3ecf8e };
const juce::Colour kLabel { 0xff8b90a0 };
const juce::Colour kValue { 0xffe6e8ef };

// Decodes exactly the string's own byte count as UTF-8 rather than stopping at a terminator.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}
} // namespace

juce::AudioProcessorEditor* ReaderAudioProcessor::createEditor()
{
    return new ReaderAudioProcessorEditor (*this);
}

ReaderAudioProcessorEditor::ReaderAudioProcessorEditor (ReaderAudioProcessor& owner)
    : AudioProcessorEditor (owner), reader (owner)
{
    setResizable (false, false);
    setSize (kWidth, kHeight);
    startTimer (kRepaintMs);
}

ReaderAudioProcessorEditor::~ReaderAudioProcessorEditor()
{
    // Stopping the timer here means no repaint can be scheduled while the editor is being
    // destroyed.
    stopTimer();
}

void ReaderAudioProcessorEditor::timerCallback()
{
    repaint();
}

void ReaderAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& channel = reader.getChannel();
    nemro::reader::ReaderStatusInput input;
    input.segment = channel.getSharedMemory().segment();
    input.slotIndex = channel.getSlotIndex();
    input.channelName = channel.getChannelName();
    input.meterLoudness = channel.getMeterLoudness();
    input.meterPeak = channel.getMeterPeak();
    // The clock is read only while a segment is mapped but no slot is held; otherwise nowMs keeps
    // its default.
    if (input.segment != nullptr && input.slotIndex < 0)
        input.nowMs = reader.getChannel().getOwnership().now();
    input.openFailure = channel.getSharedMemory().lastFailure();
    input.replacedUntrustedSegment = channel.getSharedMemory().hasReplacedUntrustedSegment();
    input.recoveredWriterLocks = channel.getRecoveredWriterLocks();
    const auto texts = nemro::reader::describeReaderStatus (input);

    g.fillAll (kBackground);
    // Layout worked through for the 360 x 200 editor: the 180 px high card leaves 152 px inside.
    // The title, status, four rows and gaps take 22+6+18+8+72+10 = 136 px, which leaves 16 px for
    // the guidance.
    const auto cardBounds = getLocalBounds().reduced (10);
    g.setColour (kCard);
    g.fillRoundedRectangle (cardBounds.toFloat(), 8.0f);

    auto area = cardBounds.reduced (16, 14);
    const auto title = area.removeFromTop (22);
    area.removeFromTop (6);
    const auto status = area.removeFromTop (18);
    area.removeFromTop (8);
    juce::Rectangle<int> rows[4];
    for (auto& row : rows)
        row = area.removeFromTop (18);
    area.removeFromTop (10);
    const auto guidance = area;

    const auto line = [&g] (const std::string& text, juce::Rectangle<int> box) {
        g.drawText (fromUtf8 (text), box, juce::Justification::centredLeft, false);
    };

    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.setColour (kWarning);
    line (texts.title, title);

    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.setColour (texts.connected ? kConnected : kWarning);
    line (texts.status, status);

    g.setFont (juce::Font (12.0f, juce::Font::plain));
    const std::string labels[4] = { "Channel", "Slot", "Level", "Peak" };
    // Labels and values are matched by index, so both arrays must keep the same order.
    const std::string* values[4] = { &texts.channel, &texts.slot, &texts.level, &texts.peak };
    for (int i = 0; i < 4; ++i)
    {
        auto row = rows[i];
        const auto label = row.removeFromLeft (110);
        g.setColour (kLabel);
        line (labels[i], label);
        // Only the Slot row turns the warning colour when the channel is not connected.
        g.setColour (i == 1 && ! texts.connected ? kWarning : kValue);
        line (*values[i], row);
    }

    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.setColour (kLabel);
    // At most two lines are fitted into the remaining guidance area.
    g.drawFittedText (fromUtf8 (texts.guidance), guidance, juce::Justification::topLeft, 2);
}
