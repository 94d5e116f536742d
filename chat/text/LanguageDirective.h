#pragma once

// The two texts that tell the AI model in which language to answer: the
// language directive (a fixed instruction block with the translation tables of
// section headers, sub-block labels, severity and verdict words) and the short
// output-language paragraph. Both are empty for English ("English" or an empty
// text), so an English request carries no language instruction. The answer
// language is compared exactly: "Deutsch"/"German", "Espanol"/"Spanish",
// "Nederlands"/"Dutch"; any other value gets the generic directive with no
// tables. Plain 7-bit ASCII.

#include <string>

namespace nemro::prompt
{
std::string buildLanguageDirective(const std::string& answerLanguage);
std::string languageOutputBlock(const std::string& answerLanguage);
} // namespace nemro::prompt
