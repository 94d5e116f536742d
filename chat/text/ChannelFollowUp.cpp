/*
 * Builds the prompt for a follow-up question about one channel. It picks the channel's figures
 * from the live reading or a stored snapshot, classifies the question by keyword into topics, and
 * adds only the measurement blocks those topics and the stored state call for. Anti-pattern flags,
 * space evidence and the question line come after those blocks. The result is one user message
 * tagged "followup", plus slots for the advice bullets, stem name and language directives. The
 * helpers in the anonymous namespace only format text from ReaderFigures; whether each figure may
 * be printed is decided by its validity-mask bit.
 */
#include "chat/text/AntiPatterns.h"
#include "chat/text/FollowUps.h"
#include "chat/text/GenreBlocks.h"
#include "chat/text/LanguageDirective.h"
#include "chat/text/PromptFormat.h"

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// The topics a question touches. eq, dynamics and space are only set when the channel has signal.
// contextOnly marks a conceptual question that needs no diagnosis.
struct QuestionTopics
{
    bool contextOnly = false;
    bool eq = false;
    bool dynamics = false;
    bool space = false;
};

QuestionTopics classify(const std::string& question, bool signal)
{
    const auto q = trimmed(asciiLower(question));
    const bool measurementWord =
        containsAny(q, { "band", "width", "correlation", "loudness", "lufs", "peak", "transient", "crest", "dynamic",
                         "lra", "tail", "decay", "flatness", "thd", "slope", "resonance", "pitch", "stereo", "reading",
                         "measurement" });
    const bool conceptual =
        startsWithAny(q, { "how", "what", "which", "why", "when", "where", "should", "can", "would", "could", "do i",
                           "does", "is it", "is there", "explain", "tell me", "give me", "define" })
        || containsAny(q, { "settings", "plugin", "ableton", "pro tools", "logic", "fl studio", "normal", "typical",
                            "recommend", "difference between", "explain", "dry/wet", "wet/dry", "dry wet", "ratio",
                            "threshold", "attack", "release", "knee", "ceiling", "drive", "gain", "frequency", "hz",
                            "khz", "db", "decibel" });
    const bool checkIn =
        containsAny(q, { "is it better", "is that better", "any better", "better now", "did that help", "did that fix",
                         "did that do it", "is it fixed", "did it work", "how does it sound now", "is the mud gone",
                         "did the level", "check it", "re-analyze", "analyze again", "need eq", "needs eq",
                         "need compression", "need a compressor", "need limiting", "need saturation", "need reverb",
                         "need delay", "need widening", "need treatment", "need fixing", "need work" });
    QuestionTopics t;
    // A measurement word or a check-in phrase ("did that help", "need eq") always overrides a
    // conceptual opening, so such a question gets the full readings rather than the context-only
    // line.
    t.contextOnly = ! measurementWord && conceptual && ! checkIn;
    t.eq = signal
           && containsAny(q, { "eq", "band", "equaliz", "frequenc", "spectral", "tonal", "mud", "sub", "bass", "harsh",
                               "bright", "dark", "air", "presence", "boxy", "boomy", "thin", "warm", "dull",
                               "low end", "high end", "midrange", "mid range", "top end", "bottom" });
    t.dynamics = signal
                 && containsAny(q, { "compress", "compressor", "dynamic", "dynamics", "dyn range", "dynrange",
                                     "dynvariance", "punch", "punchy", "transient", "squash", "crushed", "even out",
                                     "levelling", "leveling", "glue", "ratio", "threshold", "attack", "release",
                                     "makeup" });
    t.space = signal
              && containsAny(q, { "reverb", "verb", "delay", "echo", "tail", "wet", "dry", "room", "hall", "plate",
                                  "space", "ambien", "wash" });
    return t;
}

// Shared by the dynamics snapshot and the live measurements, so both describe the transient figure
// the same way.
const char* const kTransientNote =
    "  (envelope duty-cycle descriptor -- NOT CALIBRATED, and not a measure of attack or punch)";

std::string resonanceBlock(const ReaderFigures& c)
{
    const std::uint64_t mask = c.validityMask;
    // Written as !(x > 0) and !(x >= 6) so that a NaN frequency or gain also suppresses the block.
    // The second peak needs its own validity bit and the same hz and +6 dB limits.
    if (! measured(mask, ValidResonance) || ! (c.resonance1Hz > 0.0f) || ! (c.resonance1Db >= 6.0f))
        return {};
    const auto line = [](const char* peak, float hz, float db, float q) {
        return std::string("  ") + peak + ": " + general(hz) + " Hz  +" + fixed(db, 1) + " dB, Q " + fixed(q, 1)
               + "  [narrow peak -- candidate for surgical bell cut]\n";
    };
    std::string s = "[RESONANCES]\n" + line("Peak 1", c.resonance1Hz, c.resonance1Db, c.resonance1Q);
    if (measured(mask, ValidResonance2) && c.resonance2Hz > 0.0f && c.resonance2Db >= 6.0f)
        s += line("Peak 2", c.resonance2Hz, c.resonance2Db, c.resonance2Q);
    return s + "\n";
}

