/*
 * Builds each channel chip's status line and stem-type menu, and maps a menu result back to a type
 * key, then uses them in the chip and in the strip that lays the chips out. The strip's resized
 * sets each chip's listLayout, and that flag picks between painting a Stems-list row and painting
 * a tile. Painting a row also records typeBadge, the area of the type label, and mouseUp tests it,
 * so a click opens the menu only over the label as it was last drawn. The menu runs
 * asynchronously, and its callback reads the chip's known types and its numbered extra keys
 * through a weak reference.
 */
#include "editor/ChannelChip.h"

#include "editor/NemroCol.h"
#include "tolerances/GenreTolerances.h"

namespace nemro::editor
{

ChipStatus chipStatusLine(bool live, bool quiet, bool analysed, bool present, float level, const juce::String& name)
{
    ChipStatus status;
    const juce::String levelText = juce::String(level, 1) + " LUFS";
    // The cases are tried in this order. A live level of -70 gives "no signal", -5 gives red "-5.0
    // LUFS", -15 gives green and -30 gives the mid text colour. Quiet is checked only when the
    // channel is not live.
    if (live && level <= -69.0f)
        status = { "no signal", NemroCol::accent.withAlpha(juce::uint8(0xf2)) };
    else if (live && level > -9.0f)
        status = { levelText, juce::Colour(0xffff5555) };
    else if (live && level > -23.0f)
        status = { levelText, NemroCol::green };
    else if (live)
        status = { levelText, NemroCol::textMid };
    else if (quiet)
        status = { "reader lost -- re-add or reopen project", NemroCol::accent.withAlpha(juce::uint8(0xd9)) };
    else if (analysed)
        status = { "analyzed", NemroCol::green.withAlpha(juce::uint8(0xd9)) };
    else if (present)
        status = { "loaded", NemroCol::textMid };
    else
        status = { "empty", NemroCol::textMid };
    // Gives, for example, "loaded  -  Kick". An empty name leaves the status text alone.
    if (name.isNotEmpty())
        status.text << "  -  " << name;
    return status;
}

InstrumentGroups groupsWithout(const InstrumentGroups& groups, const juce::StringArray& known)
{
    InstrumentGroups kept;
    // Example: the group ("Drums", {"kick", "snare"}) with "kick" known keeps ("Drums",
    // {"snare"}). With both keys known, the group is dropped.
    for (const auto& [title, members] : groups)
    {
        juce::StringArray left;
        for (const auto& key : members)
            if (!known.contains(key))   // exact, case-sensitive
                left.add(key);
        if (!left.isEmpty())
            kept.emplace_back(title, left);
    }
    return kept;
}

void fillStemTypeMenu(juce::PopupMenu& menu, const juce::String& autoType, const juce::String& typeOverride,
                      const juce::StringArray& knownTypes, const InstrumentGroups& extraGroups,
                      juce::StringArray& extraInMenuOrder)
{
    juce::String autoText = "Auto";
    if (autoType.isNotEmpty())
        autoText << " (" << GenreTolerances::displayStemType(autoType) << ")";
    // "Auto" is ticked exactly when there is no override.
    menu.addItem(1, autoText, true, typeOverride.isEmpty());
    menu.addSeparator();
    // Known type k gets id k + 2. With 5 known types the ids run from 2 to 6.
    for (int k = 0; k < knownTypes.size(); ++k)
        menu.addItem(k + 2, GenreTolerances::displayStemType(knownTypes[k]), true, knownTypes[k] == typeOverride);

    // The list is cleared even when no groups follow, so keys from an earlier menu can never match
    // a result from this one.
    extraInMenuOrder.clear();
    if (extraGroups.empty())
        return;
    menu.addSeparator();
    menu.addSectionHeader("More instruments");
    // Extra ids go on from the last known id and run across all groups. With 5 known types the
    // first extra key is 7, the next is 8, and so on.
    int id = knownTypes.size() + 2;
    for (const auto& [title, keys] : extraGroups)
    {
        juce::PopupMenu sub;
        bool holdsOverride = false;
        for (const auto& key : keys)
        {
            const bool ticked = key == typeOverride;
            // A submenu shows as ticked when any of its items holds the current override.
            holdsOverride = holdsOverride || ticked;
            sub.addItem(id++, GenreTolerances::displayStemType(key), true, ticked);
            // Added in numbering order, so extraInMenuOrder[j] is the key whose id is n + 2 + j.
            extraInMenuOrder.add(key);
        }
        menu.addSubMenu(title, sub, true, nullptr, holdsOverride);
    }
}

bool stemTypeForMenuResult(int result, const juce::StringArray& knownTypes, const juce::StringArray& extraInMenuOrder,
                           juce::String& key)
{
    const int n = knownTypes.size();
    if (result == 1)
    {
        key = {};
        return true;
    }
    if (result >= 2 && result <= n + 1)
    {
        key = knownTypes[result - 2];
        return true;
    }
    // Example with n = 5: result 9 gives j = 2, which is extraInMenuOrder[2]. A result of 0 or
    // less fails the test below and returns false.
    const int j = result - 2 - n;
    if (result > 0 && j >= 0 && j < extraInMenuOrder.size())
    {
        key = extraInMenuOrder[j];
        return true;
    }
    return false;
}
} // namespace nemro::editor

