/*
 * Builds the request bodies of the legacy follow-up questions: full mix, mastering, spectrum,
 * stems overview and reference comparison. The full-mix and mastering builders return a short
 * no-data reply with a system note when there is no master record; otherwise they assemble one
 * user prompt from the master summary, anti-pattern flags, masking report, per-channel readings,
 * reference block, genre tolerance block and the question. The spectrum and stems overviews
 * instead share overviewOpening, takenChannels, bandItem and overviewClosing, and prepend answer
 * instructions when no analysis is stored. followUpBody wraps a prompt with named slots for
 * advice, cross-tab summary and language. isTargetedMasteringQuestion and isRefComparisonQuestion
 * are substring tests on the lower-cased question.
 */
#include "chat/text/AntiPatterns.h"
#include "chat/text/FollowUps.h"
#include "chat/text/GenreBlocks.h"
#include "chat/text/LanguageDirective.h"
#include "chat/text/MasterSummary.h"
#include "chat/text/PromptFormat.h"
#include "chat/text/QuestionWords.h"

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// Fixed thresholds, each an exclusive upper bound: 0.2 gives "moderate harmonic", and 0.45 or more
// gives "noise-like".
const char* shortFlatnessClass(float f)
{
    if (f < 0.025f)
        return "very tonal/pure";
    if (f < 0.1f)
        return "tonal";
    if (f < 0.3f)
        return "moderate harmonic";
    if (f < 0.45f)
        return "harmonically rich";
    return "noise-like";
}

// Turns a THD percent into a qualitative word, so only the tier reaches the prompt: 30 gives
// "high", 90 or more "extreme".
const char* shortThdClass(float t)
{
    if (t < 2.0f)
        return "minimal";
    if (t < 8.0f)
        return "low";
    if (t < 25.0f)
        return "moderate";
    if (t < 60.0f)
        return "high";
    if (t < 90.0f)
        return "very high";
    return "extreme";
}

bool hasSignal(const LiveChannel& c)
{
    // A channel at -55 display LUFS or below counts as silent, whatever its validity bits say.
    return c.value.figures.displayLufs > -55.0f;
}