// The EQ view for a channel that already has a previous answer: the seven band shares and levels,
// any resonances, then the tolerance verdicts for the genre and stem type, followed by an
// instruction to recommend EQ only where a verdict is not Healthy.
std::string spectralSnapshot(const ReaderFigures& c, const std::string& label, const std::string& genre,
                             const std::string& type, const ITolerances& tolerances)
{
    static const char* const prefixes[7] = { "  Sub (20-80 Hz):      ", "  Mud (80-300 Hz):     ",
                                             "  Box (300-600 Hz):    ", "  Mid (600-2k Hz):     ",
                                             "  Presence (2-5k Hz):  ", "  Harsh (5-8k Hz):     ",
                                             "  Air (8k-20k Hz):     " };
    const std::uint64_t mask = c.validityMask;
    std::string s = "Current spectral snapshot for " + label + ":\n";
    // Each band's percentage and dB value are gated on ValidBands separately. Only the Air line (b
    // == 6) ends with a blank line that closes the list.
    for (int b = 0; b < 7; ++b)
        s += prefixes[b] + gated(mask, ValidBands, fixed(c.bandFraction[b] * 100.0f, 1)) + "%  "
             + gated(mask, ValidBands, fixed(c.bandDb[b], 1)) + (b == 6 ? " dBFS\n\n" : " dBFS\n");
    s += resonanceBlock(c);
    s += tolerances.bandVerdictBlock(genre, c.bandDb, c.activeRmsDb, type);
    s += "If a band verdict above is not Healthy, give a specific EQ recommendation (filter type, frequency, gain dB, "
         "Q) citing that verdict. If every band is Healthy, say so clearly -- do not invent EQ moves.\n\n";
    return s;
}

// The compression view for a channel with a previous answer. It lists level, crest and variance
// figures, then a verdict instruction that names the genre inside its own example sentence.
std::string dynamicsSnapshot(const ReaderFigures& c, const std::string& label, const std::string& genre)
{
    const std::uint64_t mask = c.validityMask;
    std::string s = "Current dynamics snapshot for " + label + ":\n";
    s += "  LUFS: " + gated(mask, ValidLoudness, fixed(c.displayLufs, 1)) + " dBFS\n";
    s += "  RMS: " + gated(mask, ValidLevel, fixed(c.activeRmsDb, 1)) + " dBFS\n";
    s += "  Peak: " + gated(mask, ValidLevel, fixed(c.samplePeakDb, 1)) + " dBFS\n";
    s += "  DynRange: " + gated(mask, ValidDynamics, fixed(c.crestFactorDb, 1)) + " dB (Peak-RMS) ("
         + dynamicRangeClass(c.crestFactorDb) + ")\n";
    s += "  DynVariance: " + gated(mask, ValidDynamics, fixed(c.dynamicRangeVariance, 1))
         + " dB (rolling RMS variance -- this is the F130 compression verdict input)\n";
    // The transient figure is printed without a validity gate. The note attached to it keeps it
    // from being read as attack or punch.
    s += "  Transient:   " + fixed(c.transientIndexDb, 1) + kTransientNote + "\n";
    s += "  TailLength: " + gated(mask, ValidDecay, rounded(c.decayTimeMs)) + " ms (instrument's own ring, NOT reverb)\n";
    // wetnessValid chooses between two things: a reading gated by ValidWetness, or an explicit
    // instruction to say nothing about reverb. Neither branch lets the model assume dryness from a
    // missing figure.
    if (c.wetnessValid)
        s += "  Tail floor between hits: " + gated(mask, ValidWetness, fixed(c.wetnessTailDb, 1))
             + " dB below hit peak (measured wetness EVIDENCE: reverb tail, instrument release or bleed -- never "
               "assert which; near -50 or lower = effectively dry, never suggest removing a reverb)\n\n";
    else
        s += "  Tail floor between hits: not judged (sustained source or too few gaps) -- say nothing about reverb "
             "being present or absent\n\n";
    s += "COMPRESSION VERDICT (per F142 -- channel-type aware): identify what this channel actually is (vocal, bass, "
         "drum, drum bus, lead synth, pad, etc.) from the channel name and the analysis data, then judge DynVariance "
         "against what makes sense for THAT source type in this genre. Per F142 scope rule: the JSON's "
         "drum_bus_gr_db / drum_bus_attack_ms / drum_bus_release_ms fields apply ONLY when this channel IS a drum bus "
         "-- DO NOT cite them for vocals, bass, leads, individual drums going to a bus, or any other non-drum-bus "
         "source. For those, use your mixing expertise to set ratio, threshold, attack, release, and makeup gain "
         "appropriate for the source type, the genre, and the measured DynVariance / transient_index. Always cite the "
         "actual DynVariance number with the verdict, e.g. '[DynVariance 2.3 dB] Controlled -- in range, no "
         "compression needed.' or '[DynVariance 8.1 dB] Wild for a vocal -- add gentle bus comp (your call on the "
         "ratio/attack/release tailored to the vocal performance and "
         + genre
         + ").'\nIf the engineer says there is no compressor on this channel, use the F133 fallback options "
           "(transient shaper, upward expansion, source swap, re-bounce, automation, accept as character) -- NEVER "
           "repeat 'raise threshold' or 'lower ratio' after that.\n\n";
    return s;
}

