/*
 * Builds the chat requests for a single-channel Analyze and a master-bus Analyze, along with the
 * refusal texts for captures that cannot be analysed. Each refusal function returns an empty
 * string when the capture is usable and the text to show otherwise. Each builder turns the figures
 * into a measurement text, appends that text to the recent transcript as the newest user turn, and
 * fills named body slots (advice, baseline, language and others). A slot stays empty when its text
 * does not apply. On a repeat master Analyze, reanalysisBlock compares the previous and current
 * captures through the V2 reanalysis engine and produces the delta block.
 */
#include "chat/text/AnalyzeRequests.h"

#include "chat/text/AntiPatterns.h"
#include "chat/text/ChannelMeasurement.h"
#include "chat/text/LanguageDirective.h"
#include "chat/text/MasterSummary.h"
#include "chat/text/PromptFormat.h"
#include "engine/measurement/VerdictEngine.h"

#include <cmath>

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// Takes the recent history of the transcript and adds `content` as the last user turn, so the
// request always ends with the current prompt.
std::vector<BodyMessage> withUserMessage(const std::vector<TranscriptMessage>& transcript, std::string content)
{
    auto messages = recentHistory(transcript);
    messages.push_back({ "user", std::move(content) });
    return messages;
}

std::string dismissedText(const std::vector<std::string>& entries, const std::string& name)
{
    // Entries have the form "name:topic". The prefix includes the colon, so "Kick" matches
    // "Kick:sub boom" (giving "- sub boom") but not "Kick 2:sub boom".
    const std::string prefix = name + ":";
    std::string topics;
    for (const auto& entry : entries)
        if (startsWith(entry, prefix))
            topics += "- " + entry.substr(prefix.size()) + "\n";
    // With no matching topic the function returns an empty string, so the dismissed slot adds no
    // text.
    if (topics.empty())
        return {};
    return "\n\nDO NOT REPEAT: The user has already heard and dismissed advice on the following topics for this "
           "stem. Do not mention them again:\n"
           + topics + "Focus your analysis on something else.";
}

// One ranged master metric before and after, with its change word.
void metricChangeLine(std::string& block, const MasteringRequestInput& in, const ITolerances& tolerances,
                      const char* label, const char* key, double previous, double current, MetricValidityBit bit,
                      int decimals, double tolerance, CharacterPolicy policy)
{
    // A metric whose genre master range is not valid gets no line at all.
    if (! tolerances.resolvedRange(in.genre, "master", key).valid)
        return;
    // Both verdicts use the same genre, key, policy and tolerances, so compareMetric judges the
    // before and after values against the same range. This needs `in.previous` to be non-null.
    const auto before = makeMasterMetricVerdict(*in.previous, in.genre, key, previous, bit, decimals, policy, tolerances);
    const auto after = makeMasterMetricVerdict(in.master.figures, in.genre, key, current, bit, decimals, policy,
                                               tolerances);
    const auto change = ReanalysisEngine::compareMetric(before, after, tolerance).change;
    block += std::string("  ") + label + ": " + fixed(before.value, decimals) + " -> " + fixed(after.value, decimals)
             + " | " + changeClassName(change) + "\n";
}

// One raw master value that moved by the tolerance or more, with no verdict.
void rawChangeLine(std::string& block, const AudioFigures& previous, const AudioFigures& current, const char* label,
                   float before, float after, MetricValidityBit bit, float tolerance, const char* unit)
{
    // A line appears only when both captures measured the value and it moved by at least the
    // tolerance. For example, a peak going from -3.0 to -2.7 moves 0.3, which reaches 0.2 and
    // prints a line; -3.0 to -2.9 prints nothing.
    if (! measured(previous.validityMask, bit) || ! measured(current.validityMask, bit)
        || ! reaches(std::fabs(after - before), tolerance))
        return;
    // An empty unit, as with correlation, adds no trailing unit text.
    block += std::string("  ") + label + ": " + fixed(before, 2) + " -> " + fixed(after, 2)
             + (*unit != '\0' ? std::string(" ") + unit : std::string()) + " | CHANGED (no automatic better/worse "
                                                                           "inference)\n";
}

