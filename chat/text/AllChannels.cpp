/*
 * Turns per-channel Reader figures into the text of the legacy request that analyzes every
 * channel. makeChannelRecord flattens each valid, active channel into a ChannelRecord and marks it
 * silent or low-signal. allChannelsSections writes the clash, dynamics, space, stereo, hierarchy,
 * master verdict, masking and per-channel detail blocks from those records, reducing unmeasured
 * channels to notice lines. allChannelsChanges compares the previous pass's figures with the
 * current ones slot by slot. buildAllChannelsRequest ties these together and chooses between a
 * master-bus fallback, a no-signal message and a full request with its named body slots.
 */
#include "chat/text/AllChannels.h"

#include "chat/text/AntiPatterns.h"
#include "chat/text/GenreBlocks.h"
#include "chat/text/LanguageDirective.h"
#include "chat/text/MasterSummary.h"
#include "chat/text/PromptFormat.h"

#include <cmath>

namespace nemro::prompt
{
namespace
{
using namespace nemro::measurement_v2;

// Index b names the band held at shares[b] and levels[b]; kBandWords and the detail labels use the
// same order.
const char* const kMixBandNames[7] = { "Sub (20-80Hz)",      "Bass/Mud (80-300Hz)", "Low Mids/Box (300-600Hz)",
                                       "Mids (600Hz-2kHz)",  "Presence (2k-5kHz)",  "Harsh (5k-8kHz)",
                                       "Air (8k-20kHz)" };

bool isMeasured(const ChannelRecord& r)
{
    // The clash, dynamics, space and stereo sections and the Dyn/Stereo lines of the detail block
    // use this test. The hierarchy rows filter by loudness instead.
    return ! r.silent && ! r.lowSignal;
}

// The line of a channel that is not measured this pass, or empty for a measured one.
std::string unmeasuredLine(const ChannelRecord& r)
{
    if (r.silent)
        return "  " + r.name + ": [INACTIVE THIS PASS -- no signal; not measured, re-run over a section where it plays]\n";
    if (r.lowSignal)
        return "  " + r.name + ": [LOW SIGNAL THIS PASS -- only " + integer(r.signalTenths)
               + " signal samples; not reliable, re-run over a section where it is active]\n";
    return {};
}

std::string signedFixed(double value)
{
    // Zero and positive values get an explicit "+", so a delta of 0 prints as "+0.0".
    return (value >= 0.0 ? "+" : "") + fixed(value, 1);
}

const char* varianceClass(float variance)
{
    if (variance < 1.0f)
        return "CRUSHED (<1 dB variance -- brick-walled)";
    if (variance < 4.0f)
        return "MODERATE (1-4 dB variance)";
    return "NATURAL (>4 dB variance -- breathing dynamics)";
}

const char* bodyClass(const ChannelRecord& r)
{
    // The sustained-note test runs before the decay ranges. More than 55% of the energy in the two
    // lowest bands with under 2 dB variance is labelled a sustained note whatever the decay, e.g.
    // shares 0.35 and 0.25 with variance 1.5. After that, a zero or negative decay reads as not
    // measured.
    if (r.shares[0] + r.shares[1] > 0.55f && r.variance < 2.0f)
        return "sustained note -- not reverb";
    if (r.decay <= 0.0f)
        return "not measured";
    if (r.decay < 30.0f)
        return "very tight body";
    if (r.decay < 80.0f)
        return "short body";
    if (r.decay < 300.0f)
        return "medium body";
    if (r.decay < 600.0f)
        return "long body";
    return "very long / sustained";
}

const char* shortFlatnessClass(float flatness)
{
    if (flatness < 0.025f)
        return "very tonal/pure";
    if (flatness < 0.1f)
        return "tonal";
    if (flatness < 0.3f)
        return "moderate harmonic content";
    if (flatness < 0.45f)
        return "harmonically rich";
    return "noise-like/very complex";
}

std::string clashSection(const std::vector<ChannelRecord>& records)
{
    std::string body;
    for (int b = 0; b < 7; ++b)
    {
        std::string entries;
        int count = 0;
        for (const auto& r : records)
        {
            // The comparison is negated so that a NaN share is excluded along with shares at or
            // below 30%.
            if (! isMeasured(r) || ! (r.shares[b] > 0.3f))
                continue;
            entries += (count == 0 ? "" : " + ") + r.name + " (" + sharePercent(r.shares[b]) + "%)";
            ++count;
        }
        // A band is a clash only when two or more measured channels each put more than 30% of
        // their energy there, e.g. a kick at 0.45 and a bass at 0.38 of their Sub energy.
        if (count >= 2)
            body += std::string("  ") + kMixBandNames[b] + ": " + entries + " -- CLASH\n";
    }
    return body.empty() ? "  No major frequency clashes detected\n" : body;
}

std::string dynamicsSection(const std::vector<ChannelRecord>& records)
{
    std::string body;
    for (const auto& r : records)
    {
        if (! isMeasured(r))
        {
            body += unmeasuredLine(r);
            continue;
        }
        // Decay is printed with its body class only when its validity flag says it was measured.
        const std::string decay =
            r.decayValid ? general(r.decay) + " ms (" + bodyClass(r) + ")" : std::string("NOT_MEASURED");
        body += "  " + r.name + ": DynRange " + fixed(r.crest, 1) + " dB (" + dynamicRangeClass(r.crest) + ")"
                + "  |  Variance " + fixed(r.variance, 1) + " dB (" + varianceClass(r.variance) + ")"
                + "  |  BodyDecay " + decay + "\n";
    }
    return body;
}

std::string spaceSection(const std::vector<ChannelRecord>& records)
{
    std::string body;
    int tails = 0;
    for (const auto& r : records)
    {
        if (! isMeasured(r))
        {
            body += unmeasuredLine(r);
            continue;
        }
        // Channels whose tail could not be judged are listed, but they never count toward the
        // accumulation warning.
        if (! r.tailValid)
        {
            body += "  " + r.name + ": wetness not judged (sustained source or too few gaps)\n";
            continue;
        }
        // Thresholds are in dB below the hit peak: above -25 is strong, above -38 moderate, above
        // -50 light, and anything else dry. Only strong and moderate tails are counted, and the
        // warning needs two or more of them.
        const char* tailClass = r.tail > -25.0f   ? "  (strong sustained tail)"
                                : r.tail > -38.0f ? "  (moderate tail energy)"
                                : r.tail > -50.0f ? "  (light tail energy)"
                                                  : "  (effectively dry)";
        if (r.tail > -38.0f)
            ++tails;
        body += "  " + r.name + ": Tail floor " + fixed(r.tail, 1) + " dB below hit peak" + tailClass + "\n";
    }
    if (tails >= 2)
        body += "  *** TAIL ACCUMULATION: " + integer(tails)
                + " channels with measured strong/moderate tails -- tails may sum and smear the mix; a tail can be "
                  "reverb, delay, instrument release or bleed, never assert which ***\n";
    return body;
}

std::string stereoSection(const std::vector<ChannelRecord>& records, const std::string& genre,
                          const ITolerances& tolerances)
{
    std::string body;
    bool phaseIssue = false;
    for (const auto& r : records)
    {
        if (! isMeasured(r))
        {
            body += unmeasuredLine(r);
            continue;
        }
        // The verdict suffix is the genre's stereo-correlation verdict, looked up by the stem type
        // resolved from the channel name.
        body += "  " + r.name + ": Width " + fixed(r.width, 2) + "  Corr " + fixed(r.correlation, 2)
                + tolerances.verdictSuffix(genre, tolerances.resolveStemType(r.name), "stereo_correlation",
                                           r.correlation, 2);
        // A correlation under 0.3 marks that line. It also adds one shared mono-compatibility
        // warning after the list, however many channels trigger it.
        if (r.correlation < 0.3f)
        {
            body += " ***";
            phaseIssue = true;
        }
        body += "\n";
    }
    if (phaseIssue)
        body += "  *** ONE OR MORE CHANNELS HAVE MONO COMPATIBILITY OR PHASE ISSUES ***\n";
    return body;
}

std::string hierarchySections(const std::vector<ChannelRecord>& records, const std::string& genre,
                              const ITolerances& tolerances)
{
    double sum = 0.0;
    int contributing = 0;
    int excluded = 0;
    // Only channels above -40 LUFS enter the average. Those between -55 and -40 are counted as
    // excluded, and those at or below -55 are neither. This loop covers every record, measured or
    // not.
    for (const auto& r : records)
    {
        if (r.loudness > -40.0f)
        {
            sum += static_cast<double>(r.loudness);
            ++contributing;
        }
        else if (r.loudness > -55.0f)
        {
            ++excluded;
        }
    }
    // With no contributing channel the average stays 0 and the whole MIX AVERAGE block is left
    // out.
    const float average = contributing > 0 ? static_cast<float>(sum / contributing) : 0.0f;

    std::string s;
    if (contributing >= 1)
    {
        s += "=== MIX AVERAGE LUFS (precomputed, use directly for HIERARCHY) ===\n";
        s += "  MIX_AVG_LUFS: " + fixed(average, 1) + " LUFS\n";
        s += "  Computed across " + integer(contributing) + " stems with LUFS > -40 dB.\n";
        if (excluded >= 1)
            s += "  Excluded: " + integer(excluded)
                 + " stem(s) below -40 LUFS (quiet FX returns, reverb sends, ambient channels) -- these are\n"
                   "  intentionally low and should NOT pull the loudness reference down.\n";
        s += "  HIERARCHY delta for any stem = (that stem's LUFS) - " + fixed(average, 1) + ".\n";
        s += "  Do NOT recompute this average yourself -- use this exact value.\n\n";
    }

    std::string rows;
    for (const auto& r : records)
    {
        const float loudness = r.loudness;
        // Rows are written for every channel above -55 LUFS, low-signal ones included; a NaN
        // loudness is skipped.
        if (! (loudness > -55.0f))
            continue;
        float delta = 0.0f;
        // A contributing channel is compared with the mean of the other contributors. For -10, -14
        // and -18 LUFS the sum is -42, so -10 gets -10 - (-32 / 2) = +6.0 dB. Channels below -40,
        // and a sole contributor, are compared with the plain average, which gives a sole
        // contributor a delta of 0.
        if (contributing >= 2 && loudness > -40.0f)
            delta = static_cast<float>(static_cast<double>(loudness)
                                       - (sum - static_cast<double>(loudness)) / (contributing - 1));
        else if (contributing >= 1)
            delta = loudness - average;

        std::string row = "  " + r.name + ": " + fixed(loudness, 1) + " LUFS | delta-from-mix-avg "
                          + signedFixed(delta) + " dB";
        const auto type = tolerances.resolveStemType(r.name);
        // An empty stem type means the name matched no alias, so no target lookup is made.
        if (type.empty())
        {
            row += " | stem-type=UNRESOLVED (channel name did not match the alias table) | no genre target -- use "
                   "general training and disclose";
        }
        else
        {
            const auto target = tolerances.stemHierarchyTarget(genre, type);
            if (! target.valid)
            {
                row += " | stem-type=" + type + " | " + genre
                       + " has no stem_hierarchy_db rule for this type -- use general training and disclose";
            }
            else
            {
                row += " | stem-type=" + type + " | " + genre + " target [" + signedFixed(target.min) + " to "
                       + signedFixed(target.max) + ", ideal " + signedFixed(target.ideal) + "] dB above/below mix avg";
                // The status allows 0.5 dB beyond either end of the range: with a target of -2 to
                // +2, a delta of -2.4 is still in range while -2.6 is below range.
                if (delta < static_cast<float>(target.min) - 0.5f)
                    row += " | STATUS: below range -- raise this stem";
                else if (delta > static_cast<float>(target.max) + 0.5f)
                    row += " | STATUS: above range -- lower this stem";
                else
                    row += " | STATUS: in range";
            }
        }
        rows += row + "\n";
    }
    // The hierarchy block and its instructions appear only when at least one row was written. The
    // genre name is spliced into the example line and the closing note.
    if (! rows.empty())
        s += "=== STEM HIERARCHY (F112, precomputed per-stem deltas + targets) ===\n" + rows + "\n"
             + "Use this block for the LEVEL HIERARCHY section of your response.\n"
               "EVERY stem in this block must get a HIERARCHY line -- not just kick,\n"
               "bass, snare, or vocal.  The genre-specific target for each stem type\n"
               "is precomputed above; cite it inline using the same bracket format\n"
               "the existing HIERARCHY example uses:\n"
               "  HIERARCHY: [<Stem>: <X.X> LUFS (avg-stem delta <+/-Y.Y> dB) vs\n"
               "  "
             + genre
             + " target <min> to <max>, ideal <ideal>] <fix-or-confirm>.\n"
               "If a stem's row says 'no genre target -- use general training and\n"
               "disclose', emit the HIERARCHY line WITH an explicit note that you\n"
               "are using general production knowledge for that stem type because\n"
               "NEMRO has no calibrated target for it on "
             + genre + ".\n\n";
    return s;
}

std::string masterVerdictSection(const AudioFigures& master, const std::string& genre, const ITolerances& tolerances)
{
    // Empty when the master's band figures are not flagged valid, or when the tolerances return no
    // verdicts for the genre.
    if (! measured(master.validityMask, ValidBands))
        return {};
    const auto verdicts = tolerances.bandVerdictBlock(genre, master.bandDb, master.rmsDb, "master");
    if (verdicts.empty())
        return {};
    return "=== MASTER-BUS BAND BALANCE VERDICTS (F81c, AUTHORITATIVE) ===\n" + verdicts
           + "These verdicts are the AUTHORITATIVE source for MASTER-BUS tonal\n"
             "balance: base every balance call on them, never contradict them.\n"
             "Do NOT invent balance verdicts from per-stem percentages -- those\n"
             "are within-stem ratios that always sum to 100%.\n"
             "The labels (Healthy / Watch / Problem) and this block are INTERNAL:\n"
             "never quote a label, never write 'flagged as', never explain the\n"
             "labeling system or its dB thresholds. Translate each non-Healthy\n"
             "verdict into natural engineer language: the band, the direction\n"
             "(too much / too little), roughly how far off, what it does to the\n"
             "sound, and what to do about it.\n\n";
}

bool isBusName(const std::string& n)
{
    // Exact matches catch plain bus labels, and substrings catch names like "drum bus" or "lead
    // vocals". " fx " needs a space on both sides, so a name ending in " fx" only matches when it
    // is exactly "fx".
    return n == "drums" || n == "synths" || n == "vocals" || n == "effects" || n == "fx"
           || containsAny(n, { "bus", " drums", " synths", " vocals", " effects", " fx ", "stack", "group" });
}

std::string detailBlock(const ChannelRecord& r, const ITolerances& tolerances)
{
    const auto type = tolerances.resolveStemType(r.name);
    const auto n = asciiLower(r.name);
    const bool percussive = isPercussiveSource(type, n);
    const bool multiSource = isBusName(n) || type == "fx" || type == "choir" || type == "backing_vocal"
                             || (type == "percussion" && ! isSingleSmallPercussion(n));
    // Order matters here. An unresolved type is UNKNOWN even for a bus name, and a multi-source
    // channel is MULTI_BUS even when it is percussive.
    const char* kind = type.empty()   ? "UNKNOWN"
                       : multiSource  ? "MULTI_BUS"
                       : percussive   ? "SINGLE_PERCUSSIVE"
                                      : "SINGLE_SUSTAINED";

    std::string s = r.name + ":";
    // Silent and low-signal channels get an exclusion notice in place of the classification. Their
    // frequency and level lines are still printed, following the validity flags.
    if (r.silent)
        s += "  [SILENT -- NO SIGNAL IN CAPTURE WINDOW -- not reliably measured; EXCLUDE from masking / buildup / "
             "phase / stereo / hierarchy / tail judgments; tell the engineer it did not play in this section and to "
             "re-run over a part of the track where it is active]";
    else if (r.lowSignal)
        s += "  [LOW SIGNAL THIS PASS -- only " + integer(r.signalTenths)
             + " signal samples; this channel barely played in this capture, so its readings are NOT reliable. "
               "EXCLUDE from masking / buildup / phase / stereo / hierarchy / tails. Tell the engineer it did not play "
               "enough in this section to assess, and to re-analyze over a part of the track where it is active.]";
    else
        s += std::string("  [classification: ") + kind + "]";
    s += "\n";

    s += "  Freq:    ";
    if (r.bandsValid)
    {
        static const char* const labels[7] = { "Sub ", " | Mud ", " | Box ", " | Mid ", " | Pres ", " | Harsh ", " | Air " };
        for (int b = 0; b < 7; ++b)
            s += std::string(labels[b]) + sharePercent(r.shares[b]) + "% (" + fixed(r.levels[b], 1) + " dBFS)";
    }
    else
    {
        s += "NOT_MEASURED";
    }

    s += "\n  Level:   ";
    if (r.levelValid)
        s += fixed(r.loudness, 1) + " LUFS | RMS " + fixed(r.rms, 1) + " dBFS | Peak " + fixed(r.peak, 1) + " dBFS";
    else
        s += "LUFS NOT_MEASURED | RMS NOT_MEASURED | Peak NOT_MEASURED";
    s += "\n";

    if (! isMeasured(r))
    {
        s += std::string("  Dyn/Stereo/Tails: [not reliably measured -- channel ")
             + (r.silent ? "had no signal" : "barely played")
             + " this pass; EXCLUDE from masking / buildup / phase / stereo / hierarchy / tail judgments and ask the "
               "engineer to re-run over a section where it is active]\n";
    }
    else
    {
        const auto dynamics = [&r](float value) {
            return r.dynamicsValid ? fixed(value, 1) + " dB" : std::string("NOT_MEASURED");
        };
        const auto stereo = [&r](float value) { return r.stereoValid ? fixed(value, 2) : std::string("NOT_MEASURED"); };
        s += "  Dyn:     Range " + dynamics(r.crest) + " | Variance " + dynamics(r.variance) + " | BodyDecay "
             + (r.decayValid ? general(r.decay) + " ms" : std::string("NOT_MEASURED")) + "\n";
        s += "  Stereo:  Width " + stereo(r.width) + " | Corr " + stereo(r.correlation) + "\n";
    }

    // A pitch confidence under 0.3 drops the whole character line, including flatness and THD.
    if (r.pitchConfidence < 0.3f)
    {
        s += "  Charact: [omitted -- percussive/noise content, pitch confidence < 0.3]\n";
    }
    else
    {
        s += std::string("  Charact: ") + oddEvenClass(r.oddEven) + " | Flatness " + fixed(r.flatness, 2) + " ("
             + shortFlatnessClass(r.flatness) + ")";
        if (r.thd > 0.5f)
        {
            s += std::string(" | THD: ") + harmonicRichnessClass(r.thd);
            // The percussive THD note is added only for percussive sources whose transient index
            // is above 5 and whose THD is above 25% and at most 85%.
            if (percussive && r.transient > 5.0f && r.thd > 25.0f && r.thd <= 85.0f)
                s += kPercussiveThdNote;
        }
        s += "\n";
    }

    if (r.clipping)
        s += "  *** CLIPPING ***\n";
    return s + "\n";
}

const char* const kBandWords[7] = { "Sub", "Mud", "Box", "Mid", "Presence", "Harsh", "Air" };

// "  metric: before -> after unit (+diff)\n" when the value moved by the threshold or more.
void metricLine(std::string& lines, const char* metric, const char* unit, float before, float after, float threshold)
{
    const float d = after - before;
    if (! reaches(std::fabs(d), threshold))
        return;
    // Values print with one decimal whatever the metric's threshold, and an empty unit leaves no
    // extra space before the difference.
    lines += std::string("  ") + metric + ": " + fixed(before, 1) + " -> " + fixed(after, 1)
             + (*unit != '\0' ? std::string(" ") + unit : std::string()) + " (" + (d > 0.0f ? "+" : "") + fixed(d, 1)
             + ")\n";
}
} // namespace

bool channelRecordClean(const ChannelRecord& r)
{
    // Clipping, a correlation under 0.2, a flatness over 0.5 or any band share over 38% makes the
    // channel unclean. buildAllChannelsRequest clears fullMixClean when any record fails this
    // test.
    bool problem = r.clipping || r.correlation < 0.2f || r.flatness > 0.5f;
    for (const float share : r.shares)
        problem = problem || share > 0.38f;
    return !problem;
}

ChannelRecord makeChannelRecord(const ChannelValue& channel, int slot)
{
    const ReaderFigures& f = channel.figures;
    const std::uint64_t mask = f.validityMask;
    ChannelRecord r;
    r.name = channelLabel(channel.name, slot);
    r.bandsValid = measured(mask, ValidBands);
    r.levelValid = measured(mask, ValidLevel);
    r.dynamicsValid = measured(mask, ValidDynamics);
    r.stereoValid = measured(mask, ValidStereo);
    r.decayValid = measured(mask, ValidDecay);
    for (int b = 0; b < 7; ++b)
    {
        r.shares[b] = f.bandFraction[b];
        r.levels[b] = f.bandDb[b];
    }
    // Integrated loudness is used when it is above -119, else momentary loudness; the silence test
    // below depends on this choice.
    r.loudness = f.integratedLufs > -119.0f ? f.integratedLufs : f.momentaryLufs;
    r.rms = f.activeRmsDb;
    r.peak = f.samplePeakDb;
    r.crest = f.crestFactorDb;
    r.variance = f.dynamicRangeVariance;
    r.transient = f.transientIndexDb;
    r.decay = f.decayTimeMs;
    r.tail = f.wetnessTailDb;
    r.tailValid = f.wetnessValid;
    r.width = f.stereoWidth;
    r.correlation = f.stereoCorrelation;
    r.oddEven = f.oddEvenRatio;
    r.flatness = f.spectralFlatness;
    r.thd = f.thdPercent;
    r.pitchConfidence = f.pitchConfidence;
    r.clipping = f.clipping;
    // Seconds are rounded to tenths, so 1.26 s gives 13. A non-finite or huge value gives 0, which
    // keeps the int conversion in range.
    const float tenths = std::nearbyint(f.secondsAccumulated * 10.0f);
    r.signalTenths = std::isfinite(tenths) && std::fabs(tenths) < 1.0e9f ? static_cast<int>(tenths) : 0;
    // Silent means loudness not above -55, which also catches NaN. Low signal needs a non-silent
    // channel with under 2 seconds accumulated, so the two flags are never both set.
    r.silent = ! (r.loudness > -55.0f);
    r.lowSignal = ! r.silent && f.secondsAccumulated < 2.0f;
    return r;
}

std::string allChannelsSections(const std::vector<ChannelRecord>& records, const std::string& genre,
                                const AudioFigures& liveMaster, const std::string& maskingReport,
                                const ITolerances& tolerances)
{
    // The section order is fixed. The first four headers are always written, while the hierarchy
    // and master verdict parts can add nothing.
    std::string s = "=== FREQUENCY CLASHES ===\n" + clashSection(records) + "\n";
    s += "=== DYNAMICS & COMPRESSION ===\n" + dynamicsSection(records) + "\n";
    s += "=== SPACE (MEASURED TAIL EVIDENCE) ===\n" + spaceSection(records) + "\n";
    s += "=== STEREO & PHASE ===\n" + stereoSection(records, genre, tolerances) + "\n";
    s += hierarchySections(records, genre, tolerances);
    s += masterVerdictSection(liveMaster, genre, tolerances);
    s += maskingReportOrNotice(maskingReport);
    s += "=== FULL CHANNEL DETAIL ===\n";
    // Every record gets a detail block, unmeasured ones included.
    for (const auto& r : records)
        s += detailBlock(r, tolerances);
    return s;
}

AllChannelsChanges allChannelsChanges(const std::map<int, ReaderFigures>& previous,
                                      const std::vector<LiveChannel>& current, const std::string& savedBaseline,
                                      const std::string& lastFullMixAnswer, const std::string& genre,
                                      const ITolerances& tolerances)
{
    AllChannelsChanges texts;
    // On a first pass there are no previous figures. Only the saved baseline text is returned,
    // when one exists, and the changes and previous-answer texts stay empty.
    if (previous.empty())
    {
        if (! savedBaseline.empty())
            texts.baseline = "\n\nBASELINE (the engineer's FIRST Full-Mix Analyze ever, restored from saved project "
                             "state -- they are reopening after a previous session):\n"
                             + savedBaseline;
        return texts;
    }
    if (! lastFullMixAnswer.empty())
        texts.previousAnswer = "\n\nPREVIOUS FULL MIX ANALYSIS (what NEMRO told the engineer last time -- this is a "
                               "NEW pass after they made changes):\n"
                               + excerpt(lastFullMixAnswer, 900);

    std::string report;
    // Each previous slot is matched with the current channel in the same slot, and the last match
    // wins if several share it. Slots that are gone or invalid now are skipped, so removed
    // channels are not reported.
    for (const auto& [slot, p] : previous)
    {
        const LiveChannel* now = nullptr;
        for (const auto& c : current)
            if (c.slot == slot)
                now = &c;
        if (now == nullptr || ! now->value.valid)
            continue;
        const ReaderFigures s = withIntegratedLoudness(now->value.figures);
        const auto name = channelLabel(now->value.name, slot);
        ResolvedRange targets[7];
        // The seven band targets come from the genre and the stem type resolved from the current
        // label; they feed bandChangeVerdict below.
        tolerances.bandTargets(genre, tolerances.resolveStemType(name), targets);

        std::string lines;
        metricLine(lines, "LUFS", "LUFS", p.displayLufs, s.displayLufs, 0.3f);
        metricLine(lines, "Peak", "dBFS", p.samplePeakDb, s.samplePeakDb, 0.3f);
        metricLine(lines, "DynRange", "dB", p.crestFactorDb, s.crestFactorDb, 0.3f);
        metricLine(lines, "DynVariance", "dB", p.dynamicRangeVariance, s.dynamicRangeVariance, 0.2f);
        // Decay is compared only when both passes flagged it measured; the other metrics are
        // compared regardless of their validity flags.
        if (measured(p.validityMask, ValidDecay) && measured(s.validityMask, ValidDecay))
            metricLine(lines, "BodyDecay", "ms", p.decayTimeMs, s.decayTimeMs, 5.0f);
        metricLine(lines, "Width", "", p.stereoWidth, s.stereoWidth, 0.03f);
        metricLine(lines, "Corr", "", p.stereoCorrelation, s.stereoCorrelation, 0.03f);
        for (int b = 0; b < 7; ++b)
        {
            // A band line is written when reaches accepts a move of 0.3 dB. It carries the verdict
            // and the shift text for that move.
            const float d = s.bandDb[b] - p.bandDb[b];
            if (! reaches(std::fabs(d), 0.3f))
                continue;
            lines += std::string("  ") + kBandWords[b] + ": " + fixed(p.bandDb[b], 1) + " -> " + fixed(s.bandDb[b], 1)
                     + " dBFS (" + (d > 0.0f ? "+" : "") + fixed(d, 1) + ")  ["
                     + bandChangeVerdict(p.bandDb[b], p.activeRmsDb, s.activeRmsDb, targets[b], d) + " -- band "
                     + bandShiftText(d) + "]\n";
        }
        if (lines.empty())
            continue;
        // The header is written once, before the first channel with changes. Channels with no
        // reportable change are left out.
        if (report.empty())
            report = "CHANGES SINCE LAST ANALYZE:\n";
        report += name + ":\n" + lines;
    }
    // When no channel changed, the delta slot still carries an explicit no-change line.
    if (report.empty())
        report = "CHANGES SINCE LAST ANALYZE: No significant measurement changes detected on any channel.\n";
    texts.changes = "\n\n" + report;
    return texts;
}

AllChannelsRequest buildAllChannelsRequest(const AllChannelsInput& in, const ITolerances& tolerances)
{
    AllChannelsRequest r;
    std::vector<ChannelRecord> records;
    std::string antiPatterns;
    for (const auto& c : in.channels)
    {
        // Invalid or inactive channels are left out of the records and the anti-pattern detection,
        // although allChannelsChanges below still receives the full channel list.
        if (! c.value.valid || ! c.active)
            continue;
        records.push_back(makeChannelRecord(c.value, c.slot));
        antiPatterns += detectAntiPatterns(c.value.figures, records.back().name, in.genre, tolerances);
    }

    // With no usable channel, the request falls back to the master bus. The summary is both posted
    // as the message and sent as the prompt, and the genre block is taken from the live master's
    // genre.
    if (records.empty())
    {
        const auto summary = buildAnalysisSummary(in.liveMaster, tolerances);
        r.outcome = AllChannelsRequest::Outcome::MasterFallback;
        r.message = "No active Reader channels detected. Analyzing master bus.\n\n" + summary;
        std::string prompt = "Please give me a full NEMRO advisory analysis of my master bus.\n\n" + summary;
        const auto genreBlock = followupGenreToleranceBlock(in.liveMaster.genre, false, tolerances);
        if (! genreBlock.empty())
            prompt += "\n\n" + genreBlock;
        r.body.messages.push_back({ "user", std::move(prompt) });
        r.body.kind = "master_fallback";
        return r;
    }

    bool signal = false;
    for (const auto& record : records)
        signal = signal || record.loudness > -60.0f;
    if (! signal)
    {
        r.outcome = AllChannelsRequest::Outcome::NoSignal;
        r.message = "No audio signal detected on any channel.\n\nPlay your mix during the countdown, then click Analyze "
                    "again.";
        return r;
    }

    r.outcome = AllChannelsRequest::Outcome::Request;
    // fullMixClean starts true and is cleared by the first record that fails channelRecordClean.
    // The names, types and clipping list follow record order.
    r.fullMixClean = true;
    std::string clipping;
    std::vector<std::string> types;
    for (const auto& record : records)
    {
        if (!channelRecordClean(record))
            r.fullMixClean = false;
        r.names.push_back(record.name);
        types.push_back(tolerances.resolveStemType(record.name));
        if (record.clipping)
            clipping += (clipping.empty() ? "" : ", ") + record.name;
    }
    std::string active;
    for (const auto& name : r.names)
        active += (active.empty() ? "" : ", ") + name;

    r.sections = allChannelsSections(records, in.genre, in.liveMaster.figures, in.maskingReport, tolerances);
    const auto changes =
        allChannelsChanges(in.previous, in.channels, in.savedBaseline, in.lastFullMixAnswer, in.genre, tolerances);

    // The recent history goes first, then one user message with any anti-pattern text placed ahead
    // of the sections.
    r.body.messages = recentHistory(in.transcript);
    r.body.messages.push_back({ "user", antiPatterns.empty() ? r.sections : antiPatterns + "\n" + r.sections });
    r.body.kind = "analyze";
    // Channel names and resolved types are sent as lists and the rest as text fields. baseline,
    // prev and delta come from allChannelsChanges and can be empty.
    r.body.slots = { BodySlot::list("channels", r.names),
                     BodySlot::list("channel_types", types),
                     BodySlot::field("active", active),
                     BodySlot::field("advice", adviceSlotText(in.adviceBullets)),
                     BodySlot::field("baseline", changes.baseline),
                     BodySlot::field("prev", changes.previousAnswer),
                     BodySlot::field("delta", changes.changes),
                     BodySlot::field("clipping", clipping),
                     BodySlot::field("lang_directive", buildLanguageDirective(in.language)),
                     BodySlot::field("lang_block", languageOutputBlock(in.language)) };
    return r;
}
} // namespace nemro::prompt