// The full live readout, used when there is signal, no previous answer and the question is not
// merely conceptual. Unlike spectralSnapshot, the band lines here are not gated on ValidBands.
std::string liveMeasurements(const ReaderFigures& c, const std::string& label, const std::string& genre,
                             const std::string& type, const ITolerances& tolerances)
{
    static const char* const prefixes[7] = { "  Sub (20-80 Hz):      ", "  Mud (80-300 Hz):     ",
                                             "  Box (300-600 Hz):    ", "  Mid (600 Hz-2 kHz):  ",
                                             "  Presence (2-5 kHz):  ", "  Harsh (5-8 kHz):     ",
                                             "  Air (above 8 kHz):   " };
    const std::uint64_t mask = c.validityMask;
    const bool pitched = measured(mask, ValidPitch);
    std::string s = "Live measurements for " + label + " (no prior full-mix analysis available):\n";
    s += "  LUFS: " + gated(mask, ValidLoudness, fixed(c.displayLufs, 1)) + " dBFS\n";
    s += "  RMS: " + gated(mask, ValidLevel, fixed(c.activeRmsDb, 1)) + " dBFS\n";
    s += "  Peak: " + gated(mask, ValidLevel, fixed(c.samplePeakDb, 1)) + " dBFS\n";
    s += "  DynRange: " + gated(mask, ValidDynamics, fixed(c.crestFactorDb, 1)) + " dB ("
         + dynamicRangeClass(c.crestFactorDb) + ")\n";
    s += "  DynVariance: " + gated(mask, ValidDynamics, fixed(c.dynamicRangeVariance, 1)) + " dB\n";
    s += "  TransientCharacter: " + fixed(c.transientIndexDb, 1) + kTransientNote + "\n";
    s += "  TailLength: " + gated(mask, ValidDecay, general(c.decayTimeMs)) + " ms (instrument body ring -- NOT reverb)\n";
    s += "  DelayEcho: NOT_MEASURED (requires validated delay detector; legacy autocorrelation proxy is not "
         "authoritative)\n";
    if (c.wetnessValid)
        s += "  Tail floor between hits: " + gated(mask, ValidWetness, fixed(c.wetnessTailDb, 1))
             + " dB below hit peak (measured wetness evidence: tail = reverb, release or bleed, never assert which; "
               "near -50 or lower = effectively dry, never suggest removing a reverb)\n";
    else
        s += "  Tail floor between hits: not judged (sustained source or too few gaps) -- say nothing about reverb "
             "being present or absent\n";
    s += "  Width: " + gated(mask, ValidStereo, nemroWidthLabel(c.stereoWidth)) + "\n";
    s += "  Correlation: " + gated(mask, ValidStereo, fixed(c.stereoCorrelation, 2)) + "\n";
    // Verdicts against the genre are added only when stereo was measured and the tolerance table
    // returns a non-empty suffix for that genre and stem type.
    if (measured(mask, ValidStereo))
    {
        const auto width = tolerances.verdictSuffix(genre, type, "stereo_width", c.stereoWidth, 2);
        const auto correlation = tolerances.verdictSuffix(genre, type, "stereo_correlation", c.stereoCorrelation, 2);
        if (! width.empty())
            s += "  Width vs genre:" + width + "\n";
        if (! correlation.empty())
            s += "  Correlation vs genre:" + correlation + "\n";
    }
    for (int b = 0; b < 7; ++b)
        s += prefixes[b] + sharePercent(c.bandFraction[b]) + "% (" + fixed(c.bandDb[b], 1) + " dBFS)\n";
    s += tolerances.bandVerdictBlock(genre, c.bandDb, c.activeRmsDb, type);
    s += "  PitchConfidence: " + gated(mask, ValidPitch, fixed(c.pitchConfidence, 2))
         + (pitched ? "  (pitched content)\n" : "  (percussive / noise -- pitch unreliable)\n");
    if (pitched && c.pitchHz > 0.0f)
        s += "  Fundamental: " + noteName(c.pitchHz) + " (" + rounded(c.pitchHz) + " Hz)\n";
    // THD, the fundamental and odd/even balance appear only for pitched content. THD is shown only
    // above 0.5%. The percussive note is added only for THD above 25% and up to 85%, a transient
    // index above 5, and a source isPercussiveSource accepts.
    if (pitched)
    {
        const float thd = c.thdPercent;
        if (thd > 0.5f)
        {
            s += std::string("  THD: ") + harmonicRichnessClass(thd);
            if (thd > 25.0f && thd <= 85.0f && c.transientIndexDb > 5.0f && isPercussiveSource(type, asciiLower(label)))
                s += kPercussiveThdNote;
            s += "\n";
        }
        s += std::string("  OddEven: ") + oddEvenClass(c.oddEvenRatio) + "\n";
    }
    // A flatness of zero or below prints no line at all. A positive value is still gated on
    // ValidSpectralFlatness.
    if (c.spectralFlatness > 0.0f)
        s += "  SpectralFlatness: " + gated(mask, ValidSpectralFlatness, fixed(c.spectralFlatness, 2))
             + " \xE2\x80\x94 " + flatnessClass(c.spectralFlatness) + "\n";
    if (c.clipping)
        s += "  [!] CLIPPING DETECTED\n";
    return s + "\n";
}