// Every active Reader channel's readings (inactive ones as one line each).
std::string perChannelReadings(const std::vector<LiveChannel>& channels, const std::string& genre,
                               const ITolerances& tolerances)
{
    std::string s;
    bool anySignal = false;
    bool harmonicTier = false;
    for (const auto& channel : channels)
    {
        // Channels with active false are skipped without any line; the INACTIVE line below is only
        // for active channels without signal.
        if (! channel.active)
            continue;
        const ReaderFigures& c = channel.value.figures;
        const std::uint64_t mask = c.validityMask;
        const auto label = channelLabel(channel.value.name, channel.slot);
        if (! hasSignal(channel))
        {
            s += label + ": [INACTIVE THIS PASS -- no signal this session; not measured, exclude from judgment]\n";
            continue;
        }
        // The heading is written once, just before the first channel with signal, so INACTIVE
        // lines of earlier channels sit above it.
        if (! anySignal)
            s += "Per-stem readings:\n";
        anySignal = true;

        // The stem type resolved from the label selects which genre ranges the width and
        // correlation verdict suffixes use.
        const auto type = tolerances.resolveStemType(label);
        std::string line = label + ":";
        line += "  LUFS " + gated(mask, ValidLoudness, fixed(c.displayLufs, 1));
        line += "  Peak " + gated(mask, ValidLevel, fixed(c.samplePeakDb, 1)) + " dBFS";
        line += "  DynRange " + gated(mask, ValidDynamics, fixed(c.crestFactorDb, 1)) + " dB ("
                + dynamicRangeClass(c.crestFactorDb) + ")";
        line += "  DynVar " + gated(mask, ValidDynamics, fixed(c.dynamicRangeVariance, 1)) + " dB";
        line += "  TransIdx " + gated(mask, ValidTransient, fixed(c.transientIndexDb, 1)) + " dB";
        line += "  BodyDecay " + gated(mask, ValidDecay, general(c.decayTimeMs)) + " ms";
        line += "  Width " + gated(mask, ValidStereo, fixed(c.stereoWidth, 2))
                + tolerances.verdictSuffix(genre, type, "stereo_width", c.stereoWidth, 2);
        line += "  Corr " + gated(mask, ValidStereo, fixed(c.stereoCorrelation, 2))
                + tolerances.verdictSuffix(genre, type, "stereo_correlation", c.stereoCorrelation, 2);
        line += "  DelayEcho NOT_MEASURED (requires validated delay detector; legacy autocorrelation proxy is not "
                "authoritative)";
        // Flatness is listed only when above zero, so a zero reading drops the item instead of
        // showing NOT_MEASURED.
        if (c.spectralFlatness > 0.0f)
            line += "  SpectFlat " + gated(mask, ValidSpectralFlatness, fixed(c.spectralFlatness, 2)) + " ("
                    + shortFlatnessClass(c.spectralFlatness) + ")";
        // The harmonic tier needs the pitch bit and THD above 0.5 %; the odd/even ratio is gated
        // separately by the THD bit.
        if (measured(mask, ValidPitch) && c.thdPercent > 0.5f)
        {
            line += std::string("  Harmonic ") + shortThdClass(c.thdPercent) + "  OddEven "
                    + gated(mask, ValidThd, fixed(c.oddEvenRatio, 2));
            // Remembers that at least one tier was printed, so the qualitative-only note is added
            // once at the end.
            harmonicTier = true;
        }
        if (measured(mask, ValidPitch) && c.pitchHz > 0.0f)
            line += "  Pitch " + noteName(c.pitchHz) + " (" + rounded(c.pitchHz) + " Hz)";
        if (c.clipping)
            line += "  [CLIP]";
        s += line + "\n";

        // The band line is written for every channel with signal, with no check of the band
        // validity bit.
        static const char* const separators[7] = { "  Freq: Sub ", " Mud ", " Box ", " Mid ", " Pres ", " Harsh ", " Air " };
        for (int b = 0; b < 7; ++b)
            s += separators[b] + sharePercent(c.bandFraction[b]) + "% (" + fixed(c.bandDb[b], 1) + " dBFS)";
        s += "\n";
    }
    // The blank line closes the per-stem block only when it was opened.
    if (anySignal)
        s += "\n";
    if (harmonicTier)
        s += "(Harmonic tier above is QUALITATIVE ONLY -- never cite a THD percentage or call this distortion.)\n";
    return s;
}

LegacyBody followUpBody(std::string prompt, std::vector<BodySlot> slots)
{
    // A follow-up body holds just the user prompt; unlike noDataReply it adds no system message,
    // and the slots carry the rest.
    LegacyBody body;
    body.messages.push_back({ "user", std::move(prompt) });
    body.kind = "followup";
    body.slots = std::move(slots);
    return body;
}

LegacyBody noDataReply(std::string system, const std::string& question)
{
    // A no-data body: system note plus question, no slots, and hasEnvelope false.
    LegacyBody body;
    body.messages.push_back({ "system", std::move(system) });
    body.messages.push_back({ "user", "Question: " + question });
    body.hasEnvelope = false;
    body.kind = "followup";
    return body;
}

std::string crossTabSlot(const std::string& summary)
{
    // An empty summary stays empty so the crosstab slot adds nothing; a non-empty one is set off
    // by a blank line.
    return summary.empty() ? std::string() : "\n\n" + summary;
}

// The Spectrum and stems-overview channels: valid and live, in slot order.
std::vector<const LiveChannel*> takenChannels(const std::vector<LiveChannel>& channels)
{
    // The pointers point into the caller's vector and stay usable only while that vector is alive
    // and unchanged.
    std::vector<const LiveChannel*> taken;
    for (const auto& c : channels)
        if (c.value.valid && c.active)
            taken.push_back(&c);
    return taken;
}

