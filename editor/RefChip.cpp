/*
 * Draws one reference slot's chip and forwards its clicks and file drops, tagged with the slot
 * index, to callbacks the editor sets. setState stores the loaded flag, name and detail and
 * repaints only when one of them changed. paint shows the slot label, then the file name or a
 * prompt, on a card that is brighter when loaded. A drop passes on only the first file, and only
 * when it exists as a file.
 */
#include "editor/RefChip.h"

#include "editor/NemroCol.h"

RefChip::RefChip(int refSlot) : slot(refSlot)
{
    // The accessible title counts from 1, as the painted label does.
    setTitle("Reference " + juce::String(refSlot + 1));
}

RefChip::~RefChip() = default;

void RefChip::setState(bool isLoaded, const juce::String& newName, const juce::String& newDetail)
{
    // Repeated calls with the same state skip the repaint entirely.
    if (isLoaded == loaded && newName == name && newDetail == detail)
        return;
    loaded = isLoaded;
    name = newName;
    detail = newDetail;
    repaint();
}

void RefChip::mouseUp(const juce::MouseEvent&)
{
    // Fires on every release over the chip; with no callback set the click does nothing.
    if (onClick)
        onClick(slot);
}

bool RefChip::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Any non-empty drag is accepted here; whether the file exists is checked only on drop.
    return !files.isEmpty();
}

void RefChip::filesDropped(const juce::StringArray& files, int, int)
{
    if (files.isEmpty())
        return;
    // Of several dropped files only the first is used.
    const juce::File file(files[0]);
    if (file.existsAsFile() && onFileDropped)
        onFileDropped(slot, file);
}

void RefChip::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // A loaded chip's card is brightened by 0.07, and the texts below are checked against this
    // ground.
    const juce::Colour ground = loaded ? NemroCol::bgCard.brighter(0.07f) : NemroCol::bgCard;
    g.setColour(ground);
    g.fillRect(0, 0, w, h);
    if (w > 0)
    {
        g.setColour(NemroCol::border.withAlpha(juce::uint8(0x99)));
        g.fillRect(0, 0, w, 1);
    }
    // The 2 px left stripe is the accent when loaded, else a lightened border, each adjusted to
    // stay visible on the ground.
    g.setColour(NemroCol::readableOn(loaded ? NemroCol::accent : NemroCol::border.brighter(0.3f), ground));
    g.fillRect(0, 0, 2, h);

    // The texts in the design's colours where they can be read on the chip, else the
    // palette's nearest that can.
    const auto readable = [&ground](juce::Colour wanted, float fontHeight) {
        return NemroCol::readableText(wanted, ground, fontHeight);
    };
    g.setFont(juce::Font(9.0f));
    g.setColour(readable(loaded ? NemroCol::accentHi : NemroCol::textLow.brighter(0.4f), 9.0f));
    g.drawText("REF " + juce::String(slot + 1), 7, 4, 36, 10, juce::Justification::centredLeft, false);

    // The second line ends a pixel above the chip's bottom, however low the chip.
    g.setFont(juce::Font(11.0f));
    // With h = 24, nameY = 10 and the 13 px line ends at 23; from h = 30 up it stays at 16.
    const int nameY = juce::jmin(16, h - 14);
    if (loaded)
    {
        g.setColour(readable(NemroCol::textHi, 11.0f));
        g.drawText(name, 7, nameY, w - 14, 13, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour(readable(NemroCol::textLow.brighter(0.3f), 11.0f));
        g.drawText("Drop or click", 7, nameY, w - 14, 13, juce::Justification::centredLeft, true);
    }

    if (h > 0)
    {
        g.setColour(NemroCol::border.withAlpha(juce::uint8(0x66)));
        // A one-pixel line down the right edge, skipped when the chip has no height.
        g.fillRect(w - 1, 0, 1, h);
    }
}
