#pragma once

// The chat panel's own messages: the confirmations of a proficiency or language change,
// the question after a reference track was loaded, and the messages and checks of the field
// where the user enters an own AI-service key. UTF-8.

#include <string>
#include <string_view>

namespace nemro::chat
{

/** "Proficiency set to " + level + ". I will adapt my language accordingly." */
std::string proficiencyMessage(std::string_view level);

/** The confirmation of an answer language, chosen by exact comparison: "Deutsch" or
    "German", "Espanol" or "Spanish", "Nederlands" or "Dutch" get their own language; any
    other value the English one. */
std::string languageConfirmation(std::string_view language);

/** The message after reference slot `slot` (0-based; any number is written as slot + 1)
    was loaded, and the input hint that asks for the note. */
std::string referenceLoadedMessage(int slot, std::string_view name);
std::string referenceNoteHint(int slot);

// --- the own AI-service key ---------------------------------------------------------------

/** The key field's hint while it is empty. */
inline constexpr const char* kApiKeyFieldHint = "Your own AI-service key, needed for advice: paste it, then Return";
/** The model the settings offer first and the requests name while the user has chosen none. */
inline constexpr const char* kDefaultAiModel = "gpt-5-mini";
/** The key field's button. */
inline constexpr const char* kApiKeySaveText = "SAVE KEY";

/** Posted once the credential store holds a newly entered key. */
inline constexpr const char* kApiKeyStoredMessage =
    "Your AI-service key is saved in the system keyring. It is never shown again and never written to a file.";
/** Posted once when no credential store could take a newly entered key. */
inline constexpr const char* kApiKeyThisRunOnlyMessage =
    "No system keyring could be reached, so your AI-service key is kept for this run only. Enter it again after "
    "the next start.";

/** Why a pasted key cannot be one (empty when it can): a key is one word of printable
    characters. The text never repeats the key. */
std::string apiKeyProblem(std::string_view trimmedKey);

} // namespace nemro::chat
