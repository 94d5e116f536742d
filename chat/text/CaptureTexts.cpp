/*
 * Supplies the Analyze capture's wording: the range reminder in the user's answer language, the
 * play notice for each chat context, and the stems overview's reply to Analyze. All of it is text
 * lookup or joining; no state is kept between calls.
 */
#include "chat/text/CaptureTexts.h"

#include "chat/text/AnswerLanguage.h"
#include "chat/text/ChatContexts.h"

namespace nemro::chat
{

std::string tasteReminder(const std::string& language)
{
    // The English case breaks out to the shared return after the switch, so English and any enum
    // value not listed both get the English reminder.
    switch (answerLanguage(language))
    {
        case AnswerLanguage::German:
            return "Im Zielbereich ist es richtig; wo Sie darin landen, ist Ihr Sound. NEMRO sagt Ihnen, was technisch "
                   "abweicht und um wie viel. Wie weit Sie dem folgen, ist Ihre kreative Entscheidung.";
        case AnswerLanguage::Spanish:
            return "Dentro del rango es correcto; dónde aterriza dentro de él es su sonido. NEMRO le dice qué se desvía "
                   "técnicamente y cuánto. Hasta dónde seguirlo es su decisión creativa.";
        case AnswerLanguage::Dutch:
            return "Binnen het bereik is het correct; waar u daarbinnen landt, is uw sound. NEMRO vertelt u wat "
                   "technisch afwijkt en hoeveel. Hoe ver u dat volgt, is uw creatieve keuze.";
        case AnswerLanguage::English:
            break;
    }
    return "In range is correct; where you land inside it is your sound. NEMRO tells you what is technically off and "
           "by how much. How far you follow it is a creative decision.";
}

const PlayNotice& playNotice(int context) noexcept
{
    // The three notices are static constexpr objects, so the returned references stay valid for
    // the life of the program. Callers can keep them and tell the notices apart by key.
    static constexpr PlayNotice fullMix { "play_full_mix", "Press play when ready.",
                                          "NEMRO listens and sends your results automatically when ready." };
    static constexpr PlayNotice mastering { "play_mastering", "Play your track from start to finish, then press Stop.",
                                            "NEMRO analyzes immediately when playback stops. Integrated LUFS and LRA "
                                            "require a full playthrough to be accurate." };
    static constexpr PlayNotice channel { "play_stem", "Press play at the loudest part of your stem.",
                                          "NEMRO listens and sends your results automatically when ready." };
    if (context == static_cast<int>(ChatContextId::FullMix))
        return fullMix;
    if (context == static_cast<int>(ChatContextId::Mastering))
        return mastering;
    return channel;
}

std::string stemsOverviewAnalyzeReply(const std::vector<std::string>& liveLabels)
{
    // Labels are joined with ", " in the order given, with no separator before the first one. For
    // example, {"Kick", "Bass"} gives "Select your channel (Kick, Bass), then click Analyze."
    if (liveLabels.empty())
        return "No active Reader channels found. Place NEMRO Reader on each channel strip first, then click Analyze.";
    std::string joined;
    for (const std::string& label : liveLabels)
        joined += (joined.empty() ? "" : ", ") + label;
    return "Select your channel (" + joined + "), then click Analyze.";
}

} // namespace nemro::chat
