/*
 * Builds the chat panel's fixed replies from a few inputs. Each function either joins its
 * arguments into a constant sentence or picks one of four constant paragraphs, and apiKeyProblem
 * scans the pasted key byte by byte. The functions share no state and can be called in any order.
 */
#include "chat/text/ChatPanelTexts.h"

namespace nemro::chat
{

std::string proficiencyMessage(std::string_view level)
{
    // The level goes in unchanged, so whatever text the caller passes appears verbatim between "to
    // " and the period.
    return "Proficiency set to " + std::string(level) + ". I will adapt my language accordingly.";
}

std::string languageConfirmation(std::string_view language)
{
    // Each language matches both its own name and its English name; the comparison is exact and
    // case-sensitive, so "german" falls through to the English confirmation.
    if (language == "Deutsch" || language == "German")
        return "Sprache auf Deutsch gesetzt. Ich werde alle Antworten auf Deutsch geben (technische Begriffe und "
               "Messwerte bleiben auf Englisch).\n\nHinweis: KI-Modelle sind auf Englisch am stärksten. Antworten "
               "auf Deutsch können gelegentlich etwas ungenauer ausfallen. Nutzung nach eigenem Ermessen; du kannst "
               "jederzeit zurückwechseln.";
    if (language == "Espanol" || language == "Spanish")
        return "Idioma configurado a Español. Responderé en español (los términos técnicos y las mediciones "
               "permanecen en inglés).\n\nNota: los modelos de IA rinden mejor en inglés. Las respuestas en español "
               "pueden ser algo menos precisas. Úsalo a tu criterio; puedes volver a cambiar cuando quieras.";
    if (language == "Nederlands" || language == "Dutch")
        return "Taal ingesteld op Nederlands. Ik zal alle antwoorden in het Nederlands geven (technische termen en "
               "metingen blijven Engels).\n\nLet op: AI-modellen presteren het best in het Engels. Antwoorden in het "
               "Nederlands kunnen soms iets minder nauwkeurig zijn. Gebruik naar eigen inzicht; je kunt altijd "
               "terugwisselen.";
    return "Language set to English. All responses will be in English.";
}

std::string referenceLoadedMessage(int slot, std::string_view name)
{
    // The slot is widened to long long before adding 1, so even the largest int cannot overflow;
    // slot 0 is written "Reference 1".
    return "Reference " + std::to_string(static_cast<long long>(slot) + 1) + " loaded - " + std::string(name)
           + ".\n\nWhat do you like about this track? A quick note helps me give targeted advice.\n(e.g. 'the wide "
             "stereo image', 'punchy kick', 'warm low end')\n\nType a note and press Send, or click Analyze to skip.";
}

std::string referenceNoteHint(int slot)
{
    // Same widening as in referenceLoadedMessage: slot 2 gives "Ref 3".
    return "What do you like about Ref " + std::to_string(static_cast<long long>(slot) + 1) + "?";
}

std::string apiKeyProblem(std::string_view key)
{
    // Tested before the loop so an empty field gets its own message.
    if (key.empty())
        return "The key field is empty.";
    for (const char c : key)
    {
        // Cast to unsigned so the bytes of multi-byte UTF-8 compare as 128 or more rather than as
        // negative chars.
        const auto byte = static_cast<unsigned char>(c);
        // Space, control bytes and DEL. The first offending byte decides the message, so a space
        // before a non-ASCII byte yields the whitespace text.
        if (byte <= 32 || byte == 127)
            return "That is not a key: a key is one word, without spaces or line breaks. Paste the key alone.";
        if (byte >= 128)
            return "That is not a key: a key has only plain letters, digits and signs. Paste the key alone.";
    }
    // Reached only when every byte lies in 33..126.
    return {};
}

} // namespace nemro::chat
