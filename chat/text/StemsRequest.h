#pragma once

// The stems request of the editor's stem-file analysis: the report of the measured stem files
// (with the masking report), the references' report and the genre in one user message, with
// no history, in an envelope of kind "stems" whose slots are the answer-language directive
// and block (both left out for English).

#include "chat/text/LegacyBody.h"

#include <string>

namespace nemro::prompt
{
// Needs an own AI-service key; without one the chat says this and sends nothing.
extern const char* const kStemsKeyMissing;

// "Here are my stems to analyze:\n\n" + stems, then "\nReference tracks for comparison:\n" +
// references when there are any, then "\n\nGenre context: " + genre.
LegacyBody buildStemsRequest(const std::string& stems, const std::string& references, const std::string& genre,
                             const std::string& languageDirective, const std::string& languageBlock);
} // namespace nemro::prompt