// Added whenever the question touches space, whatever other blocks were chosen. It tells the model
// to answer reverb questions from the tail floor first.
std::string spaceEvidence(const ReaderFigures& c, const std::string& label)
{
    const std::uint64_t mask = c.validityMask;
    std::string s = "Current SPACE & TIME evidence for " + label + ":\n";
    s += "  TailLength: " + gated(mask, ValidDecay, rounded(c.decayTimeMs)) + " ms (instrument's own ring, NOT reverb)\n";
    if (c.wetnessValid)
        s += "  Tail floor between hits: " + gated(mask, ValidWetness, fixed(c.wetnessTailDb, 1))
             + " dB below hit peak. This is the MEASURED wetness evidence -- answer reverb/wetness questions FROM THIS "
               "NUMBER FIRST, citing it. An elevated floor is evidence of a tail (reverb, delay, instrument release, or "
               "bleed -- never assert which). Near -50 or lower = gaps fall to near-silence, effectively DRY: never "
               "suggest reducing or removing a reverb on a dry reading.\n\n";
    else
        s += "  Tail floor between hits: not judged (sustained source or too few gaps between hits). NEMRO could not "
             "measure wetness on this material: say nothing about reverb being present or absent, keep any reverb "
             "advice conditional ('if you use a reverb, aim for ...').\n\n";
    return s;
}
} // namespace