namespace
{
// Takes the alpha byte as an int, so hex literals such as 0x8c can be passed without a cast.
juce::Colour alpha(juce::Colour c, int a)
{
    return c.withAlpha(static_cast<juce::uint8>(a));
}
} // namespace

// --- ChannelChip -------------------------------------------------------------------------------

ChannelChip::ChannelChip(int chipIndex) : index(chipIndex)
{
}

ChannelChip::~ChannelChip() = default;

void ChannelChip::mouseUp(const juce::MouseEvent& e)
{
    // typeBadge is the one recorded by the last paint. paint clears it, and only a list row fills
    // it, so a tile click always goes to onClick.
    if (listLayout && !knownTypes.isEmpty() && typeBadge.contains(e.getPosition()))
        showStemTypeMenu();
    else if (onClick)
        onClick(index);
}

void ChannelChip::showStemTypeMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    nemro::editor::fillStemTypeMenu(menu, autoType, typeOverride, knownTypes, extraGroups, extraTypesInMenuOrder);

    // The menu opens by the chip itself when the chip is not in a viewport. Inside a viewport it
    // opens at a 1x1 point 32 px below the viewport's top-left corner, the same place whichever
    // row was clicked.
    juce::Rectangle<int> target = getScreenBounds();
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
    {
        const auto at = viewport->getScreenPosition();
        target = { at.x, at.y + 32, 1, 1 };
    }
    // The callback can run after the chip is gone, so it works through a weak reference and does
    // nothing once that reference is null.
    juce::WeakReference<ChannelChip> weak(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(target), [weak](int result) {
        auto* chip = weak.get();
        // Result 0 is a dismissed menu.
        if (chip == nullptr || result == 0 || !chip->onStemTypeChosen)
            return;
        juce::String key;
        if (nemro::editor::stemTypeForMenuResult(result, chip->knownTypes, chip->extraTypesInMenuOrder, key))
            chip->onStemTypeChosen(chip->index, key);
    });
}

bool ChannelChip::isInterestedInFileDrag(const juce::StringArray& files)
{
    return !files.isEmpty();
}

void ChannelChip::filesDropped(const juce::StringArray& files, int, int)
{
    if (files.isEmpty())
        return;
    // Only the first dropped file is used, and it is passed on only when it is an existing file,
    // so a dropped folder does nothing.
    const juce::File file(files[0]);
    if (file.existsAsFile() && onFileDropped)
        onFileDropped(index, file);
}

void ChannelChip::paint(juce::Graphics& g)
{
    // Cleared on every paint, so the label area never outlives a change to the tile layout.
    typeBadge = {};
    if (listLayout)
        paintListRow(g);
    else
        paintTile(g);
}

