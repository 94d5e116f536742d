/*
 * Assembles the user message for a stem analysis from the stems report, the optional references
 * report and the genre. It wraps the message in a legacy body of kind stems, whose two slots carry
 * the language directive and block as given.
 */
#include "chat/text/StemsRequest.h"

namespace nemro::prompt
{
const char* const kStemsKeyMissing = "API key not found. Please save your OpenAI API key first.";

LegacyBody buildStemsRequest(const std::string& stems, const std::string& references, const std::string& genre,
                             const std::string& languageDirective, const std::string& languageBlock)
{
    std::string user = "Here are my stems to analyze:\n\n" + stems;
    // An empty references report leaves out the whole comparison heading.
    if (!references.empty())
        user += "\nReference tracks for comparison:\n" + references;
    user += "\n\nGenre context: " + genre;

    LegacyBody body;
    body.messages.push_back({ "user", user });
    body.kind = "stems";
    body.slots.push_back(BodySlot::field("lang_directive", languageDirective));
    body.slots.push_back(BodySlot::field("lang_block", languageBlock));
    return body;
}
} // namespace nemro::prompt
