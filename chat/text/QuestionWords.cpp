/*
 * Finds own-track and reference mentions in a lower-cased question by plain substring search
 * through contains, with no word boundaries checked.
 */
#include "chat/text/QuestionWords.h"

#include "chat/text/PromptFormat.h"

namespace nemro::prompt
{
bool holdsOwnTrackToken(const std::string& q)
{
    // Matching is by substring, so "my low" also hits "my lower" and "my sub" hits "my subway";
    // the first hit ends the scan.
    static const char* const tokens[] = {
        "my track",  "my mix",     "my song",     "my master",   "my kick",     "my snare",  "my hat",
        "my hh",     "my cymbal",  "my clap",     "my bass",     "my sub",      "my 808",    "my vocal",
        "my vox",    "my voice",   "my lead",     "my synth",    "my pad",      "my keys",   "my piano",
        "my organ",  "my rhodes",  "my guitar",   "my gtr",      "my drum",     "my perc",   "my fx",
        "my low",    "my mid",     "my high",     "my air",      "my presence", "my mud",    "my harsh",
        "my box",    "my sub-low", "my stem",     "my chip",     "my channel",  "my reverb", "my delay",
        "my balance", "my hierarchy", "my width", "my stereo",   "my pressure", "my pianobus", "my drumbus",
        "my synthbus", "my vocalbus",
    };
    for (const char* token : tokens)
        if (contains(q, token))
            return true;
    return false;
}

bool mentionsReference(const std::string& q, int number)
{
    // Three spellings of the number are tried; "ref 1" is also found inside "ref 12".
    const auto n = integer(number);
    return contains(q, "ref " + n) || contains(q, "ref" + n) || contains(q, "reference " + n);
}
} // namespace nemro::prompt