void ChannelChip::paintListRow(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The 32 chips cycle through 16 channel colours, so chips 0 and 16 share a colour.
    const juce::Colour c = NemroCol::channelColors[index % 16];

    // Every text and mark in its design colour where it can be read on the row (the strip's
    // ground, tinted when selected), else the palette's nearest that can.
    const juce::Colour selectedTint = alpha(NemroCol::accent, 0x17);
    const juce::Colour ground = selected ? NemroCol::bgChat.overlaidWith(selectedTint) : NemroCol::bgChat;
    const auto mark = [&ground](juce::Colour wanted) { return NemroCol::readableOn(wanted, ground); };
    if (selected)
    {
        g.setColour(selectedTint);
        g.fillRect(0, 0, w, h);
    }
    // When the row is not selected, the 2 px left bar is drawn in the ground colour and does not
    // show.
    g.setColour(selected ? mark(NemroCol::accent) : NemroCol::bgChat);
    g.fillRect(0, 0, 2, h);

    // The dot's top edge. With h = 48, cy = 20 and the 8 px dot spans 20 to 28. Each dot below,
    // whatever its size, starts at this point.
    const float cy = static_cast<float>(h) * 0.5f - 4.0f;
    if (live)
    {
        const juce::Colour glow = alpha(c, 0x38);
        g.setColour(glow);
        // The 12 px glow sits 2 px up and left of the 8 px dot, so both are centred at x = 17, y =
        // cy + 4.
        g.fillEllipse(11.0f, cy - 2.0f, 12.0f, 12.0f);
        // The live dot is made readable against the glow over the ground, not against the bare
        // ground.
        g.setColour(NemroCol::readableOn(c, ground.overlaidWith(glow)));
        g.fillEllipse(13.0f, cy, 8.0f, 8.0f);
    }
    else if (quiet)
    {
        g.setColour(mark(alpha(c, 0x8c)));
        g.drawEllipse(13.0f, cy, 8.0f, 8.0f, 1.4f);
    }
    else if (present || analysed)
    {
        g.setColour(mark(alpha(c, 0xb2)));
        g.fillEllipse(13.0f, cy, 7.0f, 7.0f);
    }
    else
    {
        g.setColour(mark(NemroCol::border.brighter(0.5f)));
        g.drawEllipse(13.0f, cy, 7.0f, 7.0f, 1.0f);
    }

    constexpr float labelHeight = 13.5f, statusHeight = 11.5f;
    const juce::Font font(labelHeight);
    g.setFont(font);
    g.setColour(NemroCol::readableText(NemroCol::textMid, ground, labelHeight));
    g.drawText(juce::String(index + 1), 28, 4, 16, 18, juce::Justification::centredLeft, false);

    juce::String label;
    juce::Colour labelColour;
    // Label priority: a user override, then the automatic type prefixed with "Auto:", then a
    // prompt to set one.
    if (typeOverride.isNotEmpty())
    {
        label = GenreTolerances::displayStemType(typeOverride);
        labelColour = NemroCol::textHi;
    }
    else if (autoType.isNotEmpty())
    {
        label = "Auto: " + GenreTolerances::displayStemType(autoType);
        labelColour = (present || live) ? NemroCol::textHi : NemroCol::textMid.darker(0.2f);
    }
    else
    {
        label = "Set instrument";
        labelColour = alpha(NemroCol::accent, 0xe6);
    }
    // Example: w = 200 gives labelW = 142. If the label text is 60 px wide, the caret spans x 109
    // to 114.
    const int labelW = w - 58;
    g.setColour(NemroCol::readableText(labelColour, ground, labelHeight));
    g.drawText(label, 44, 4, labelW, 18, juce::Justification::centredLeft, true);

    // The caret follows the drawn text but stops at labelW. std::max keeps a row narrower than 58
    // px from giving a negative width.
    const float tw = std::min(font.getStringWidthFloat(label), static_cast<float>(std::max(labelW, 0)));
    juce::Path caret;
    caret.addTriangle(tw + 49.0f, 11.5f, tw + 54.0f, 11.5f, tw + 51.5f, 14.5f);
    g.setColour(mark(NemroCol::textLow));
    g.fillPath(caret);
    // Starts at x = 42 and is tw + 14 wide, so it covers the text from 44 through the caret's
    // right end at tw + 54, with 2 px to spare on each side.
    typeBadge = { 42, 2, static_cast<int>(tw + 14.0f), 21 };

    const auto status = nemro::editor::chipStatusLine(live, quiet, analysed, present, level, name);
    g.setFont(juce::Font(statusHeight));
    g.setColour(NemroCol::readableText(status.colour, ground, statusHeight));
    g.drawText(status.text, 28, 22, w - 32, 14, juce::Justification::centredLeft, true);

    if (w > 0)
    {
        g.setColour(alpha(NemroCol::border, 0x73));
        g.fillRect(0, h - 1, w, 1);
    }
}

