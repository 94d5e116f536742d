/*
 * Keeps the transcript's messages in one vector and their parsed bubble markup in a parallel
 * vector of the same length. appendMessage fills both, and setMessageList clears both together.
 * Each height is measured lazily by rendering in measure-only mode into a 1×1 offscreen image. It
 * is cached together with the content width and font scale of that pass, and measured again when
 * either of them changes. updateLayout sums the cached heights to size the component, and paint
 * uses the same cache, drawing only the messages that meet the clip.
 */
#include "chat/ChatHistoryComponent.h"

#include "chat/JuceText.h"
#include "chat/MessageRenderer.h"
#include "chat/NemroScopedMs.h"
#include "editor/NemroCol.h"

namespace
{
// Used as the left offset and the top padding, and taken off both sides to give the content width.
constexpr int kMargin = 10;
} // namespace

struct ChatHistoryComponent::Markup
{
    nemro::chat::Bubbles bubbles;
};

// The 1×1 image only supplies a Graphics for measure-only passes, so measuring never needs the
// screen.
ChatHistoryComponent::ChatHistoryComponent()
    : measureImage(juce::Image::ARGB, 1, 1, false, juce::NativeImageType())
{
}

ChatHistoryComponent::~ChatHistoryComponent() = default;

void ChatHistoryComponent::appendMessage(const juce::String& text, bool isUser)
{
    // User text is stored as typed. Assistant text is cleaned once, and that cleaned form is both
    // stored and parsed, so getMessageList returns exactly what is drawn.
    nemro::chat::Text stored = nemro::chat::toText(text);
    ChatMsg message;
    if (isUser)
        message.text = text;
    else
    {
        stored = nemro::chat::stripEmDashes(stored);
        message.text = nemro::chat::toJuce(stored);
    }
    message.isUser = isUser;
    auto markup = std::make_unique<Markup>();
    markup->bubbles = nemro::chat::messageBubbles(stored, isUser, false);
    // Both vectors grow together so that index i of messages always matches markups[i].
    messages.push_back(std::move(message));
    markups.push_back(std::move(markup));
}

void ChatHistoryComponent::addMessage(const juce::String& text, bool isUser)
{
    appendMessage(text, isUser);
    updateLayout();
    repaint();
}

std::vector<std::pair<juce::String, bool>> ChatHistoryComponent::getMessageList() const
{
    std::vector<std::pair<juce::String, bool>> list;
    list.reserve(messages.size());
    for (const ChatMsg& message : messages)
        list.emplace_back(message.text, message.isUser);
    return list;
}

// Messages are appended without a layout each, and the whole list is measured in one updateLayout
// at the end.
void ChatHistoryComponent::setMessageList(const std::vector<std::pair<juce::String, bool>>& list)
{
    messages.clear();
    markups.clear();
    messages.reserve(list.size());
    markups.reserve(list.size());
    for (const auto& [text, isUser] : list)
        appendMessage(text, isUser);
    updateLayout();
    repaint();
}

// A message is stale if it was never measured (-1), or if the content width or NemroCol::fontScale
// differs from its last pass.
bool ChatHistoryComponent::isStale(const ChatMsg& message, int width) const noexcept
{
    return message.cachedHeight < 0 || message.cachedWidth != width
           || message.cachedFontScale != NemroCol::fontScale;
}

void ChatHistoryComponent::measure(std::size_t index, int width)
{
    ChatMsg& message = messages[index];
    juce::Graphics g(measureImage);
    // The measuring pass renders at y 0 with measureOnly set, and the returned height (gap
    // included) is cached.
    message.cachedHeight = renderBubbles(g, markups[index]->bubbles, message.isUser, kMargin, 0, width, true);
    message.cachedWidth = width;
    message.cachedFontScale = NemroCol::fontScale;
}

void ChatHistoryComponent::updateLayout()
{
    // Skips until the component has a width, so no message is cached against a meaningless width.
    if (getWidth() <= 0)
        return;
    const int width = getWidth() - 2 * kMargin;
    int total = kMargin;
    for (std::size_t i = 0; i < messages.size(); ++i)
    {
        if (isStale(messages[i], width))
            measure(i, width);
        total += messages[i].cachedHeight;
    }
    // For example, heights 40 and 55 give a total of 10 + 40 + 55 = 105 and a height of 115, while
    // an empty transcript gives a total of 10 and a height of 60. The resized call that this
    // triggers finds nothing stale and sets the same height again.
    setBounds(getX(), getY(), getWidth(), total <= 50 ? 60 : total + 10);
}

int ChatHistoryComponent::getMessageTop(int index) const
{
    int y = kMargin;
    // The index is clamped to 0..number of messages, and unmeasured heights (-1) count as 0. Index
    // 2 with the heights 40 and 55 gives 105.
    const int end = juce::jlimit(0, getNumMessages(), index);
    for (int i = 0; i < end; ++i)
        y += juce::jmax(0, messages[static_cast<size_t>(i)].cachedHeight);
    return y;
}

void ChatHistoryComponent::paint(juce::Graphics& g)
{
    // Records how long this paint takes into the max, total and count fields.
    const NemroScopedMs probe(&paintMsMax, &paintMsTotal, &paintCount);
    g.fillAll(NemroCol::bgChat);

    const juce::Rectangle<int> clip = g.getClipBounds();
    // The same content width as updateLayout, so the cached heights are reused rather than
    // measured again.
    const int width = getWidth() - 2 * kMargin;
    int y = kMargin;
    for (std::size_t i = 0; i < messages.size(); ++i)
    {
        if (isStale(messages[i], width))
            measure(i, width);
        const int h = messages[i].cachedHeight;
        // y advances past every message, drawn or not, so positions match the measured layout.
        if (y + h >= clip.getY() && y < clip.getBottom())
            renderBubbles(g, markups[i]->bubbles, messages[i].isUser, kMargin, y, width, false);
        y += h;
    }
}

void ChatHistoryComponent::resized()
{
    updateLayout();
}

juce::String ChatHistoryComponent::stripEmDashes(juce::String text)
{
    // Each of these static helpers converts to nemro::chat::Text, calls the shared function of the
    // same name and converts any text result back.
    return nemro::chat::toJuce(nemro::chat::stripEmDashes(nemro::chat::toText(text)));
}

std::vector<ChatHistoryComponent::Segment> ChatHistoryComponent::parse(const juce::String& line)
{
    std::vector<Segment> segments;
    for (const nemro::chat::Segment& segment : nemro::chat::parse(nemro::chat::toText(line)))
        segments.push_back({ nemro::chat::toJuce(segment.text), segment.isValue });
    return segments;
}

bool ChatHistoryComponent::isValueToken(const juce::String& token)
{
    return nemro::chat::isValueToken(nemro::chat::toText(token));
}

int ChatHistoryComponent::bracketSectionLen(const juce::String& line)
{
    return nemro::chat::bracketSectionLen(nemro::chat::toText(line));
}

bool ChatHistoryComponent::isTeachingLabel(const juce::String& line)
{
    return nemro::chat::isTeachingLabel(nemro::chat::toText(line));
}

bool ChatHistoryComponent::numberedSectionHeading(const juce::String& line)
{
    return nemro::chat::numberedSectionHeading(nemro::chat::toText(line));
}
