#pragma once

// The channel chips of the main window and the strip that holds them. Chip i stands for
// the Reader in shared-memory slot i and for stem slot i: it shows whether the channel is
// live, quiet, loaded from a file or analysed, its name, loudness and stem type; a click
// selects it for the chat, a click on its type label opens the stem-type menu, a file
// dropped on it loads into stem slot i. The editor owns the 32 chips and writes their
// state fields on its 250 ms refresh; the strip stacks them as the rows of the Stems list
// and, below them, keeps a row that loads a stem file into the first free slot (the chips
// of empty slots are hidden). Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace nemro::editor
{
/** The status line of a chip in the Stems list: its text (the channel name appended after
    "  -  " when there is one) and colour, by the first case that holds: live (by level),
    quiet, analysed, present, empty. Reads the palette when called. */
struct ChipStatus
{
    juce::String text;
    juce::Colour colour;
};
ChipStatus chipStatusLine(bool live, bool quiet, bool analysed, bool present, float level, const juce::String& name);

using InstrumentGroups = std::vector<std::pair<juce::String, juce::StringArray>>;

/** The groups of further instruments with every key of `known` removed (exact comparison),
    groups left empty dropped; order kept. */
InstrumentGroups groupsWithout(const InstrumentGroups& groups, const juce::StringArray& known);

/** The stem-type menu: "Auto" (1, with the automatic type in brackets when there is one),
    the known types (2..n + 1) and, under "More instruments", a submenu per group numbered on
    across all groups. `extraInMenuOrder` is refilled with the group keys as numbered. */
void fillStemTypeMenu(juce::PopupMenu& menu, const juce::String& autoType, const juce::String& typeOverride,
                      const juce::StringArray& knownTypes, const InstrumentGroups& extraGroups,
                      juce::StringArray& extraInMenuOrder);

/** What a menu result chooses: true with the key (empty for "Auto") for an item of the
    menu, false for 0 or an id beyond it. */
bool stemTypeForMenuResult(int result, const juce::StringArray& knownTypes, const juce::StringArray& extraInMenuOrder,
                           juce::String& key);
} // namespace nemro::editor

class ChannelChip : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    explicit ChannelChip(int index);
    ~ChannelChip() override;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    /** Opens the stem-type menu (what a release on the type label does). */
    void showStemTypeMenu();

    std::function<void(int index)> onClick;
    std::function<void(int index, juce::File)> onFileDropped;
    const int index;
    juce::String name { "Stem" };
    bool present = false;
    bool analysed = false;
    bool selected = false;
    bool live = false;
    bool quiet = false;
    float level = -70.0f;
    int stripWidth = 90;
    juce::String typeOverride;
    juce::String autoType;
    std::function<void(int index, juce::String typeKey)> onStemTypeChosen;
    juce::StringArray knownTypes;
    nemro::editor::InstrumentGroups extraGroups;
    juce::StringArray extraTypesInMenuOrder;
    juce::Rectangle<int> typeBadge;
    bool listLayout = false;

private:
    void paintListRow(juce::Graphics& g);
    void paintTile(juce::Graphics& g);

    JUCE_DECLARE_WEAK_REFERENCEABLE(ChannelChip)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelChip)
};

class ContextStripComponent : public juce::Component
{
public:
    using Chips = std::array<std::unique_ptr<ChannelChip>, 32>;

    /** The row under the list that loads a stem file into the first free slot: a click opens
        the stem dialog, a dropped file loads at once. */
    class LoadStemRow : public juce::Component, public juce::FileDragAndDropTarget
    {
    public:
        LoadStemRow();
        void paint(juce::Graphics& g) override;
        void mouseUp(const juce::MouseEvent& e) override;
        void mouseEnter(const juce::MouseEvent&) override { repaint(); }
        void mouseExit(const juce::MouseEvent&) override { repaint(); }
        bool isInterestedInFileDrag(const juce::StringArray& files) override;
        void filesDropped(const juce::StringArray& files, int x, int y) override;
        void fileDragEnter(const juce::StringArray&, int, int) override;
        void fileDragExit(const juce::StringArray&) override;

        std::function<void()> onClick;
        std::function<void(juce::File)> onFileDropped;
        bool dragOver = false;
    };

    explicit ContextStripComponent(Chips& chips);
    ~ContextStripComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Visible chips. */
    int visibleChips() const;
    /** Rows of the list: the visible chips, and the load row while it is shown. */
    int listRows() const;

    bool listLayout = false;
    bool chipsParked = false;
    /** The load row is offered (the editor clears it while every slot is taken). */
    bool freeSlot = true;
    LoadStemRow loadStemRow;

private:
    Chips& chips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ContextStripComponent)
};
