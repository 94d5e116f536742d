#pragma once

// The chat transcript: the messages of the current chat context drawn one under the other
// as bubbles, with a light markup (section headers, bracketed labels, key lines, bullets,
// rules, values coloured by their verdict). No child components: every message is laid
// out and painted by renderMessage, and measuring and drawing share that one layout, so a
// cached height is exactly what is drawn. The chat pane shows it inside a viewport and
// scrolls it itself. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

class ChatHistoryComponent : public juce::Component
{
public:
    struct ChatMsg
    {
        juce::String text;             // as stored: assistant text after stripEmDashes
        bool isUser = false;
        int cachedHeight = -1;         // from the last measuring pass; -1 = not measured
        int cachedWidth = -1;          // content width of that pass
        float cachedFontScale = -1.0f; // NemroCol::fontScale of that pass
        bool isSection = false;        // one section bubble of a longer answer (renderer only)
    };

    /** One run of a line: plain words, or a value token with its unit. */
    struct Segment
    {
        juce::String text;
        bool isValue = false;
    };

    ChatHistoryComponent();
    ~ChatHistoryComponent() override;

    /** Appends a message (assistant text cleaned by stripEmDashes), lays out and repaints.
        Does not scroll: the caller scrolls its viewport. */
    void addMessage(const juce::String& text, bool isUser);

    /** (stored text, isUser) per message, oldest first. */
    std::vector<std::pair<juce::String, bool>> getMessageList() const;

    /** Replaces every message, each built as addMessage builds it; lays out and repaints once. */
    void setMessageList(const std::vector<std::pair<juce::String, bool>>& list);

    /** Measures every stale message and sets this component's height (at least 60).
        Does nothing while the width is 0 or less. */
    void updateLayout();

    const std::vector<ChatMsg>& getMessages() const noexcept { return messages; }
    int getNumMessages() const noexcept { return static_cast<int>(messages.size()); }
    /** The top y of message `index` in this component (from the cached heights; the
        number of messages gives the end of the last one). */
    int getMessageTop(int index) const;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The house style for dashes in assistant text (" to " between figures, ", " between
        words, nothing at a line's ends); no two hyphens in a row survive. */
    static juce::String stripEmDashes(juce::String text);

    /** Lays out one message as its bubble (or its column of section bubbles) at (x, y)
        over `width`; draws it unless `measureOnly`. Returns the height it occupies, the
        12-pixel gap below included. */
    static int renderMessage(juce::Graphics& g, const ChatMsg& message, int x, int y, int width, bool measureOnly);

    /** Plain runs and value tokens of a line. */
    static std::vector<Segment> parse(const juce::String& line);
    static bool isValueToken(const juce::String& token);

    /** Lays the segments out word by word from `firstX`, wrapping at the column's right
        edge (`left` + `columnWidth`) to `wrapX`; draws them unless `measureOnly`, values
        in the colour of the line's verdict where it applies (made readable on an answer's
        card, NemroCol::bgCard). Returns the top y of the last line used. */
    static float renderLine(juce::Graphics& g, const std::vector<Segment>& segments, float firstX, float wrapX,
                            float y, float lineHeight, float fontHeight, int left, int columnWidth,
                            juce::Colour wordColour, juce::Colour valueColour, bool measureOnly);

    static int bracketSectionLen(const juce::String& line);
    static bool isTeachingLabel(const juce::String& line);
    static bool numberedSectionHeading(const juce::String& line);

    // Paint statistics, read and reset by the chat pane around an analysis.
    double paintMsMax = 0.0;
    double paintMsTotal = 0.0;
    int paintCount = 0;

private:
    struct Markup;   // a message's parsed markup

    /** Adds a message (assistant text cleaned) and its parsed markup. */
    void appendMessage(const juce::String& text, bool isUser);
    bool isStale(const ChatMsg& message, int width) const noexcept;
    void measure(std::size_t index, int width);

    std::vector<ChatMsg> messages;
    juce::Image measureImage;
    // Beside each message: its markup, parsed once (layout and paint only lay it out).
    std::vector<std::unique_ptr<Markup>> markups;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChatHistoryComponent)
};