void ChannelChip::paintTile(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const juce::Colour c = NemroCol::channelColors[index % 16];
    // Inset by 1 px on each side so the 1–1.5 px outline stays inside the component. std::max
    // stops a tiny tile from getting a negative size.
    const juce::Rectangle<float> card(1.0f, 1.0f, static_cast<float>(std::max(w - 2, 0)),
                                      static_cast<float>(std::max(h - 2, 0)));

    // A live tile is tinted toward its channel colour, by 0.3 when selected and by 0.12 when not.
    if (live)
        g.setColour(NemroCol::bgCard.interpolatedWith(c, selected ? 0.3f : 0.12f));
    else
        g.setColour(selected ? NemroCol::bgPanel : NemroCol::bgCard);
    g.fillRoundedRectangle(card, 12.0f);

    if (selected)
    {
        g.setColour(alpha(c, 0xe6));
        g.drawRoundedRectangle(card, 12.0f, 1.5f);
        g.setColour(alpha(c, 0xd9));
        // The selection underline runs from x = 7 to w - 7, 1 px above the card's bottom edge.
        g.fillRect(7, h - 3, w - 14, 2);
    }
    else
    {
        g.setColour(live ? alpha(c, 0x66) : NemroCol::border);
        g.drawRoundedRectangle(card, 12.0f, 1.0f);
    }

    const float cy = static_cast<float>(h - 2) * 0.5f - 2.5f;
    if (live)
    {
        g.setColour(c);
        g.fillEllipse(13.0f, cy, 7.0f, 7.0f);
    }
    else if (analysed)
    {
        g.setColour(alpha(c, 0xbf));
        g.fillEllipse(13.0f, cy, 6.0f, 6.0f);
    }
    else if (present)
    {
        g.setColour(juce::Colours::white);
        g.fillEllipse(13.0f, cy, 6.0f, 6.0f);
    }
    else
    {
        g.setColour(NemroCol::border.brighter(0.6f));
        g.drawEllipse(13.0f, cy, 6.0f, 6.0f, 1.0f);
    }

    g.setFont(juce::Font(13.0f));
    if ((present || live) && (selected || live))
        g.setColour(juce::Colours::white);
    else if (present)
        g.setColour(NemroCol::textMid.brighter(0.2f));
    else
        g.setColour(NemroCol::textMid.darker(0.25f));
    // A live tile gives the top half to the name and the bottom half to the level. Any other tile
    // centres the name in its full height.
    g.drawText(name, 24, 0, w - 28, live ? h / 2 : h, juce::Justification::centredLeft, true);

    if (!live)
        return;
    g.setFont(juce::Font(13.5f));
    // The same thresholds as the list status line (-69, -9, -23), here with the short " L" suffix.
    if (level <= -69.0f)
    {
        g.setColour(alpha(NemroCol::accent, 0xcc));
        g.drawText("no signal", 24, h / 2, w - 28, h / 2, juce::Justification::centredLeft, true);
        return;
    }
    if (level > -9.0f)
        g.setColour(juce::Colour(0xffff5555));
    else if (level > -23.0f)
        g.setColour(NemroCol::green.brighter(0.1f));
    else
        g.setColour(NemroCol::textMid.brighter(0.2f));
    g.drawText(juce::String(level, 1) + " L", 24, h / 2, w - 28, h / 2, juce::Justification::centredLeft, true);
}

