/*
 * Builds the language instructions added to a prompt for non-English answers. recognise maps the
 * requested language text to a Language value. buildLanguageDirective turns that value into a
 * column index (0 German, 1 Spanish, 2 Dutch) and assembles the fixed rule paragraphs and the Row
 * tables through appendTable. languageOutputBlock writes one short paragraph that names the
 * language. Every table row and every per-language array must keep that same German, Spanish,
 * Dutch order.
 */
#include "chat/text/LanguageDirective.h"

#include "chat/text/PromptFormat.h"

namespace nemro::prompt
{
namespace
{
// Other covers any text that is not matched exactly. It still gets the rule paragraphs but has no
// translation column.
enum class Language
{
    English,
    German,
    Spanish,
    Dutch,
    Other
};

// Matching is exact and case-sensitive, so "german" or an accented "Español" becomes Other, while
// an empty text counts as English.
Language recognise(const std::string& value)
{
    if (value.empty() || value == "English")
        return Language::English;
    if (value == "Deutsch" || value == "German")
        return Language::German;
    if (value == "Espanol" || value == "Spanish")
        return Language::Spanish;
    if (value == "Nederlands" || value == "Dutch")
        return Language::Dutch;
    return Language::Other;
}

// One row of a translation table: the English term, then German, Spanish, Dutch.
struct Row
{
    const char* english;
    // Indices 0, 1 and 2 hold German, Spanish and Dutch, which is the column value
    // buildLanguageDirective computes.
    const char* translation[3];
};

// Listed with width 22, which is above the longest English term here ("GLUE / BUS COHERENCE", 20
// characters).
const Row kSectionHeaders[] = {
    { "SOUND DESIGN", { "KLANGDESIGN", "DISENO DE SONIDO", "KLANKONTWERP" } },
    { "FREQUENCY MASKING", { "FREQUENZUEBERLAGERUNG", "ENMASCARAMIENTO DE FRECUENCIA", "FREQUENTIEMASKERING" } },
    { "LEVEL HIERARCHY", { "PEGEL-HIERARCHIE", "JERARQUIA DE NIVEL", "NIVEAUHIERARCHIE" } },
    { "STEREO IMAGE", { "STEREOBILD", "IMAGEN ESTEREO", "STEREOBEELD" } },
    { "GLUE / BUS COHERENCE", { "KOHAERENZ / BUS-LEIM", "COHESION / BUS", "COHESIE / BUS-LIJM" } },
    { "HOLISTIC VERDICT", { "GESAMTBEWERTUNG", "VEREDICTO GLOBAL", "ALGEHEEL OORDEEL" } },
    { "TONAL BALANCE", { "KLANGBALANCE", "BALANCE TONAL", "TONALE BALANS" } },
    { "STEREO FIELD", { "STEREOFELD", "CAMPO ESTEREO", "STEREOVELD" } },
    { "DYNAMICS", { "DYNAMIK", "DINAMICA", "DYNAMIEK" } },
    { "HARMONIC CHARACTER", { "HARMONISCHER CHARAKTER", "CARACTER ARMONICO", "HARMONISCH KARAKTER" } },
    { "SPACE", { "RAUM", "ESPACIO", "RUIMTE" } },
    { "FINAL LOUDNESS", { "FINALE LAUTHEIT", "SONORIDAD FINAL", "FINALE LUIDHEID" } },
    { "MASTER STATUS", { "MASTER-STATUS", "ESTADO DEL MASTER", "MASTERSTATUS" } },
    { "IMPACT", { "EINDRUCK", "IMPACTO", "IMPACT" } },
};

// Listed with width 17; the longest English term is "HOW TO SET IT UP" at 16 characters.
const Row kSubBlockLabels[] = {
    { "HOW TO HEAR IT", { "SO HOERST DU ES", "COMO ESCUCHARLO", "HOE TE HOREN" } },
    { "WHAT TO DO", { "WAS ZU TUN IST", "QUE HACER", "WAT TE DOEN" } },
    { "HOW TO SET IT UP", { "EINSTELLUNG", "COMO CONFIGURARLO", "HOE IN TE STELLEN" } },
    { "DETECTED", { "ERKANNT", "DETECTADO", "GEDETECTEERD" } },
    { "HEARD", { "HOERBAR", "AUDIBLE", "HOORBAAR" } },
    { "EFFECT", { "AUSWIRKUNG", "EFECTO", "EFFECT" } },
    { "FIX", { "LOESUNG", "SOLUCION", "OPLOSSING" } },
    { "VERIFY", { "PRUEFEN", "VERIFICAR", "CONTROLEREN" } },
    { "SEVERITY", { "SCHWEREGRAD", "SEVERIDAD", "ERNST" } },
    { "OVERALL", { "INSGESAMT", "EN GENERAL", "IN HET GEHEEL" } },
    { "HIERARCHY", { "HIERARCHIE", "JERARQUIA", "HIERARCHIE" } },
    { "MASKING", { "MASKIERUNG", "ENMASCARAMIENTO", "MASKERING" } },
    { "STEREO", { "STEREO", "ESTEREO", "STEREO" } },
    { "GLUE", { "BUS-LEIM", "COHESION", "BUS-LIJM" } },
    { "RE-CHECK", { "ERNEUTE PRUEFUNG", "REVISION", "HERCONTROLE" } },
    { "STATUS", { "STATUS", "ESTADO", "STATUS" } },
};

// Listed with width 18; the longest English terms are "No changes needed" and "NOT YET COMPLIANT",
// both 17 characters.
const Row kVerdictKeywords[] = {
    { "Clean", { "Sauber", "Limpio", "Schoon" } },
    { "No move", { "Keine Aenderung", "Sin cambios", "Geen aanpassing" } },
    { "No changes needed", { "Keine Aenderungen noetig", "No se requieren cambios", "Geen wijzigingen nodig" } },
    { "Ready to deliver", { "Lieferbereit", "Listo para entregar", "Klaar voor levering" } },
    { "NOT YET COMPLIANT", { "NOCH NICHT KONFORM", "AUN NO CUMPLE", "NOG NIET CONFORM" } },
};

// Indexed by column. Each entry is the only line that names the target language and its formal
// form of address.
const char* const kRespondIn[3] = {
    "Respond in GERMAN (Deutsch).  Every sentence of prose, every explanation, every diagnosis is in German.  "
    "Address the engineer using the formal 'Sie' form.\n\n",
    "Respond in SPANISH (Espanol).  Every sentence of prose, every explanation, every diagnosis is in Spanish.  "
    "Address the engineer using the formal 'usted' form.\n\n",
    "Respond in DUTCH (Nederlands).  Every sentence of prose, every explanation, every diagnosis is in Dutch.  "
    "Address the engineer using the formal 'u' form.\n\n",
};

// Holds one preformatted line per language instead of a Row table. Each line already ends with the
// blank line that appendTable would otherwise add.
const char* const kSeverity[3] = {
    "  CRITICAL -> KRITISCH | HIGH -> HOCH | MEDIUM -> MITTEL | LOW -> NIEDRIG\n\n",
    "  CRITICAL -> CRITICO | HIGH -> ALTO | MEDIUM -> MEDIO | LOW -> BAJO\n\n",
    "  CRITICAL -> KRITIEK | HIGH -> HOOG | MEDIUM -> GEMIDDELD | LOW -> LAAG\n\n",
};

// Two spaces, the English term padded to `width`, "-> ", the translation; the
// table ends with an empty line.
template <std::size_t N>
void appendTable(std::string& out, const Row (&rows)[N], std::size_t width, int column)
{
    // `column` indexes translation directly, so it must be 0 to 2. The guards in
    // buildLanguageDirective keep -1 out of this function.
    for (const auto& row : rows)
        out += "  " + paddedRight(row.english, width) + "-> " + row.translation[column] + "\n";
    out += "\n";
}
} // namespace

std::string buildLanguageDirective(const std::string& answerLanguage)
{
    const auto language = recognise(answerLanguage);
    // English yields an empty string, so callers can append the result without checking the
    // language.
    if (language == Language::English)
        return {};
    // -1 marks Other. It suppresses the respond-in line and every table below, leaving only the
    // general rule paragraphs.
    const int column = language == Language::German    ? 0
                       : language == Language::Spanish ? 1
                       : language == Language::Dutch   ? 2
                                                       : -1;

    std::string d;
    d += "LANGUAGE DIRECTIVE (mandatory -- read before generating):\n";
    d += "THIS DIRECTIVE OVERRIDES EVERY ENGLISH EXAMPLE IN THIS PROMPT.  The few-shot "
         "examples and canned phrases below ('No move.', 'HOW TO HEAR IT', verdict lines, "
         "expert one-liners) demonstrate FORMAT ONLY -- their language does not.  At EVERY "
         "skill level, including the terse Expert register, the response is written in the "
         "target language; translate canned phrases using the table further down.\n";
    d += "NO MIXED SENTENCES: never leave an English clause inside a translated sentence "
         "(wrong: 'setzen Sie den Cutoff niedriger so that it does not cut the sub').  "
         "Translate the full sentence; only the exception list below stays English.\n";
    if (column >= 0)
        d += kRespondIn[column];
    d += "EXCEPTIONS that ALWAYS stay in English / international convention:\n"
         "  - Unit names: Hz, kHz, dB, dBFS, dBTP, LUFS, LU, ms, Q, %\n"
         "  - Tool names: EQ, Bell, Shelf, High-pass, Low-pass, HPF, LPF, Compressor, "
         "Limiter, Clipper, Saturator, Transient shaper, De-esser, Reverb, Delay, M/S, Widener, "
         "Linear phase EQ, Bus compressor\n"
         "  - Parameter names: Threshold, Ratio, Attack, Release, Makeup gain, Ceiling, "
         "Input gain, Drive, Width, Side gain, Pre-delay, Decay, Wet\n"
         "  - Bracket citations: every '[Field: value]' segment stays in English exactly "
         "as it would appear in English mode.\n"
         "  - Genre names (Pop, Hip-Hop, EDM, Tech House, etc.) -- universal music labels.\n"
         "  - Measurement values and numbers stay in international notation "
         "(decimal point '.', not comma).\n\n";
    d += "SECTION HEADERS (use these translations -- never the English form when responding "
         "in this language):\n";
    if (column >= 0)
        appendTable(d, kSectionHeaders, 22, column);
    // This heading is written for every non-English language, but its table, and the severity and
    // verdict sections, follow only for a known column.
    d += "SUB-BLOCK LABELS (use these translations):\n";
    if (column >= 0)
    {
        appendTable(d, kSubBlockLabels, 17, column);
        d += "SEVERITY KEYWORDS:\n";
        d += kSeverity[column];
        d += "VERDICT KEYWORDS:\n";
        appendTable(d, kVerdictKeywords, 18, column);
    }
    d += "INTEGRITY RULE FOR LANGUAGE OUTPUT:\n"
         "If you find yourself writing a section header or sub-block label in English when "
         "the directive requires translation, you have failed the directive -- rewrite the "
         "block using the translation table above.  Bracket citations and unit names are the "
         "ONLY parts of the output that stay English.\n\n";
    return d;
}

std::string languageOutputBlock(const std::string& answerLanguage)
{
    const auto language = recognise(answerLanguage);
    if (language == Language::English)
        return {};
    // Other gets the words "the selected language", not the text the caller passed.
    const char* name = language == Language::German    ? "GERMAN"
                       : language == Language::Spanish ? "SPANISH"
                       : language == Language::Dutch   ? "DUTCH"
                                                       : "the selected language";
    // Wrapping the first piece in std::string makes the whole chain of + operations build a
    // std::string out of the literals.
    return std::string("OUTPUT LANGUAGE: write the ENTIRE response in ") + name
           + ". This applies at EVERY proficiency level, including Expert one-line verdicts: the English examples "
             "above show FORMAT only; translate canned phrases ('No move.' etc.) using the language directive's "
             "table. Units, tool/parameter names and [bracket citations] stay English. Never leave an English "
             "clause inside a translated sentence.\n";
}
} // namespace nemro::prompt
