#pragma once

// The answer language as the chat's own messages choose their text: an exact comparison
// with the names the settings menu offers and their English names.

#include <string>

namespace nemro::chat
{

enum class AnswerLanguage
{
    English,
    German,
    Spanish,
    Dutch
};

/** "Deutsch" or "German", "Espanol" or "Spanish", "Nederlands" or "Dutch" (exact,
    case-sensitive); English for every other text. */
inline AnswerLanguage answerLanguage(const std::string& language)
{
    if (language == "Deutsch" || language == "German")
        return AnswerLanguage::German;
    if (language == "Espanol" || language == "Spanish")
        return AnswerLanguage::Spanish;
    if (language == "Nederlands" || language == "Dutch")
        return AnswerLanguage::Dutch;
    return AnswerLanguage::English;
}

} // namespace nemro::chat