// --- the load row ------------------------------------------------------------------------------

ContextStripComponent::LoadStemRow::LoadStemRow()
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The title and description give the row an accessible name and hint, since it draws its text
    // itself.
    setTitle("Load a stem file");
    setDescription("Click to choose a stem file, or drop one here; it goes into the first free channel slot.");
}

void ContextStripComponent::LoadStemRow::paint(juce::Graphics& g)
{
    // A file dragged over the row and the mouse hovering over it light the row the same way.
    const bool hot = dragOver || isMouseOver();
    const auto card = getLocalBounds().toFloat().reduced(8.0f, 7.0f);
    juce::Path outline;   // its straight runs on whole pixels, so its one-pixel dashes show whole
    outline.addRoundedRectangle(card.reduced(0.5f), 6.0f);
    juce::Path dashed;
    const float dashes[] = { 4.0f, 3.0f };
    // Dashes of 4 px drawn and 3 px skipped, filled as a path.
    juce::PathStrokeType(1.0f).createDashedStroke(dashed, outline, dashes, 2);
    const juce::Colour hotTint = alpha(NemroCol::accent, 0x17);
    const juce::Colour ground = hot ? NemroCol::bgChat.overlaidWith(hotTint) : NemroCol::bgChat;
    if (hot)
    {
        g.setColour(hotTint);
        g.fillRoundedRectangle(card, 6.0f);
    }
    // The outline and the words readable on the list (or on the tint over it).
    g.setColour(NemroCol::readableOn(hot ? NemroCol::accent : NemroCol::border.brighter(0.5f), ground));
    g.fillPath(dashed);
    constexpr float textHeight = 12.5f;
    g.setColour(NemroCol::readableText(hot ? NemroCol::textHi : NemroCol::textMid, ground, textHeight));
    g.setFont(juce::Font(textHeight));
    g.drawText("+  Load a stem file (click or drop)", card.toNearestInt().withTrimmedLeft(12),
               juce::Justification::centredLeft, true);
}

void ContextStripComponent::LoadStemRow::mouseUp(const juce::MouseEvent& e)
{
    // Fires only when the button is released inside the row, so a press that is dragged off and
    // released does not click.
    if (getLocalBounds().contains(e.getPosition()) && onClick)
        onClick();
}

bool ContextStripComponent::LoadStemRow::isInterestedInFileDrag(const juce::StringArray& files)
{
    return !files.isEmpty();
}