// Needs `in.previous` to be non-null; buildMasteringRequest calls it only on a repeat Analyze.
std::string reanalysisBlock(const MasteringRequestInput& in, const ITolerances& tolerances)
{
    const AudioFigures& p = *in.previous;
    const AudioFigures& c = in.master.figures;
    const auto comparison = ReanalysisEngine::compareCaptures(toV2MasterSnapshot(p), toV2MasterSnapshot(c));
    // When the captures are not comparable, only the reason is reported and no metric lines are
    // built.
    if (! comparison.comparable)
        return "\n\nMASTER-BUS REANALYSIS V2: NOT_COMPARABLE -- " + comparison.reason
               + ". Treat the current capture as a fresh analysis. Do NOT describe differences as improvements, "
                 "regressions, fixes or overshoots.";
    // Comparable captures with no material audio change get a short block that carries only the
    // fingerprint distance.
    if (! comparison.audio_changed)
        return "\n\nMASTER-BUS REANALYSIS V2: UNCHANGED -- comparable capture and no material audio change detected "
               "(fingerprint distance "
               + fixed(comparison.fingerprint_distance, 4)
               + "). Do not invent a change and do not repeat already-resolved corrective advice.";

    std::string block = "  Capture: COMPARABLE | fingerprint distance " + fixed(comparison.fingerprint_distance, 4) + "\n";
    // Each metric has its own tolerance: 0.2 for loudness and LRA, 0.1 for true peak, 0.02 for
    // width. Only loudness uses the TOWARD_HIGH policy.
    metricChangeLine(block, in, tolerances, "LUFS integrated", "lufs_integrated", p.lufsIntegrated, c.lufsIntegrated,
                     ValidLoudness, 1, 0.2, CharacterPolicy::TOWARD_HIGH);
    metricChangeLine(block, in, tolerances, "True peak", "true_peak", p.truePeakDb, c.truePeakDb, ValidTruePeak, 1, 0.1,
                     CharacterPolicy::ENVELOPE_ONLY);
    metricChangeLine(block, in, tolerances, "LRA", "lra", p.lra, c.lra, ValidLra, 1, 0.2, CharacterPolicy::ENVELOPE_ONLY);
    metricChangeLine(block, in, tolerances, "Stereo width", "stereo_width", p.stereoWidth, c.stereoWidth, ValidStereo,
                     2, 0.02, CharacterPolicy::ENVELOPE_ONLY);

    rawChangeLine(block, p, c, "Peak", p.peakDb, c.peakDb, ValidLevel, 0.2f, "dBFS");
    rawChangeLine(block, p, c, "RMS", p.rmsDb, c.rmsDb, ValidLevel, 0.2f, "dBFS");
    rawChangeLine(block, p, c, "Crest/dynamics", p.crestFactorDb, c.crestFactorDb, ValidDynamics, 0.2f, "dB");
    rawChangeLine(block, p, c, "Spectral slope", p.spectralSlope, c.spectralSlope, ValidSpectralSlope, 0.2f, "dB/oct");
    // Correlation is unitless and uses a tolerance of 0.03.
    rawChangeLine(block, p, c, "Stereo correlation", p.stereoCorrelation, c.stereoCorrelation, ValidStereo, 0.03f, "");

    const auto bothHave = [&](MetricValidityBit bit) {
        return measured(p.validityMask, bit) && measured(c.validityMask, bit);
    };
    // Bands are compared only when both captures have bands and level, because each band is judged
    // relative to RMS. For example, a band at -18 dB with RMS at -12 dB gives -6.
    if (bothHave(ValidBands) && bothHave(ValidLevel))
    {
        static const char* const keys[7] = { "sub", "mud", "box", "mid", "presence", "harsh", "air" };
        static const char* const names[7] = { "Sub", "Mud", "Box", "Mid", "Presence", "Harsh", "Air" };
        ResolvedRange targets[7];
        tolerances.bandTargets(in.genre, "master", targets);
        for (int b = 0; b < 7; ++b)
        {
            // Bands without a valid genre target are skipped.
            if (! targets[b].valid)
                continue;
            RangeSpec range;
            range.lo = targets[b].min;
            range.hi = targets[b].max;
            range.valid = true;
            range.character_policy = CharacterPolicy::ENVELOPE_ONLY;
            const auto before = VerdictEngine::classify(keys[b], p.bandDb[b] - p.rmsDb, true, range, 1);
            const auto after = VerdictEngine::classify(keys[b], c.bandDb[b] - c.rmsDb, true, range, 1);
            const auto change = ReanalysisEngine::compareMetric(before, after, 0.2).change;
            // Unchanged bands are left out, so the block lists only the bands that moved.
            if (change == ChangeClass::UNCHANGED)
                continue;
            block += std::string("  ") + names[b] + " balance (dB below RMS): " + fixed(before.value, 1) + " -> "
                     + fixed(after.value, 1) + " | " + changeClassName(change) + "\n";
        }
    }
    return "\n\nMASTER-BUS REANALYSIS V2:\n" + block
           + "  RULE: RESOLVED closes the previous correction. IMPROVED_STILL_OUT may receive one next step. OVERSHOT "
             "means pull back. CHANGED_IN_SPEC is not a defect.\n";
}
} // namespace

