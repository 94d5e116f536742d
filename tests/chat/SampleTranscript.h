#pragma once

// A typical exchange for the transcript tests: a question and an answer in two sections,
// with values, verdicts, a key line, bullets, a teaching label, a short title and a rule.

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace nemro::test
{

inline juce::String sampleQuestion()
{
    return "Why does my kick disappear in the drop?";
}

inline juce::String sampleAnswer()
{
    return juce::String::fromUTF8(
        u8"Your master sits close to the Techno target\n"
        u8"Integrated: -7.9 LUFS -> IN_SPEC\n"
        u8"True peak: -0.2 dBTP -> OUT_HIGH\n"
        u8"Loudness range: 4.1 LU -> HEALTHY\n"
        u8"\n"
        u8"[LOW END] The kick and the bass share 50–80 Hz — the sub hides the kick.\n"
        u8"- KICK: -6.2 dB at 62 Hz -> BUILDUP\n"
        u8"- Side-chain the bass to the kick with a 4 ms attack and an 80 ms release.\n"
        u8"WHAT TO DO: cut 2 dB at 250 Hz on the bass bus\n"
        u8"Next steps\n"
        u8"====\n"
        u8"Check the drop in mono before you export → it should still punch.");
}

inline std::vector<std::pair<juce::String, bool>> sampleExchange()
{
    return { { sampleQuestion(), true }, { sampleAnswer(), false } };
}

} // namespace nemro::test