std::string overviewOpening(const OverviewFollowUpInput& in, const ITolerances& tolerances)
{
    std::string s;
    // Without a stored analysis the prompt opens with answer instructions, while the live-meter
    // blocks below still follow.
    if (! in.analysisStored)
        s += "MEASUREMENT STATUS: no Analyze pass has run in this session. NEMRO holds NO measurements for any channel. "
             "Anything below is live-meter context only and is NOT evidence.\n"
             "HOW TO ANSWER, in this order:\n"
             "  1. OPEN by saying you have not analysed yet and asking the engineer to click Analyze so you can tell "
             "them what THIS mix needs. One short sentence.\n"
             "  2. THEN still answer usefully from general knowledge, labelled 'General knowledge:'. Genre-typical "
             "practice is welcome and expected. Do not refuse and do not send them away empty.\n"
             "  3. NEVER phrase general knowledge as a finding about THIS audio. Banned: \"here\", \"your mix is\", "
             "\"the measurements show\", and any verdict stamp. Say what is generally true, not what these channels "
             "are.\n"
             "  4. Any anti-hedge requirement does NOT apply while there are no measurements: a conditional answer is "
             "the HONEST answer, and a direct verdict would be invented.\n\n";
    // The master verdict and stereo phase blocks are appended whether or not an analysis is
    // stored.
    s += buildMasterVerdictBlock(in.liveMaster.figures, in.liveMaster.genre, tolerances);
    s += stereoPhaseBlock(in.liveMaster, tolerances);
    return s;
}

// The masking report, the genre block and the question line that close both overviews.
std::string overviewClosing(const OverviewFollowUpInput& in, const ITolerances& tolerances)
{
    return maskingReportOrNotice(in.maskingReport) + "\n" + followupGenreToleranceBlock(in.currentGenre, true, tolerances)
           + "\n" + questionLine(in.common.question, in.common.referenceBlock);
}

std::vector<BodySlot> overviewSlots(const FollowUpCommon& common)
{
    // The overviews send no crosstab slot, unlike the full-mix and mastering follow-ups.
    return { BodySlot::field("advice", common.adviceBullets),
             BodySlot::field("lang_directive", buildLanguageDirective(common.language)),
             BodySlot::field("lang_block", languageOutputBlock(common.language)) };
}

// One band item of the overviews: "Sub 45% (-18.0 dBFS)  " or "Sub NOT_MEASURED  ".
std::string bandItem(const char* name, const ReaderFigures& c, int band, const std::string& share)
{
    // Band validity is checked per channel; the share text comes preformatted from the caller, so
    // the two overviews can print shares differently.
    if (! measured(c.validityMask, ValidBands))
        return std::string(name) + " NOT_MEASURED  ";
    return std::string(name) + " " + share + "% (" + fixed(c.bandDb[band], 1) + " dBFS)  ";
}

// Short band names for bandItem, in the order of bandFraction and bandDb.
const char* const kBandShort[7] = { "Sub", "Mud", "Box", "Mid", "Pres", "Harsh", "Air" };
} // namespace

