// The 250 ms refresh: the 32 channel chips follow the Reader slots and the stem slots, the
// user's stem types follow the channel names, chips appear and disappear with their
// channels (the list is laid out again then), the reference chips follow their slots, and
// the processor's tick statistics record how long each tick took.

#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"
#include "tolerances/GenreTolerances.h"

#include <cmath>

bool NemroPluginEditor::copySlots()
{
    // Loader and measuring threads write the slots under this lock; a tick never waits for
    // one of them (a copy of a long file's audio can hold it for a while): it keeps what the
    // last tick copied.
    const juce::ScopedTryLock sl(processor.refStemLock);
    if (!sl.isLocked())
        return false;
    for (std::size_t i = 0; i < stemCopies.size(); ++i)
    {
        const auto& s = processor.stems[i];
        stemCopies[i] = { s.name, s.loaded, s.analyzed };
    }
    for (std::size_t r = 0; r < referenceCopies.size(); ++r)
    {
        const auto& ref = processor.references[r];
        referenceCopies[r] = { ref.loaded, ref.analyzed, ref.path, ref.note };
    }
    return true;
}

void NemroPluginEditor::timerCallback()
{
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    if (processor.uiLastTickMs != 0)
        processor.uiTickGapSumMs += static_cast<double>(static_cast<juce::uint32>(now - processor.uiLastTickMs));
    processor.uiLastTickMs = now != 0 ? now : 1;
    const juce::int64 start = juce::Time::getHighResolutionTicks();

    copySlots();
    chat.followPreferencesRefusal();
    auto& tolerances = GenreTolerances::get();
    bool layoutChanged = false;
    bool anyFree = false;
    for (int i = 0; i < 32; ++i)
    {
        ChannelChip& chip = *channelChips[static_cast<std::size_t>(i)];
        const StemCopy& stem = stemCopies[static_cast<std::size_t>(i)];
        const int state = processor.getReaderSlotState(i);
        const bool present = state == 1 || state == 2 || stem.loaded;
        anyFree = anyFree || !present;

        juce::String name;
        float level = -70.0f;
        if (state == 1 || state == 2)
        {
            name = processor.readerChannelName(i);
            if (state == 2 && name.isEmpty())
                name = "Ch " + juce::String(i + 1);
            if (state == 1)
                level = processor.getReaderSnapshot(i).displayLufs;
        }
        else
        {
            name = stem.name;
        }

        const juce::String& typeOverride = processor.stemTypeOverride[i];
        const juce::String autoType = tolerances.resolveStemType(name);
        if (name.isNotEmpty())
            tolerances.setStemTypeOverrideForName(name, typeOverride);
        if (chip.knownTypes.isEmpty())
            fillStemTypeMenus(chip);

        const bool changed = chip.present != present || chip.analysed != stem.analysed
                             || chip.name != name || chip.live != (state == 1)
                             || chip.quiet != (state == 2) || chip.typeOverride != typeOverride
                             || chip.autoType != autoType || std::abs(chip.level - level) > 0.1f;
        chip.present = present;
        chip.analysed = stem.analysed;
        chip.name = name;
        chip.live = state == 1;
        chip.quiet = state == 2;
        chip.typeOverride = typeOverride;
        chip.autoType = autoType;
        chip.level = level;
        if (changed)
            chip.repaint();
        if (chip.isVisible() != present)
        {
            chip.setVisible(present);
            layoutChanged = true;
        }
    }
    if (contextStrip.freeSlot != anyFree)
    {
        contextStrip.freeSlot = anyFree;
        layoutChanged = true;
    }

    if (layoutChanged)
    {
        contextStrip.resized();
        if (currentTab == 0 && stripViewport.isVisible())
        {
            contextStrip.setBounds(contextStrip.getX(), contextStrip.getY(), stripViewport.getWidth(),
                                   nemro::editor::stripHeight(contextStrip.listRows(), stripViewport.getHeight()));
        }
        repaint();
    }

    for (std::size_t r = 0; r < refChips.size(); ++r)
    {
        const ReferenceCopy& ref = referenceCopies[r];
        juce::String name;
        if (ref.loaded)
            name = juce::File::isAbsolutePath(ref.path) ? juce::File(ref.path).getFileNameWithoutExtension() : ref.path;
        refChips[r]->setState(ref.loaded, name, ref.note);
    }

    chat.buildAndSetLivePanel();

    const double ms = juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - start) * 1000.0;
    processor.uiTickMaxMs = std::max(processor.uiTickMaxMs, ms);
    processor.uiTickSumMs += ms;
    processor.uiTickCount += 1;
}
