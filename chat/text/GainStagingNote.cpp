/*
 * Chooses and words the gain-staging note for one capture's peak level. gainStagingNote compares
 * the peak against the -18..-6 dBFS window and reads and updates the caller's GainNoteFlags, so
 * each kind of note appears once until a peak lands back inside the window. It then passes the
 * formatted peak to hotNote or quietNote, which return the text in German, Spanish, Dutch or
 * English. The flags are the only state, and they must persist between calls for the once-only
 * rule to work.
 */
#include "chat/text/GainStagingNote.h"

#include "chat/text/AnswerLanguage.h"
#include "chat/text/PromptFormat.h"

namespace nemro::chat
{
namespace
{
// Builds the note for a peak above -6 dBFS. `peak` arrives already formatted, and `isMastering`
// only swaps the master-bus wording for the per-channel wording.
std::string hotNote(AnswerLanguage language, const std::string& peak, bool isMastering)
{
    // English breaks out of the switch, so English and any unlisted value share the English text
    // that follows the switch.
    switch (language)
    {
        case AnswerLanguage::German:
            return "Gain-Staging (Praxis-Hinweis, keine Messbewertung): Diese Aufnahme hat bei " + peak
                   + " dBFS gepeakt. Üblich ist es, " + (isMastering ? "den Master-Bus" : "jeden Kanal")
                   + " unter etwa -6 dB Peak zu halten; der Headroom hält die Summe sauber. NEMRO hat dafür keinen "
                     "kalibrierten Bereich -- das ist eine Arbeitsempfehlung, kein Urteil.";
        case AnswerLanguage::Spanish:
            return "Gain staging (recomendación de trabajo, no un veredicto): esta captura alcanzó " + peak
                   + " dBFS de pico. Lo habitual es mantener " + (isMastering ? "el bus master" : "cada canal")
                   + " por debajo de unos -6 dB de pico; el headroom mantiene limpia la suma. NEMRO no tiene un rango "
                     "calibrado para esto: es una práctica recomendada, no una medición juzgada.";
        case AnswerLanguage::Dutch:
            return "Gain staging (werkadvies, geen meetoordeel): deze opname piekte op " + peak
                   + " dBFS. Gebruikelijk is om " + (isMastering ? "de masterbus" : "elk kanaal")
                   + " onder ongeveer -6 dB peak te houden; de headroom houdt de sommering schoon. NEMRO heeft hiervoor "
                     "geen gekalibreerd bereik -- dit is een aanbeveling, geen oordeel.";
        case AnswerLanguage::English:
            break;
    }
    return "Gain staging (practice guidance, not a measurement verdict): this capture peaked at " + peak
           + " dBFS. It is common practice to keep " + (isMastering ? "the master bus" : "every channel")
           + " under about -6 dB peak; the headroom keeps the summing clean. NEMRO has no calibrated range for this -- "
             "it is a working convention, not something measured against.";
}

// Builds the note for a peak below -18 dBFS. It has no mastering variant, and it says that
// percentages stay valid while transient and saturation readings are less reliable near the noise
// floor.
std::string quietNote(AnswerLanguage language, const std::string& peak)
{
    switch (language)
    {
        case AnswerLanguage::German:
            return "Gain-Staging: Diese Aufnahme hat nur bei " + peak
                   + " dBFS gepeakt, deutlich unter den -6 dB Peak, die üblich sind. Die Prozentwerte bleiben gültig, "
                     "aber Transienten- und Sättigungsmessungen sind nahe am Grundrauschen weniger zuverlässig. Ziehen "
                     "Sie die Pegel Richtung -6 dB Peak.";
        case AnswerLanguage::Spanish:
            return "Gain staging: esta captura solo alcanzó " + peak
                   + " dBFS de pico, muy por debajo de los -6 dB de pico habituales. Los porcentajes siguen siendo "
                     "válidos, pero las mediciones de transitorios y saturación pierden fiabilidad cerca del ruido de "
                     "fondo. Suba los niveles hacia -6 dB de pico.";
        case AnswerLanguage::Dutch:
            return "Gain staging (werkadvies, geen meetoordeel): deze opname piekte slechts op " + peak
                   + " dBFS, ruim onder de -6 dB peak die gangbaar is. De percentages blijven geldig, maar transient- en "
                     "saturatiemetingen zijn minder betrouwbaar zo dicht bij de ruisvloer. Breng de niveaus richting -6 "
                     "dB peak.";
        case AnswerLanguage::English:
            break;
    }
    return "Gain staging (practice guidance, not a measurement verdict): this capture only peaked at " + peak
           + " dBFS, well under the -6 dB peak that is commonly worked to. Percentages stay valid, but transient and "
             "saturation readings do lose reliability this close to the noise floor -- that part is about the "
             "measurement, not a target. Bringing levels up toward -6 dB peak gives the analysis more to work with.";
}
} // namespace

std::string gainStagingNote(float capturePeakDb, const std::string& language, bool isMastering, GainNoteFlags& flags)
{
    const float p = capturePeakDb;
    // A peak at or below -69 counts as nothing recorded. The function returns early and leaves the
    // flags untouched, so a silent capture neither shows a note nor re-arms one.
    if (p <= -69.0f)
        return {};
    const AnswerLanguage lang = answerLanguage(language);
    // Example: a peak of -3.24 is written into the note as "~-3.2", with one decimal and a leading
    // tilde.
    const std::string peak = "~" + prompt::fixed(p, 1);
    // Both bounds are inclusive, so -18.0 and -6.0 count as in range. An in-range peak clears both
    // flags, which re-arms both notes for the next capture outside the window.
    if (p >= -18.0f && p <= -6.0f)
    {
        flags.hotShown = flags.quietShown = false;
        return {};
    }
    // A hot peak after a hot note has already been shown falls through to the empty return. For
    // example, two hot captures in a row show the note only for the first.
    if (p > -6.0f && !flags.hotShown)
    {
        flags.hotShown = true;
        return hotNote(lang, peak, isMastering);
    }
    // The quiet flag is independent of the hot one. A hot capture followed by a quiet one
    // therefore shows both notes without an in-range capture between them.
    if (p < -18.0f && !flags.quietShown)
    {
        flags.quietShown = true;
        return quietNote(lang, peak);
    }
    return {};
}

} // namespace nemro::chat