LegacyBody buildFullMixFollowUp(const MixFollowUpInput& in, const ITolerances& tolerances)
{
    const auto& common = in.common;
    // Without a master record no readings are sent, only the instructions and the question.
    if (! in.master)
    {
        std::string system =
            "SYSTEM NOTE: No Full Mix analysis data is available yet for the engineer's own mix. They have not pressed "
            "Analyze in this session, so NEMRO has not measured their bands, loudness, dynamics, or stereo state.\n\n"
            "MANDATORY RESPONSE FORMAT (keep it short -- under 80 words):\n"
            "1. Tell the engineer they need to press the Analyze button while their full mix plays so NEMRO can "
            "measure their track.  Without that, you cannot do a real comparison.\n"
            "2. Acknowledge any reference they have loaded by name and confirm NEMRO has the reference's measurements "
            "ready to compare against the moment Analyze runs.\n"
            "3. STOP.  Do NOT give a textbook 'how to compare tracks' guide.  Do NOT recommend a spectrum analyzer, "
            "loudness meter, A/B plugin, or any other external tool.  Do NOT list general principles of tonal balance "
            "/ punch / width.  The engineer already knows those -- they want NEMRO to measure THEIR track and compare "
            "it to the reference.";
        // The count picks the plural: 1 gives "1 reference track", 2 gives "2 reference tracks".
        if (in.referencesLoaded > 0)
            system += "\n\nREFERENCES LOADED: " + integer(in.referencesLoaded) + " reference track"
                      + (in.referencesLoaded == 1 ? "" : "s")
                      + ".  Once the engineer presses Analyze, NEMRO will give per-band deltas (Sub / Mud / Box / Mid / "
                        "Presence / Harsh / Air in dBFS) plus loudness, stereo, and dynamics deltas vs the reference.";
        return noDataReply(std::move(system), common.question);
    }

    // A copy, so the committed LRA override leaves the caller's record untouched; a negative
    // committedLra means no override.
    SourceRecord master = *in.master;
    if (in.committedLra >= 0.0f)
        master.figures.lra = in.committedLra;
    const auto& genre = master.genre;

    std::string prompt = buildAnalysisSummary(master, tolerances) + "\n\n";
    const auto masterFlags = detectAntiPatternsMaster(master.figures, genre, tolerances);
    if (! masterFlags.empty())
        prompt += masterFlags + "\n";
    std::string channelFlags;
    // Per-channel flags are collected only for active channels with signal, the same channels that
    // perChannelReadings reports with full readings.
    for (const auto& channel : in.channels)
        if (channel.active && hasSignal(channel))
            channelFlags += detectAntiPatterns(channel.value.figures, channelLabel(channel.value.name, channel.slot),
                                               genre, tolerances);
    if (! channelFlags.empty())
        prompt += channelFlags + "\n";
    prompt += maskingReportOrNotice(in.maskingReport);
    prompt += perChannelReadings(in.channels, genre, tolerances);
    if (! common.referenceBlock.empty())
        prompt += "Reference tracks:\n" + common.referenceBlock + "\n\n";
    prompt += "\n";
    // The full-mix tolerance block uses in.currentGenre with true, while the mastering follow-up
    // uses the master's genre with false.
    prompt += followupGenreToleranceBlock(in.currentGenre, true, tolerances) + "\n";
    prompt += "Question: " + common.question;

    return followUpBody(std::move(prompt),
                        { BodySlot::field("advice", common.adviceBullets),
                          BodySlot::field("crosstab", crossTabSlot(in.crossTabSummary)),
                          BodySlot::field("lang_directive", buildLanguageDirective(common.language)),
                          BodySlot::field("lang_block", languageOutputBlock(common.language)) });
}

bool isTargetedMasteringQuestion(const std::string& question)
{
    const auto q = asciiLower(question);
    // Substring matches on the lower-cased question: "how do i set the limiter ceiling" is about
    // mastering, "check everything on the limiter" also asks for everything and so is not
    // targeted.
    const bool aboutMastering =
        containsAny(q, { "limiter", "ceiling", "saturati", "stereo", "width", "oversampl", "true peak", "lufs", "lra",
                         "loudness", "bus comp", "glue", "tonal", "how do i", "how to", "what is", "what does",
                         "explain" });
    const bool asksForEverything = containsAny(q, { "all", "everything", "overview", "full check", "check it",
                                                    "analyze", "analyse", "re-check", "full chain", "overall" });
    return aboutMastering && ! asksForEverything;
}