void ContextStripComponent::LoadStemRow::fileDragEnter(const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void ContextStripComponent::LoadStemRow::fileDragExit(const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void ContextStripComponent::LoadStemRow::filesDropped(const juce::StringArray& files, int, int)
{
    // Cleared here because the drop itself ends the drag.
    dragOver = false;
    repaint();
    if (files.isEmpty())
        return;
    const juce::File file(files[0]);
    if (file.existsAsFile() && onFileDropped)
        onFileDropped(file);
}

// --- the strip -----------------------------------------------------------------------------------

ContextStripComponent::ContextStripComponent(Chips& c) : chips(c)
{
    // Null entries are skipped. The load row starts hidden, and resized decides whether to show
    // it.
    for (auto& chip : chips)
        if (chip != nullptr)
            addAndMakeVisible(*chip);
    addChildComponent(loadStemRow);
}

ContextStripComponent::~ContextStripComponent()
{
    // The chips belong to the editor's array, so they are detached here rather than left with this
    // strip as their parent.
    removeAllChildren();
}

int ContextStripComponent::visibleChips() const
{
    int n = 0;
    for (const auto& chip : chips)
        n += (chip != nullptr && chip->isVisible()) ? 1 : 0;
    return n;
}

int ContextStripComponent::listRows() const
{
    return visibleChips() + (freeSlot ? 1 : 0);
}

void ContextStripComponent::resized()
{
    if (listLayout)
    {
        int y = 32;
        for (auto& chip : chips)
        {
            if (chip == nullptr)
                continue;
            // Set even on hidden chips, so a chip that shows later already paints as a row.
            chip->listLayout = true;
            if (!chip->isVisible())
                continue;
            // Rows start under the 32 px header and are 48 px tall. They stop 1 px short of the
            // right edge, which paint keeps for the border line. Example: three visible chips sit
            // at y = 32, 80 and 128, and the load row at 176.
            chip->setBounds(0, y, getWidth() - 1, 48);
            y += 48;
        }
        // The load row is positioned even while hidden, so it appears in place as soon as freeSlot
        // is set and the strip is laid out again.
        loadStemRow.setVisible(freeSlot);
        loadStemRow.setBounds(0, y, getWidth() - 1, 48);
        return;
    }
    loadStemRow.setVisible(false);
    if (chipsParked)
    {
        // Parking moves every chip just below the strip with zero size, so none can be seen or
        // clicked.
        for (auto& chip : chips)
            if (chip != nullptr)
                chip->setBounds(0, getHeight() + 4, 0, 0);
        return;
    }
    // Tiles start at x = 555, past the "CHANNELS" label drawn from 460 to 550. Each tile is
    // followed by a 6 px gap.
    int x = 555;
    for (auto& chip : chips)
    {
        if (chip == nullptr || !chip->isVisible())
            continue;
        chip->listLayout = false;
        chip->setBounds(x, 2, chip->stripWidth, getHeight() - 4);
        x += chip->stripWidth + 6;
    }
}

void ContextStripComponent::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (listLayout)
    {
        g.fillAll(NemroCol::bgChat);
        g.setColour(NemroCol::bgCard);
        g.fillRect(0, 0, w, 32);
        if (w > 0)
        {
            g.setColour(NemroCol::border);
            g.fillRect(0, 31, w, 1);
        }
        g.setColour(NemroCol::readableText(NemroCol::textMid, NemroCol::bgCard, 10.0f));
        g.setFont(juce::Font(10.0f));
        g.drawText("STEMS", 12, 0, 60, 32, juce::Justification::centredLeft, false);
        const int n = visibleChips();
        if (n > 0)
        {
            // The count pill is 20 x 16 px, 6 px from the right edge, and appears only when at
            // least one chip is visible.
            const juce::Rectangle<float> pill(static_cast<float>(w - 26), 8.0f, 20.0f, 16.0f);
            g.setColour(NemroCol::accentLo);
            g.fillRoundedRectangle(pill, 8.0f);
            g.setColour(NemroCol::readableText(NemroCol::accentHi, NemroCol::accentLo, 9.0f));
            g.setFont(juce::Font(9.0f));
            g.drawText(juce::String(n), pill.toNearestIntEdges(), juce::Justification::centred, false);
        }
        if (h > 0)
        {
            g.setColour(NemroCol::border);
            g.fillRect(w - 1, 0, 1, h);
        }
        return;
    }
    g.setColour(NemroCol::bg);
    g.fillRect(0, 0, w, h);
    g.setColour(NemroCol::textMid.darker(0.25f));
    g.setFont(juce::Font(14.0f));
    g.drawText("REFS", 8, 0, 44, h, juce::Justification::centredLeft, false);
    if (!chipsParked)
    {
        if (h > 0)
        {
            g.setColour(NemroCol::border);
            g.fillRect(450, 0, 1, h);
        }
        g.setColour(NemroCol::textMid.darker(0.25f));
        g.drawText("CHANNELS", 460, 0, 90, h, juce::Justification::centredLeft, false);
    }
}
