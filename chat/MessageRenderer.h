#pragma once

// The message renderer's one layout routine, for callers that keep a message's markup
// parsed (the transcript parses each message once, not on every layout and paint).

#include "chat/ChatHistoryComponent.h"
#include "chat/text/Markup.h"

/** Lays out (and draws, unless measureOnly) the bubbles of one message, one under the
    other from (x, y); returns their height with the gap below each. What
    ChatHistoryComponent::renderMessage does after parsing. */
int renderBubbles(juce::Graphics& g, const nemro::chat::Bubbles& bubbles, bool isUser, int x, int y, int width,
                  bool measureOnly);