LegacyBody buildMasteringFollowUp(const MixFollowUpInput& in, const ITolerances& tolerances)
{
    const auto& common = in.common;
    if (! in.master)
        return noDataReply("SYSTEM NOTE: No Mastering analysis data is available yet. The engineer has not run a "
                           "Mastering analysis in this session. Tell them to switch to the Mastering tab, start "
                           "full-track playback, and press Analyze, then you will be able to answer their question.",
                           common.question);

    // Unlike the full-mix follow-up, the master record is used as given, with no LRA override.
    const SourceRecord& master = *in.master;
    const auto& genre = master.genre;
    std::string prompt = buildAnalysisSummary(master, tolerances) + "\n\n";
    const auto masterFlags = detectAntiPatternsMaster(master.figures, genre, tolerances);
    if (! masterFlags.empty())
        prompt += masterFlags + "\n";
    prompt += maskingReportOrNotice(in.maskingReport);
    prompt += perChannelReadings(in.channels, genre, tolerances);
    // The reference block is appended here without the "Reference tracks:" heading that the
    // full-mix prompt puts before it.
    if (! common.referenceBlock.empty())
        prompt += common.referenceBlock + "\n\n";
    prompt += "\n";
    prompt += followupGenreToleranceBlock(genre, false, tolerances) + "\n";
    prompt += "Question: " + common.question;

    // reader_count is sent as a literal value, next to the advice and crosstab fields.
    std::vector<BodySlot> slots = { BodySlot::field("advice", common.adviceBullets),
                                    BodySlot::field("crosstab", crossTabSlot(in.crossTabSummary)),
                                    BodySlot::literal("reader_count", integer(in.readerCount)) };
    // The targeted_question slot exists only when the test passes; otherwise it is absent rather
    // than false.
    if (isTargetedMasteringQuestion(common.question))
        slots.push_back(BodySlot::literal("targeted_question", "true"));
    slots.push_back(BodySlot::field("lang_directive", buildLanguageDirective(common.language)));
    slots.push_back(BodySlot::field("lang_block", languageOutputBlock(common.language)));
    return followUpBody(std::move(prompt), std::move(slots));
}

LegacyBody buildSpectrumFollowUp(const OverviewFollowUpInput& in, const ITolerances& tolerances)
{
    // Long band names for the clash lines, in band order; the breakdown below uses kBandShort.
    static const char* const bandNames[7] = { "Sub (20-80Hz)",           "Bass / Mud (80-300Hz)",
                                              "Low Mids / Box (300-600Hz)", "Mids (600Hz-2kHz)",
                                              "Upper Mids / Presence (2k-5kHz)", "Highs / Harsh (5k-8kHz)",
                                              "Air (8k-20kHz)" };
    const auto taken = takenChannels(in.channels);
    std::string prompt = overviewOpening(in, tolerances);

    std::string clashes;
    // A band clashes when two or more taken channels with valid bands each hold over 30 % of their
    // energy in it, e.g. two stems at 45 % and 38 % Sub give one Sub line joined by " + " and
    // ending in "-- CLASH".
    for (int b = 0; b < 7; ++b)
    {
        std::string entries;
        int count = 0;
        for (const auto* channel : taken)
        {
            const ReaderFigures& c = channel->value.figures;
            // Written as !(share > 0.3f) so a NaN share is skipped as well, since every comparison
            // with NaN is false.
            if (! measured(c.validityMask, ValidBands) || ! (c.bandFraction[b] > 0.3f))
                continue;
            entries += (count == 0 ? "" : " + ") + channelLabel(channel->value.name, channel->slot) + " ("
                       + sharePercent(c.bandFraction[b]) + "%, " + fixed(c.bandDb[b], 1) + " dBFS)";
            ++count;
        }
        if (count >= 2)
            clashes += std::string("  ") + bandNames[b] + ": " + entries + " -- CLASH\n";
    }
    if (! clashes.empty())
        prompt += "FREQUENCY CLASHES (channels competing in the same band):\n" + clashes + "\n";
    else
        prompt += "No major frequency clashes detected across channels.\n\n";

    if (! taken.empty())
    {
        // The breakdown lists every taken channel, including those with no clash.
        prompt += "Active channel frequency breakdown (proportion + absolute dBFS):\n";
        for (const auto* channel : taken)
        {
            const ReaderFigures& c = channel->value.figures;
            prompt += channelLabel(channel->value.name, channel->slot) + ": ";
            for (int b = 0; b < 7; ++b)
                prompt += bandItem(kBandShort[b], c, b, sharePercent(c.bandFraction[b]));
            prompt += "\n";
        }
        prompt += "\n";
    }
    prompt += overviewClosing(in, tolerances);
    return followUpBody(std::move(prompt), overviewSlots(in.common));
}

