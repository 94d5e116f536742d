#pragma once

// Where the chat pane puts its controls, as a function of its size: the header row (TEXT,
// VISUAL, status dot, Analyze), the settings notice under it while there is one, the content
// area (transcript or visual panel), and from the bottom up the input row, the own-key row
// while it is shown and the rating row while the last answer can be rated. Every size stays 0
// or more however small the pane is.

namespace nemro::chat
{

struct PaneBox
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator==(const PaneBox& other) const noexcept
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

struct ChatPaneLayout
{
    PaneBox analyze, textMode, visualMode, statusDot;
    PaneBox send, input;
    PaneBox keyField, keySave;                  // placed only with the key row
    PaneBox ratingNo, ratingYes, ratingLabel;   // placed only with the rating row
    PaneBox notice;                             // placed only with a notice height
    PaneBox content;                            // transcript viewport and visual panel
};

inline constexpr int kHeaderRowHeight = 34;
inline constexpr int kInputRowHeight = 44;
inline constexpr int kKeyRowHeight = 32;
inline constexpr int kRatingRowHeight = 26;

/** The pane of `width` x `height`; `keyRow` while the own-key field is shown, `ratingRow`
    while the last answer has a record id, `noticeHeight` the height the settings notice needs
    (0: none; it gets what the rows below leave, at most that). */
ChatPaneLayout layoutChatPane(int width, int height, bool keyRow, bool ratingRow, int noticeHeight = 0) noexcept;

} // namespace nemro::chat
