#pragma once

// Two short digests of the conversation that travel with the legacy requests,
// so that the AI model neither repeats advice nor raises again what another
// tab settled: the cross-tab summary (per channel, what the stems answers
// said, and what the last Full Mix answer said) and the advice bullets (the
// assistant's advice in the current context since its last Analyze). Pure
// functions of the chat panel's transcript and caches; empty when there is
// nothing to report. Lengths count Unicode code points of the UTF-8 texts.

#include <string>
#include <vector>

namespace nemro::prompt
{
struct TranscriptMessage
{
    std::string text;
    bool isUser = false;
};

// One slice of a multi-channel answer, in the chat panel's cache order: the
// channel's name (may be empty), the slice, and the Reader slot 0..31 it was
// filed under (-1 when none could be assigned).
struct ChannelSectionText
{
    std::string channelName;
    std::string text;
    int index = -1;
};

// The items of an answer ("[...]" lines, "- " / "-- " bullets, a lead sentence
// before any item) joined by " | ", at most `maxItems` counted items.
std::string answerDigest(const std::string& text, int maxItems);

std::string buildCrossTabSummary(const std::vector<ChannelSectionText>& channelSections,
                                 const std::string& lastFullMixAnswer);

// `analysisStart`: the transcript index of the context's last Analyze request, -1 for none.
std::string buildAdviceBullets(const std::vector<TranscriptMessage>& transcript, int analysisStart);

// Helpers on UTF-8 text, counted in code points.
std::size_t codePointCount(const std::string& text);
// The first `count` code points and "..." when the text has more than `limit`; else the text.
std::string cutText(const std::string& text, std::size_t limit, std::size_t count);
// Surrounding spaces, tabs, line feeds, vertical tabs, form feeds and carriage returns removed.
std::string trimmed(const std::string& text);
} // namespace nemro::prompt