LegacyBody buildStemsOverviewFollowUp(const OverviewFollowUpInput& in, const ITolerances& tolerances)
{
    const auto taken = takenChannels(in.channels);
    std::string prompt = overviewOpening(in, tolerances);
    if (! taken.empty())
    {
        prompt += "Active stems:\n";
        for (const auto* channel : taken)
        {
            const ReaderFigures& c = channel->value.figures;
            const std::uint64_t mask = c.validityMask;
            std::string line = channelLabel(channel->value.name, channel->slot) + ":  ";
            for (int b = 0; b < 7; ++b)
                line += bandItem(kBandShort[b], c, b, fixed(c.bandFraction[b] * 100.0f, 1));
            line += measured(mask, ValidLoudness) ? " LUFS " + fixed(c.displayLufs, 1) : std::string(" LUFS NOT_MEASURED");
            line += measured(mask, ValidLevel) ? " | Peak " + fixed(c.samplePeakDb, 1) + " dBFS"
                                               : std::string(" | Peak NOT_MEASURED");
            line += " | Transient ";
            // A valid transient index carries its not-calibrated note, so the figure is not read
            // as attack or punch.
            line += measured(mask, ValidTransient)
                        ? fixed(c.transientIndexDb, 1)
                              + "  (envelope duty-cycle descriptor -- NOT CALIBRATED, and not a measure of attack or "
                                "punch)"
                        : std::string("NOT_MEASURED");
            if (c.clipping)
                line += "  [CLIP]";
            prompt += line + "\n";
        }
        prompt += "\n";
    }
    prompt += overviewClosing(in, tolerances);
    return followUpBody(std::move(prompt), overviewSlots(in.common));
}

bool isRefComparisonQuestion(const std::string& question)
{
    const auto q = asciiLower(question);
    // A token pointing at the engineer's own track rules out a reference-only comparison before
    // any other test.
    if (holdsOwnTrackToken(q))
        return false;
    int mentioned = 0;
    // References 1 to 3 are counted; naming two or more of them is enough on its own.
    for (int n = 1; n <= 3; ++n)
        if (mentionsReference(q, n))
            ++mentioned;
    if (mentioned >= 2)
        return true;
    // "ref" together with a number pair or a choice phrase, e.g. "is ref 1 or 2 brighter", counts
    // as comparing references.
    if (contains(q, "ref")
        && containsAny(q, { "1 and 2", "1 and 3", "2 and 3", "1 & 2", "1 & 3", "2 & 3", "1 vs 2", "1 vs 3", "2 vs 3",
                            "1 or 2", "1 or 3", "2 or 3", "which one", "which of", "which is" }))
        return true;
    if (containsAny(q, { "both ref", "either ref", "the refs", " refs ", "the references", "between the ref",
                         "between ref", "which ref", "which reference" }))
        return true;
    if (contains(q, "difference between") && contains(q, "ref"))
        return true;
    if (contains(q, "compare") && contains(q, "references"))
        return true;
    if (containsAny(q, { "how do they", "compare them", "differ from each other" }))
        return true;
    // Last resort: a pronoun followed by a space and a comparison word, e.g. "how do they stack
    // up" or "are those louder".
    return containsAny(q, { "they ", "them ", "those " })
           && (contains(q, "compare")
               || containsAny(q, { "differ", "similar", "stack", "louder", "brighter", "warmer" }));
}

LegacyBody buildRefCompareRequest(const std::string& question, const std::string& referenceBlock,
                                  const std::string& language)
{
    // The reference comparison carries only the reference block and the question, with no master
    // or channel readings, and its kind is "refcompare".
    LegacyBody body;
    body.messages.push_back({ "user", referenceBlock + "\n\nQuestion: " + question });
    body.kind = "refcompare";
    body.slots = { BodySlot::field("lang_directive", buildLanguageDirective(language)),
                   BodySlot::field("lang_block", languageOutputBlock(language)) };
    return body;
}
} // namespace nemro::prompt
