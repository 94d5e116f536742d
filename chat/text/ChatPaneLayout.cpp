#include "chat/text/ChatPaneLayout.h"

#include <algorithm>

namespace nemro::chat
{
namespace
{
// A row of a field and a button at its right: the button `buttonWidth` wide (at most the
// inner width), 4 between them.
void fieldAndButton(int y, int height, int inner, int buttonWidth, PaneBox& field, PaneBox& button) noexcept
{
    const int bw = std::min(inner, buttonWidth);
    button = { inner + 6 - bw, y, bw, height };
    const int rem = inner - bw;
    field = { 6, y, rem - std::min(rem, 4), height };
}
} // namespace

ChatPaneLayout layoutChatPane(int width, int height, bool keyRow, bool ratingRow, int noticeHeight) noexcept
{
    ChatPaneLayout layout;
    const int W = std::max(width, 0);
    const int H = std::max(height, 0);

    // Header: TEXT and VISUAL at the left, Analyze at the right, the status dot 18 left of it.
    const int header = std::min(H, kHeaderRowHeight);
    const int inner = std::max(W - 12, 0);
    const int buttonH = std::max(header - 8, 0);
    const int aw = std::min(inner, 80);
    layout.analyze = { inner + 6 - aw, 4, aw, buttonH };
    const int rest = inner - aw;
    const int tw = std::min(rest, 58);
    layout.textMode = { 6, 4, tw, buttonH };
    const int r = std::min(rest, 126) - tw;
    const int gap = std::min(r, 4);
    layout.visualMode = { 6 + tw + gap, 4, std::min(r - gap, 64), buttonH };
    layout.statusDot = { layout.analyze.x - 18, layout.analyze.y + (layout.analyze.height - 10) / 2, 10, 10 };

    // Input row at the bottom: the input, then Send at the right.
    const int avail = H - header;
    const int inputH = std::min(avail, kInputRowHeight);
    int content = avail - inputH;
    fieldAndButton(header + content + 6, std::max(inputH - 12, 0), inner, 52, layout.input, layout.send);

    // The own-key row above it: the masked field, then its button at the right.
    if (keyRow)
    {
        const int rowH = std::min(std::max(content, 0), kKeyRowHeight);
        content -= rowH;
        fieldAndButton(header + content + 4, std::max(rowH - 8, 0), inner, 76, layout.keyField, layout.keySave);
    }

    // The rating row above those: the question, YES, NO.
    if (ratingRow)
    {
        const int rowH = std::min(std::max(content, 0), kRatingRowHeight);
        content -= rowH;
        const int controlH = std::max(rowH - 2, 0);
        const int y = header + content + 1;
        const int nw = std::min(inner, 44);
        layout.ratingNo = { inner + 6 - nw, y, nw, controlH };
        int rem = inner - nw;
        rem -= std::min(rem, 4);
        const int yw = std::min(rem, 44);
        rem -= yw;
        layout.ratingYes = { rem + 6, y, yw, controlH };
        layout.ratingLabel = { 6, y, rem - std::min(rem, 8), controlH };
    }

    // The settings notice across the pane under the header, over the content.
    int top = header;
    if (noticeHeight > 0)
    {
        const int rowH = std::min(std::max(content, 0), noticeHeight);
        content -= rowH;
        layout.notice = { 0, header, W, rowH };
        top += rowH;
    }

    layout.content = { 2, top, std::max(W - 4, 0), std::max(content, 0) };
    return layout;
}

} // namespace nemro::chat
