/*
 * Word tests on lower-cased typed text that decide whether the pane can reply on its own. Each
 * test is substring matching through contains and containsAny against fixed phrase lists.
 * isDismissalPhrase combines three such lists with a question-word check. dismissalTopic maps an
 * assistant answer to a topic key by the first table entry it contains.
 */
#include "chat/text/TypedQuestions.h"

#include "chat/text/PromptFormat.h"
#include "chat/text/QuestionWords.h"

#include <initializer_list>
#include <utility>

namespace nemro::chat
{
namespace
{
using prompt::contains;
using prompt::containsAny;

// Most words carry a trailing blank, so a longer word with the same start, such as however, does
// not count; what's has none.
const std::initializer_list<const char*> kQuestionWords = {
    "what ", "what's", "how ",   "why ",     "when ",  "where ", "can you", "could you",
    "would you", "should i", "do i", "is there", "is it", "does it", "will it",
};

// A word counts at the very start of the text or right after a blank, never inside another word.
bool holdsQuestionWord(const std::string& q)
{
    for (const char* word : kQuestionWords)
    {
        const std::string w(word);
        if (q.rfind(w, 0) == 0 || contains(q, " " + w))
            return true;
    }
    return false;
}
} // namespace

bool isDismissalPhrase(const std::string& q)
{
    // A question mark or a question word anywhere rules out a dismissal before any phrase is
    // checked.
    if (contains(q, "?") || holdsQuestionWord(q))
        return false;
    const bool dismissal = containsAny(q, { "keep it",       "leave it",      "i like",       "love it",
                                       "sounds good",   "intentional",   "creative choice", "on purpose",
                                       "meant to",      "that's fine",   "thats fine",   "it's fine",
                                       "its fine",      "don't worry",   "dont worry",   "skip",
                                       "move on",       "next",          "something else", "what else",
                                       "listen for something else", "ignore that", "forget that",
                                       "not a problem", "no problem",    "okay thanks",  "got it thanks" });
    if (!dismissal)
        return false;
    const bool attempt = containsAny(q, { "i have the", "i've set", "i set", "i tried", "i added", "i turned",
                                     "have it on", "have it at", "already have", "already tried", "set it to",
                                     "turned it to", "set to", "cranked", "maxed", "put it", "pushed it",
                                     "raised it", "lowered it" });
    const bool failure = containsAny(q, { "doesn't work", "doesnt work", "not working", "isn't working", "isnt working",
                                     "doesn't do", "doesnt do", "doesn't seem", "doesnt seem", "doesn't sound",
                                     "doesnt sound", "doesn't help", "doesnt help", "can't hear", "cant hear",
                                     "no difference", "still sounds", "still the same", "still too", "still not",
                                     "not getting", "not really", "not helping", "not much", "barely", "no change",
                                     "same as before" });
    // Only an attempt and a failure together turn a dismissal phrase back into a question, as in i
    // tried that, skip it, it doesnt help.
    return !(attempt && failure);
}

std::string dismissalTopic(const std::string& answer)
{
    // Entries are checked in table order and the first hit wins, so an answer naming both
    // distortion and compression yields distortion. Stems like compres match both compress and
    // compression.
    static const std::pair<const char*, const char*> topics[] = {
        { "distort", "distortion" },     { "saturat", "saturation" },   { "clipping", "clipping" },
        { "compres", "compression" },    { "transient", "transients" }, { "mud", "mud" },
        { "boominess", "mud" },          { "low end", "low_end" },      { "sub bass", "sub_bass" },
        { "sub-bass", "sub_bass" },      { "harsh", "harshness" },      { "sibilance", "brightness" },
        { "brightness", "brightness" },  { "hf energy", "brightness" },  { "reverb", "reverb" },
        { "delay", "delay" },            { "stereo width", "stereo_width" }, { "phase", "phase" },
        { "frequency mask", "masking" }, { "masking", "masking" },      { "noise", "noise" },
        { "dynamic", "dynamics" },
    };
    for (const auto& [needle, topic] : topics)
        if (contains(answer, needle))
            return topic;
    return "general_advice";
}

bool holdsMeasurementTopic(const std::string& q)
{
    // The blanks around eq keep it from matching inside words such as frequency.
    return containsAny(q, { "lufs", "peak", "rms", "compress", " eq ", "kick", "bass", "vocal", "mix", "analyz", "analys",
                       "measure", "sound", "loud", "freq", "band", "stereo", "dynamic" });
}

bool asksToCompareReferences(const std::string& q)
{
    if (prompt::holdsOwnTrackToken(q))
        return false;
    // Which and ref may each appear anywhere in the text, so which one of the refs passes through
    // both tests.
    return prompt::mentionsReference(q, 2) || prompt::mentionsReference(q, 3)
           || containsAny(q, { "the refs", " refs ", "the references", "compare references", "between the refs" })
           || (contains(q, "which") && contains(q, "ref"));
}

} // namespace nemro::chat