LegacyBody buildChannelFollowUp(const ChannelFollowUpInput& in, const ITolerances& tolerances)
{
    ChannelValue record = in.live;
    // A live reading below -60 LUFS is replaced by the channel's own snapshot, or failing that by
    // the all-channels snapshot. If neither exists, the quiet live reading stays.
    if (record.figures.displayLufs < -60.0f)
    {
        if (in.chipSnapshot)
            record = *in.chipSnapshot;
        else if (in.allChannelsSnapshot)
            record = *in.allChannelsSnapshot;
    }
    // The stored peak replaces the chosen record's peak whenever the snapshot's peak is at or
    // above its own LUFS, even if the record itself came from the live reading. For example, live
    // peak -3 with a snapshot of peak -1 and LUFS -14 sends -1.
    const auto peakSource = [](const std::optional<ChannelValue>& stored) {
        return stored && stored->figures.samplePeakDb >= stored->figures.displayLufs;
    };
    if (peakSource(in.chipSnapshot))
        record.figures.samplePeakDb = in.chipSnapshot->figures.samplePeakDb;
    else if (peakSource(in.allChannelsSnapshot))
        record.figures.samplePeakDb = in.allChannelsSnapshot->figures.samplePeakDb;

    const ReaderFigures& c = record.figures;
    // Signal needs strictly above -60 LUFS. A live reading of exactly -60 is kept by the fallback
    // above, yet it counts as no signal, so no live blocks or anti-pattern flags are added.
    const bool signal = c.displayLufs > -60.0f;
    const auto label = channelLabel(record.name, in.chip);
    const auto type = tolerances.resolveStemType(label);
    const auto& genre = in.masterGenre;

    std::string previousAnswer;
    // Only the first matching section is used as the previous answer.
    for (const auto& section : in.sections)
        if (sectionMatches(section, in.chip, label))
        {
            previousAnswer = section.text;
            break;
        }

    const auto topics = classify(in.common.question, signal);
    std::string prompt;
    // With no snapshot of either kind, the prompt opens by telling the model this channel was
    // never analysed and how to answer from general knowledge. Any live block that follows is
    // still included, as context only.
    if (! in.chipSnapshot && ! in.allChannelsSnapshot)
        prompt += "MEASUREMENT STATUS: " + label
                  + " has NOT been analysed yet. No Analyze pass has run on this channel, so NEMRO holds NO "
                    "measurements for it. Any number you see below is live-meter context only and is NOT evidence.\n"
                    "HOW TO ANSWER, in this order:\n"
                    "  1. OPEN by saying you have not analysed this channel yet and asking the engineer to click "
                    "Analyze so you can tell them what THIS channel needs. One short sentence.\n"
                    "  2. THEN still answer usefully from general knowledge, labelled 'General knowledge:' -- "
                    "genre-typical practice for this instrument is welcome and expected. Do not refuse, and do not send "
                    "them away empty.\n"
                    "  3. NEVER phrase general knowledge as a finding about THIS audio. Banned: \"here\", \"your snare "
                    "is\", \"the measurements show\", \"it needs\", and any verdict stamp. Say what is generally true, "
                    "not what this channel is.\n"
                    "  4. The anti-hedge rule does NOT apply while there are no measurements. A conditional answer is "
                    "the HONEST answer here, and a direct verdict would be invented. Once the engineer analyses, answer "
                    "directly and cite the numbers.\n\n";

    // A previous answer takes precedence over live readings. It is quoted, then followed only by
    // the EQ and/or dynamics snapshots the question asks for; a question touching neither gets the
    // previous answer alone.
    if (! previousAnswer.empty())
    {
        prompt += "Previous analysis of " + label + ":\n" + previousAnswer + "\n\n";
        if (topics.eq)
            prompt += spectralSnapshot(c, label, genre, type, tolerances);
        if (topics.dynamics)
            prompt += dynamicsSnapshot(c, label, genre);
    }
    else if (signal)
    {
        if (topics.contextOnly)
        {
            const std::uint64_t mask = c.validityMask;
            prompt += "[CONTEXT ONLY -- engineer asked a conceptual question, not requesting a diagnosis. Answer the "
                      "question directly. You may reference the live readings below only if they add useful context to "
                      "the explanation.]\n";
            prompt += "Live context for " + label + ": LUFS " + gated(mask, ValidLoudness, fixed(c.displayLufs, 1))
                      + " dBFS | Peak " + gated(mask, ValidLevel, fixed(c.samplePeakDb, 1)) + " dBFS | Width "
                      + gated(mask, ValidStereo, fixed(c.stereoWidth, 2)) + " | Transient "
                      + gated(mask, ValidTransient, fixed(c.transientIndexDb, 1)) + "\n\n";
        }
        else
        {
            prompt += liveMeasurements(c, label, genre, type, tolerances);
        }
    }

    // Anti-pattern flags depend only on signal, not on the topics or on a previous answer.
    if (signal)
    {
        const auto flags = detectAntiPatterns(c, label, genre, tolerances);
        if (! flags.empty())
            prompt += flags + "\n";
    }
    if (topics.space)
        prompt += spaceEvidence(c, label);
    prompt += questionLine(in.common.question, in.common.referenceBlock);

    // The body carries exactly one user message. The advice bullets, stem label and both language
    // texts travel as named slots rather than inside the prompt.
    LegacyBody body;
    body.messages.push_back({ "user", std::move(prompt) });
    body.kind = "followup";
    body.slots = { BodySlot::field("advice", in.common.adviceBullets),
                   BodySlot::field("stem_name", label),
                   BodySlot::field("lang_directive", buildLanguageDirective(in.common.language)),
                   BodySlot::field("lang_block", languageOutputBlock(in.common.language)) };
    return body;
}
} // namespace nemro::prompt