const char* const kChannelKeyMissing = "API key not set. Add your OpenAI key in settings.";
const char* const kMasteringKeyMissing = "API key not found. Please save your OpenAI API key first.";

std::string channelCaptureRefusal(const ChannelValue& channel)
{
    const auto& s = channel.figures;
    // The checks run in order (invalid channel, then silence, then missing foundations), and the
    // first one that fails supplies the text.
    if (! channel.valid)
        return "No live signal on this channel yet. Start playback so the NEMRO Reader on that track has audio to "
               "analyse, then try again.";
    // The comparisons are negated so that a NaN also fails. For example, 0.2 s of accumulated
    // signal or a peak of -95 dB is refused as silent.
    if (! (s.secondsAccumulated >= 0.25f) || ! (s.samplePeakDb > -90.0f))
        return "This channel stayed effectively silent for the capture window: almost no measurable audio reached "
               "the Reader while NEMRO was listening. Play the part so the channel is audible during the capture and "
               "click Analyze again.";
    // All five foundation bits must be set; if any one is missing, the capture is refused as
    // incomplete.
    const std::uint64_t foundations = ValidLevel | ValidLoudness | ValidBands | ValidDynamics | ValidTransient;
    if ((s.validityMask & foundations) != foundations)
        return "The Reader capture is incomplete: one or more foundational V2 measurements (level, loudness, "
               "spectrum, dynamics or transients) did not become valid. Play an audible section for a few seconds "
               "and Analyze again. Optional metrics will be reported as NOT_MEASURED rather than guessed.";
    return {};
}

ChannelRequest buildChannelRequest(const ChannelRequestInput& in, const ITolerances& tolerances)
{
    ChannelRequest r;
    r.figures = withIntegratedLoudness(in.channel.figures);
    r.name = channelLabel(in.channel.name, in.chip);
    // The stem type is resolved from the display label, which may include the chip.
    r.stemType = tolerances.resolveStemType(r.name);

    r.measurementText = channelMeasurementText(r.figures, r.name, in.genre, r.stemType, tolerances);
    // With a previous capture, the change report is appended to the measurement text and hasDelta
    // adds the has_delta slot.
    if (in.previous != nullptr)
    {
        r.measurementText += channelChangeReport(r.figures, *in.previous, in.genre, r.stemType, tolerances);
        r.hasDelta = true;
    }

    // The saved baseline is used only when there is no previous capture, that is, on the first
    // Analyze of this stem in the session.
    const std::string baseline =
        ! in.savedBaseline.empty() && in.previous == nullptr
            ? "\n\nBASELINE (the engineer's FIRST Analyze ever on this stem, restored from saved project state -- "
              "they are reopening after a previous session):\n"
                  + in.savedBaseline
            : std::string();

    std::string clipping;
    // A clipping channel replaces the full measurement prompt with a clipping-only instruction and
    // puts its name in the clipping slot. Otherwise that slot stays empty and the prompt includes
    // the anti-pattern text.
    if (r.figures.clipping)
    {
        r.userMessage = "Channel '" + r.name
                        + "' is CLIPPING. Focus exclusively on fixing the clipping -- do not analyse any other aspect "
                          "of the signal until the peak is below 0 dBFS.";
        clipping = r.name;
    }
    else
    {
        r.userMessage = "Analyze this stem:\n\n" + r.measurementText
                        + detectAntiPatterns(r.figures, r.name, in.genre, tolerances);
    }

    r.body.messages = withUserMessage(in.transcript, r.userMessage);
    r.body.kind = "analyze";
    r.body.slots.push_back(BodySlot::field("stem_name", r.name));
    r.body.slots.push_back(BodySlot::field("stem_type", r.stemType));
    // has_delta is added only on a repeat Analyze. The remaining slots are always present, even
    // when empty.
    if (r.hasDelta)
        r.body.slots.push_back(BodySlot::literal("has_delta", "true"));
    r.body.slots.push_back(BodySlot::field("dismissed", dismissedText(in.dismissedAdvice, r.name)));
    r.body.slots.push_back(BodySlot::field("advice", adviceSlotText(in.adviceBullets)));
    r.body.slots.push_back(BodySlot::field("baseline", baseline));
    r.body.slots.push_back(BodySlot::field("clipping", clipping));
    r.body.slots.push_back(BodySlot::field("lang_directive", buildLanguageDirective(in.language)));
    r.body.slots.push_back(BodySlot::field("lang_block", languageOutputBlock(in.language)));
    return r;
}

