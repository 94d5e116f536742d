#include "editor/EditorLayout.h"

#include <algorithm>

namespace nemro::editor
{

EditorLayout layoutEditor(int W, int H, float fontScale, int tab)
{
    EditorLayout l;
    const auto trunc = [](float x) { return static_cast<int>(x); };
    l.uiScale = std::max(0.65f, std::min(static_cast<float>(W) / 1020.0f, static_cast<float>(H) / 680.0f));
    const float s = std::max(fontScale, 1.0f);
    const float u = l.uiScale;
    l.headerHeight = std::max(trunc(64.0f * u), trunc(52.0f * s));
    l.tabBarHeight = std::max(trunc(40.0f * u), trunc(28.0f * s));
    const int hh = std::min(H, l.headerHeight);

    // Header: the logo column, the genre button, then from the right "?", settings, Spectrum.
    // The buttons at the right keep their full widths in a smaller window (the header has room
    // to spare there), so their captions never shrink.
    const float b = std::max(u, 1.0f);
    const int logoW = std::min(W, trunc(95.0f * u));
    int rest = W - logoW;
    const int genreW = std::min(rest, trunc(140.0f * u));
    l.genreButton = { logoW + 4, 4, std::max(genreW - 8, 0), std::max(hh - 8, 0) };
    rest -= genreW;
    const int helpW = std::min(rest, trunc(30.0f * b));
    rest -= helpW;
    l.helpButton = { W - helpW + 2, 2, std::max(helpW - 4, 0), std::max(hh - 4, 0) };
    const int settingsW = std::min(rest, trunc(60.0f * b));
    rest -= settingsW;
    l.settingsButton = { W - helpW - settingsW + 2, 2, std::max(settingsW - 4, 0), std::max(hh - 4, 0) };
    const int spectrumW = std::min(rest, trunc(92.0f * b));
    l.spectrumButton = { W - helpW - settingsW - spectrumW + 4, 4, std::max(spectrumW - 8, 0), std::max(hh - 8, 0) };

    // Tab bar.
    int below = H - hh;
    const int tabH = std::min(below, l.tabBarHeight);
    l.contentTop = hh + tabH;
    below -= tabH;
    l.third = W / 3;
    l.tabs[0] = { 0, hh, l.third, tabH };
    l.tabs[1] = { l.third, hh, l.third, tabH };
    l.tabs[2] = { 2 * l.third, hh, W - 2 * l.third, tabH };

    l.chipHeight = std::max(trunc(24.0f * s), trunc(36.0f * u));
    const int rowH = std::min(below, l.chipHeight);
    if (tab == StemsTab)
    {
        // The channel list over one row of reference chips on the left, the chat on the right.
        const int listH = below - rowH;
        const int refW = l.third / 3;
        for (int r = 0; r < 3; ++r)
            l.refChips[r] = { r * refW, l.contentTop + listH, refW, l.chipHeight };
        l.stripShown = true;
        l.stripViewport = { 0, l.contentTop, l.third, listH };
        l.chat = { l.third, l.contentTop, std::max(0, W - l.third), std::max(below, 120) };
    }
    else
    {
        // A row of reference chips over the chat.
        const int refW = std::min(l.third, 200);
        for (int r = 0; r < 3; ++r)
            l.refChips[r] = { r * refW, l.contentTop, refW, l.chipHeight };
        l.stripShown = false;
        l.chat = { 0, l.contentTop + rowH, std::max(0, W), std::max(below - rowH, 120) };
    }
    return l;
}

} // namespace nemro::editor