std::string masteringCaptureRefusal(const AudioFigures& a)
{
    // The capture counts as near-silence when level or loudness is unmeasured, or when both
    // integrated and momentary loudness are below -55. For example, integrated -60 with momentary
    // -20 passes this check.
    if (! measured(a.validityMask, ValidLevel) || ! measured(a.validityMask, ValidLoudness)
        || (a.lufsIntegrated < -55.0f && a.lufsMomentary < -55.0f))
        return "The master bus snapshot reads near-silence. Play the full track from start to finish, then click "
               "Analyze when the song ends. The mastering analysis needs an actual playthrough to produce reliable "
               "measurements.";
    // The capture must last at least 2 s; this is checked only after the silence test.
    if (a.analysisDurationSec < 2.0f)
        return "The master capture was too short for a reliable reading (under about two seconds of audio). "
               "Mastering judges the whole song -- loudness, dynamics and the stereo image only settle over a full "
               "playthrough. Play the track from start to finish, then click Analyze when it ends and I will give you "
               "a consistent master verdict.";
    return {};
}

MasteringRequest buildMasteringRequest(const MasteringRequestInput& in, const ITolerances& tolerances)
{
    const AudioFigures& a = in.master.figures;
    MasteringRequest r;

    // The platform block lists the raw LUFS and true-peak figures plus the clip flags, with no
    // verdict attached.
    std::string platform = "\n\nPLATFORM COMPLIANCE (raw measurements -- judge against the GENRE TOLERANCES block, any "
                           "uploaded reference master, and whichever platform the engineer named in chat):\n";
    platform += "  LUFS integrated: " + fixed(a.lufsIntegrated, 1) + " LUFS\n";
    platform += "  True peak:       " + fixed(a.truePeakDb, 1) + " dBTP\n";
    if (a.clipping)
        platform += "  [!!!] SAMPLE CLIPPING DETECTED -- fix gain staging first.\n";
    if (a.truePeakClip)
        platform += "  [!!!] TRUE PEAK EXCEEDS -1 dBTP -- limiter ceiling too high.\n";

    // `first` means there is no previous capture. The baseline applies only when first is true;
    // the previous answer and the delta apply only when it is false.
    const bool first = in.previous == nullptr;
    const std::string crosstab = in.crossTabSummary.empty() ? std::string() : "\n\n" + in.crossTabSummary;
    const std::string baseline =
        ! in.savedBaseline.empty() && first
            ? "\n\nBASELINE (the engineer's FIRST Mastering Analyze ever, restored from saved project state -- they "
              "are reopening after a previous session):\n"
                  + in.savedBaseline
            : std::string();
    // Only the first 900 characters' excerpt of the last answer is sent, and only when such an
    // answer exists.
    const std::string previousAnswer =
        ! first && ! in.lastMasteringAnswer.empty()
            ? "\n\nPREVIOUS MASTERING ANALYSIS (what NEMRO told the engineer last time -- this is a NEW pass after "
              "they made master-bus changes):\n"
                  + excerpt(in.lastMasteringAnswer, 900)
            : std::string();
    if (! first)
        r.delta = reanalysisBlock(in, tolerances);

    r.summary = buildAnalysisSummary(in.master, tolerances);
    std::string user = "Here are the current master bus measurements:\n\n" + r.summary + platform
                       + "\n\nMix summary:\n" + in.analysisText;
    if (! in.referenceBlock.empty())
        user += "\n\n" + in.referenceBlock;
    user += detectAntiPatternsMaster(a, in.genre, tolerances);
    user += "\n\nGenre: " + in.genre;

    // A clean result needs no sample clip, no true-peak flag and a true peak at or below -1.0
    // dBTP. For example, -0.8 dBTP is not clean even when truePeakClip is false.
    r.clean = ! a.clipping && ! a.truePeakClip && a.truePeakDb <= -1.0f;

    r.body.messages = withUserMessage(in.transcript, std::move(user));
    r.body.kind = "analyze";
    // Every slot is always sent in this fixed order; slots that do not apply carry empty text.
    r.body.slots = { BodySlot::field("crosstab", crosstab),
                     BodySlot::field("advice", adviceSlotText(in.adviceBullets)),
                     BodySlot::field("baseline", baseline),
                     BodySlot::field("prev", previousAnswer),
                     BodySlot::field("delta", r.delta),
                     BodySlot::field("lang_directive", buildLanguageDirective(in.language)),
                     BodySlot::field("lang_block", languageOutputBlock(in.language)) };
    return r;
}
} // namespace nemro::prompt
