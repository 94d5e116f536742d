/*
 * Turns measurement records into the pictures of the chat pane's visual view and judges each value
 * against the genre ranges the tolerance interface serves. The three picture builders each return
 * a VisualModel: tiles for single values, made by makeValueTile, and rows for bands or channels,
 * with a status from 0 to 3 and a scale the row is drawn on. When there is nothing to show, a
 * builder returns a model that holds only its empty text. boxSourceFigures copies one source of a
 * measurement box into AudioFigures, and boxPictures builds the master and per-channel figures and
 * the clean marks from that.
 */
#include "chat/text/VisualModel.h"

#include "chat/text/PromptFormat.h"
#include "chat/text/PromptRecords.h"
#include "chat/text/AllChannels.h"
#include "engine/evidence/MeasurementBoxV2.h"

#include <algorithm>

namespace nemro::chat
{

using nemro::measurement_v2::MetricValidityBit;
using nemro::prompt::measured;
using nemro::prompt::ResolvedRange;

// Index b of this table is also the band index into bandDb, bandFraction and the seven band
// targets, so the order Sub to Air must match theirs; the key is used as a tolerance key, and with
// "_pct" appended for channel band shares.
const VisualBand kVisualBands[7] = {
    { "Sub", "sub", "20-80 Hz" },          { "Mud", "mud", "80-300 Hz" },    { "Box", "box", "300-600 Hz" },
    { "Mid", "mid", "600 Hz-2 kHz" },      { "Presence", "presence", "2-5 kHz" },
    { "Harsh", "harsh", "5-8 kHz" },       { "Air", "air", "8-20 kHz" },
};

namespace
{
// v with exactly d decimals; with 0 decimals rounded to the nearest whole number, ties to even.
std::string fmt(double v, int decimals)
{
    return decimals <= 0 ? prompt::rounded(v) : prompt::fixed(v, decimals);
}

std::string fmt1(double v)
{
    return prompt::fixed(v, 1);
}

// The ranges are single-precision figures of the tolerance document, served widened.
float lo(const ResolvedRange& r)
{
    // Narrowing a widened float back gives exactly the float the document held, so a value that
    // sits on a range edge compares as inside.
    return static_cast<float>(r.min);
}

float hi(const ResolvedRange& r)
{
    return static_cast<float>(r.max);
}

// Everything but emptyText keeps its default, and a non-empty emptyText makes the pane show the
// empty state.
VisualModel empty(const char* text)
{
    VisualModel model;
    model.emptyText = text;
    return model;
}
} // namespace

// Four cases: a measured value with a valid range is judged 0 or 2; a measured value without a
// range is shown unjudged; a valid range without a value shows the target; with neither, only "not
// captured" is shown. Only the first case changes the status from 3.
VisualTile makeValueTile(const std::string& label, double value, int decimals, const ResolvedRange& range, bool valid)
{
    VisualTile tile;
    tile.label = label;
    tile.status = 3;
    // Built before the branches because two of them use it; when the range is invalid, the text is
    // built but not used.
    const std::string target = "target " + fmt(range.min, decimals) + " to " + fmt(range.max, decimals);
    if (valid && range.valid)
    {
        tile.valueText = fmt(value, decimals);
        tile.note = target;
        // The value is compared as a float as well, so both sides of the comparison have single
        // precision.
        const auto v = static_cast<float>(value);
        if (lo(range) <= v && v <= hi(range))
            tile.status = 0;
        else
        {
            tile.status = 2;
            // Example: range -14 to -9, value -7.2, 1 decimal gives the note "target -14.0 to -9.0
            // (1.8 out)". With 0 decimals the distance still shows one decimal.
            const float distance = v > hi(range) ? v - hi(range) : lo(range) - v;
            tile.note += "  (" + prompt::fixed(distance, std::max(decimals, 1)) + " out)";
        }
    }
    else if (valid)
    {
        tile.valueText = fmt(value, decimals);
        tile.note = "no genre target";
    }
    else if (range.valid)
    {
        tile.valueText = "NOT_MEASURED";
        tile.note = target + "  (not captured)";
    }
    else
    {
        tile.valueText = "NOT_MEASURED";
        tile.note = "not captured";
    }
    return tile;
}

int bandVerdictStatus(const std::string& verdict)
{
    // The text is matched exactly only for "Healthy"; "(Watch" is tested before "(Problem)", so a
    // text holding both gives 1.
    if (verdict == "Healthy")
        return 0;
    // "(Watch)" and "(Watch -- within 0.5 dB of range edge)": both lie outside the range by
    // at most 2 dB.
    if (prompt::contains(verdict, "(Watch"))
        return 1;
    if (prompt::contains(verdict, "(Problem)"))
        return 2;
    return 3;
}

VisualModel masteringPicture(const AudioFigures* analysis, const std::string& genre, const prompt::ITolerances& tolerances)
{
    if (analysis == nullptr)
        return empty("Run a Mastering analysis (play the track start to finish, then Stop) and the master-bus picture "
                     "appears here.");

    const AudioFigures& a = *analysis;
    // Master figures are looked up under the "master" stem type of the chosen genre.
    const auto range = [&](const char* key) { return tolerances.resolvedRange(genre, "master", key); };
    const auto valid = [&](MetricValidityBit bit) { return measured(a.validityMask, bit); };

    VisualModel model;
    model.tiles = {
        makeValueTile("INTEGRATED LUFS", a.lufsIntegrated, 1, range("lufs_integrated"), valid(MetricValidityBit::ValidLoudness)),
        makeValueTile("TRUE PEAK dBTP", a.truePeakDb, 1, range("true_peak"), valid(MetricValidityBit::ValidTruePeak)),
        makeValueTile("LRA LU", a.lra, 1, range("lra"), valid(MetricValidityBit::ValidLra)),
        makeValueTile("STEREO WIDTH", a.stereoWidth, 2, range("stereo_width"), valid(MetricValidityBit::ValidStereo)),
    };

    ResolvedRange targets[7];
    tolerances.bandTargets(genre, "master", targets);
    // Band rows are judged only when both the level and the band bits are set, because each row is
    // a band level taken relative to the RMS level.
    const bool judged = valid(MetricValidityBit::ValidLevel) && valid(MetricValidityBit::ValidBands);
    for (int b = 0; b < 7; ++b)
    {
        VisualRow row;
        row.label = kVisualBands[b].name;
        row.note = kVisualBands[b].note;
        // Example: a band at -24 dB with an RMS of -18 dB gives -6, which is 6 dB below the mix
        // RMS.
        row.value = a.bandDb[b] - a.rmsDb;
        row.hasTarget = targets[b].valid;
        if (judged)
        {
            row.targetLo = lo(targets[b]);
            row.targetHi = hi(targets[b]);
            // The tolerance verdict text is shown as it is, and its status is read back from that
            // text.
            row.valueText = tolerances.bandVerdict(targets[b], row.value, a.bandDb[b], kVisualBands[b].key);
            row.status = bandVerdictStatus(row.valueText);
            // The scale spans the value and the target with 4 dB to spare: value -6 with target
            // -10 to -8 gives -14 to -2.
            row.scaleMin = (row.hasTarget ? std::min(row.value, row.targetLo) : row.value) - 4.0f;
            row.scaleMax = (row.hasTarget ? std::max(row.value, row.targetHi) : row.value) + 4.0f;
        }
        else
        {
            row.valueText = "NOT_MEASURED";
            row.status = 3;
            row.scaleMin = row.value - 4.0f;
            row.scaleMax = row.value + 4.0f;
        }
        model.rows.push_back(row);
    }

    model.title = "Master bus vs " + genre + " targets";
    model.subtitle = "BAND BALANCE (dB below mix RMS)";
    model.footer = "From your last Mastering analysis. NEMRO guides, your ears decide.";
    return model;
}

VisualModel fullMixPicture(const std::vector<FullMixChannel>& channels, const std::string& genre,
                           const prompt::ITolerances& tolerances)
{
    if (channels.empty())
        return empty("Run a Full Mix analysis and the level hierarchy across your channels appears here.");

    // Channels at or below -60 LUFS count as silent and are left out of both the average and the
    // rows.
    int n = 0;
    float sum = 0.0f;
    for (const auto& c : channels)
        if (c.lufs > -60.0f)
        {
            ++n;
            sum += c.lufs;
        }
    if (n == 0)
        return empty("The last Full Mix capture read silent on every channel. Re-analyze during playback.");
    // Example: channels at -20, -16 and -70 LUFS give n = 2 and an average of -18.
    const float average = sum / static_cast<float>(n);

    VisualModel model;
    VisualTile tile;
    tile.label = "MIX AVG LUFS";
    tile.valueText = fmt1(average);
    tile.note = std::to_string(n) + " active channels";
    model.tiles.push_back(tile);

    for (const auto& c : channels)
    {
        // Written as a negation of the test above, so it skips exactly the channels left out of
        // the average, a NaN reading among them.
        if (!(c.lufs > -60.0f))
            continue;
        VisualRow row;
        // An unnamed channel is labelled by its 1-based slot, so slot 0 shows "Ch 1".
        row.label = c.name.empty() ? "Ch " + std::to_string(c.slot + 1) : c.name;
        const std::string stemType = tolerances.resolveStemType(c.name);
        row.note = stemType;
        // Example: -16 LUFS against an average of -18 gives +2.
        row.value = c.lufs - average;
        const ResolvedRange target = tolerances.stemHierarchyTarget(genre, stemType);
        float low = row.value;
        float high = row.value;
        if (!target.valid)
        {
            row.valueText = "no genre rule";
            row.status = 3;
        }
        else
        {
            row.targetLo = lo(target);
            row.targetHi = hi(target);
            row.hasTarget = true;
            // The range is inclusive. With a target of -4 to 0, a value of +2 reads "2.0 dB above
            // its slot".
            if (row.targetLo <= row.value && row.value <= row.targetHi)
            {
                row.valueText = "in its slot";
                row.status = 0;
            }
            else if (row.value > row.targetHi)
            {
                row.valueText = fmt1(row.value - row.targetHi) + " dB above its slot";
                row.status = 2;
            }
            else
            {
                row.valueText = fmt1(row.targetLo - row.value) + " dB below its slot";
                row.status = 2;
            }
            low = std::min(row.value, row.targetLo);
            high = std::max(row.value, row.targetHi);
        }
        // Each row's scale covers at least -10 to +10 dB, and 3 dB beyond the value and the
        // target.
        row.scaleMin = std::min(low - 3.0f, -10.0f);
        row.scaleMax = std::max(high + 3.0f, 10.0f);
        model.rows.push_back(row);
    }

    model.title = "Full Mix vs " + genre + " hierarchy";
    model.subtitle = "LEVEL HIERARCHY (dB vs mix average)";
    model.footer = "From your last Full Mix analysis. NEMRO guides, your ears decide.";
    return model;
}

ChannelPicture channelPicture(const ChannelView& view, const std::string& genre, const prompt::ITolerances& tolerances)
{
    ChannelPicture picture;
    // Only slots 0 to 31 count as a selection. Outside that, RESET is hidden and PEAK/AVG keeps
    // its state, because peakAvgVisible is left without a value.
    if (view.chip < 0 || view.chip > 31)
    {
        picture.resetVisible = false;
        picture.model = empty("Select a channel to see its live measurements.");
        return picture;
    }
    // A frozen snapshot is shown even when the valid flag is not set; only a live view needs a
    // running Reader.
    const bool live = !view.frozen;
    if (live && !view.valid)
    {
        picture.resetVisible = false;
        picture.model = empty("No NEMRO Reader is running on this channel. Add one to see live measurements here.");
        return picture;
    }
    // RESET appears only on a frozen snapshot and PEAK/AVG only on a live one.
    picture.resetVisible = view.frozen;
    picture.peakAvgVisible = live;

    const ReaderFigures& f = view.figures;
    // The PEAK choice has no effect on a frozen snapshot, which always shows the averaged figures.
    const bool peak = live && view.peak;
    const std::string stemType = tolerances.resolveStemType(view.name);
    const auto range = [&](const std::string& key) { return tolerances.resolvedRange(genre, stemType, key); };
    const auto valid = [&](MetricValidityBit bit) { return measured(f.validityMask, bit); };

    VisualModel& model = picture.model;
    model.tiles.push_back(makeValueTile("SHORT LUFS", f.displayLufs, 1, range("lufs_short"),
                                        valid(MetricValidityBit::ValidLoudness)));

    VisualTile transient = makeValueTile("TRANSIENT", peak ? f.transientHoldDb : f.transientIndexDb, 1,
                                         range("transient_index"), valid(MetricValidityBit::ValidTransient));
    // The note changes only for a measured peak reading; otherwise makeValueTile's note stays.
    if (valid(MetricValidityBit::ValidTransient) && peak)
        transient.note = "peak / live meter";
    model.tiles.push_back(transient);

    const auto timeTile = [&](const char* label, float average, float lastHit, int decimals, const char* key,
                              MetricValidityBit bit, const char* missing) {
        // makeValueTile runs even for an unmeasured metric; the fields it set are then overwritten
        // with "--", the reason given for the metric, and status 3.
        VisualTile tile = makeValueTile(label, peak ? lastHit : average, decimals, range(key), valid(bit));
        if (!valid(bit))
        {
            tile.valueText = "--";
            tile.note = missing;
            tile.status = 3;
        }
        else if (peak)
            tile.note = "peak / last hit";
        return tile;
    };
    model.tiles.push_back(timeTile("ATTACK MS", f.attackTimeMs, f.lastAttackMs, 1, "attack_ms",
                                   MetricValidityBit::ValidAttack, "no resolvable attack captured"));
    model.tiles.push_back(timeTile("TAIL MS", f.decayTimeMs, f.lastDecayMs, 0, "decay_ms", MetricValidityBit::ValidDecay,
                                   "no resolvable tail captured"));

    VisualTile pitch = makeValueTile("PITCH Hz", f.pitchHz, 0, range("fundamental_hz"), valid(MetricValidityBit::ValidPitch));
    // An invalid pitch is shown as unpitched rather than with makeValueTile's "NOT_MEASURED".
    if (!valid(MetricValidityBit::ValidPitch))
    {
        pitch.valueText = "--";
        pitch.note = "unpitched (percussive/noise)";
        pitch.status = 3;
    }
    model.tiles.push_back(pitch);
    // Flatness gets a default-constructed range instead of a tolerance lookup.
    model.tiles.push_back(makeValueTile("FLATNESS", f.spectralFlatness, 2, ResolvedRange {},
                                        valid(MetricValidityBit::ValidSpectralFlatness)));

    for (int b = 0; b < 7; ++b)
    {
        VisualRow row;
        row.label = kVisualBands[b].name;
        row.note = kVisualBands[b].note;
        // A band fraction becomes a percentage, so 0.25 shows as 25.
        row.value = f.bandFraction[b] * 100.0f;
        const ResolvedRange target = range(std::string(kVisualBands[b].key) + "_pct");
        row.hasTarget = target.valid;
        if (row.hasTarget)
        {
            row.targetLo = lo(target);
            row.targetHi = hi(target);
            if (row.targetLo <= row.value && row.value <= row.targetHi)
            {
                row.valueText = "in range";
                row.status = 0;
            }
            else if (row.value > row.targetHi)
            {
                // Example: target 10 to 30 % with 36 % reads "+6.0 over". Readings under the range
                // have no sign.
                row.valueText = "+" + fmt1(row.value - row.targetHi) + " over";
                row.status = 2;
            }
            else
            {
                row.valueText = fmt1(row.targetLo - row.value) + " under";
                row.status = 2;
            }
        }
        else
        {
            row.valueText = "no target";
            row.status = 3;
        }
        // The band's dBFS level is appended to every row, whatever its status.
        row.valueText += "  " + fmt1(f.bandDb[b]) + " dBFS";
        row.scaleMin = 0.0f;
        // The scale starts at 0 and ends 15% above the largest of target high, value and 20.
        // Example: value 36 with target high 30 gives 41.4. Without a target, targetHi stays at
        // its default of 0.
        row.scaleMax = std::max({ row.targetHi, row.value, 20.0f }) * 1.15f;
        model.rows.push_back(row);
    }

    // A band far above its range leaves the others short of theirs: name it on them.
    int squeezer = -1;
    // Starting at 0 means only a band strictly above its range can be the squeezer. Of several,
    // the one furthest over wins, and on a tie the earlier band is kept.
    float furthest = 0.0f;
    for (int b = 0; b < 7; ++b)
    {
        const VisualRow& row = model.rows[static_cast<std::size_t>(b)];
        if (row.hasTarget && row.value - row.targetHi > furthest)
        {
            furthest = row.value - row.targetHi;
            squeezer = b;
        }
    }
    if (squeezer >= 0)
        for (int b = 0; b < 7; ++b)
        {
            VisualRow& row = model.rows[static_cast<std::size_t>(b)];
            // Only bands below their range are relabelled. Their status becomes 1 (watch) and the
            // under text is replaced, while the dBFS level is kept.
            if (b != squeezer && row.hasTarget && row.value < row.targetLo)
            {
                row.status = 1;
                row.valueText = "squeezed by " + std::string(kVisualBands[squeezer].name) + "  " + fmt1(f.bandDb[b]) + " dBFS";
            }
        }

    // The stem type in brackets is left out when no stem type matched the name, and " (live)"
    // marks an unfrozen view.
    model.title = view.name + (stemType.empty() ? "" : " (" + stemType + ")") + " vs " + genre + (live ? " (live)" : "");
    model.subtitle = "BAND SHARE (% of this stem's energy)";
    if (stemType.empty())
        model.subtitle += "  No stem type matched this channel name, so only measurements are shown.";
    model.footer = view.frozen ? "Frozen at this channel's last analysis. Press RESET to follow live audio again."
                               : "LIVE - following the audio. Run an Analyze to freeze these with a verdict.";
    return picture;
}

namespace
{
using namespace nemro::box_v2;

// The box's value of one metric over `target`, where the box holds it.
void take(const SourceBox& source, Metric metric, float& target)
{
    // The target is written only when the cell is present, so absent metrics keep the AudioFigures
    // defaults.
    if (const ScalarCell& cell = source.cell(metric); cell.present)
        target = cell.value;
}

void take(const SourceBox& source, Metric metric, bool& target)
{
    // Any non-zero cell value reads as true.
    if (const ScalarCell& cell = source.cell(metric); cell.present)
        target = cell.value != 0.0f;
}

template <std::size_t N>
void take(const VectorCell<N>& cell, float (&target)[N])
{
    // The template size ties the copy to the array length, so exactly N values are written.
    if (cell.present)
        std::copy(cell.values.begin(), cell.values.end(), target);
}
} // namespace

AudioFigures boxSourceFigures(const SourceBox& source)
{
    AudioFigures a;
    take(source, MOMENTARY_LUFS, a.lufsMomentary);
    take(source, INTEGRATED_LUFS, a.lufsIntegrated);
    take(source, SAMPLE_PEAK_DB, a.peakDb);
    take(source, TRUE_PEAK_DB, a.truePeakDb);
    take(source, ACTIVE_RMS_DB, a.rmsDb);
    take(source.band_fraction, a.bandShare);
    take(source.band_db, a.bandDb);
    // The crest factor fills both the dynamic range and the crest factor fields.
    take(source, CREST_FACTOR_DB, a.dynamicRangeDb);
    take(source, CREST_FACTOR_DB, a.crestFactorDb);
    take(source, DYNAMIC_RANGE_VARIANCE, a.dynamicRangeVariance);
    take(source, TRANSIENT_INDEX_DB, a.transientRatio);
    take(source, STEREO_CORRELATION, a.stereoCorrelation);
    take(source, STEREO_WIDTH, a.stereoWidth);
    take(source, LR_IMBALANCE_DB, a.lrImbalanceDb);
    take(source, LRA, a.lra);
    take(source, LOUDEST_SHORT_TERM_LUFS, a.lufsShortMax);
    take(source, QUIETEST_SHORT_TERM_LUFS, a.lufsShortMin);
    take(source, MONO_FOLD_LOSS_DB, a.monoFoldLossDb);
    take(source, DC_OFFSET, a.dcOffset);
    take(source, SPECTRAL_SLOPE_DB_PER_OCT, a.spectralSlope);
    take(source.band_correlation, a.bandCorrelation);
    take(source, THD_PERCENT, a.thdPercent);
    take(source, ODD_EVEN_RATIO, a.oddEvenRatio);
    take(source, SPECTRAL_FLATNESS, a.spectralFlatness);
    take(source, CLIPPING, a.clipping);
    take(source, TRUE_PEAK_CLIP, a.truePeakClip);
    take(source, NOISE_FLOOR_DB, a.noiseFloorDb);
    take(source, SIBILANCE_RATIO, a.sibilanceRatio);
    take(source, RESONANCE1_HZ, a.resonance1Hz);
    take(source, RESONANCE1_DB, a.resonance1Db);
    take(source, RESONANCE1_Q, a.resonance1Q);
    take(source, RESONANCE2_HZ, a.resonance2Hz);
    take(source, RESONANCE2_DB, a.resonance2Db);
    take(source, RESONANCE2_Q, a.resonance2Q);
    take(source, SHORT_TERM_LEVEL_RANGE, a.shortTermRange);
    take(source, PITCH_HZ, a.pitchHz);
    take(source, PITCH_STABILITY_CENTS, a.pitchStabilityCents);
    take(source, DURATION_SEC, a.analysisDurationSec);
    take(source, SILENCE_RATIO, a.silenceRatio);
    take(source, LOW_CONFIDENCE, a.lowConfidence);
    // The frame count is truncated toward zero by the cast.
    if (const ScalarCell& frames = source.cell(SPECTRAL_FRAMES); frames.present)
        a.spectralFrames = static_cast<std::int32_t>(frames.value);
    take(source.signal_fingerprint, a.fingerprint);
    // Validity, identities, source kind and transport span are copied whether or not any cell is
    // present.
    a.validityMask = source.validity_mask;
    a.captureId = source.source_capture_id;
    a.captureGeneration = source.analysis_run_id;
    a.sourceKind = source.source_kind;
    a.transportStartSample = source.transport_start_sample;
    a.transportEndSample = source.transport_end_sample;
    return a;
}

BoxPictures boxPictures(const MeasurementBoxV2& box)
{
    BoxPictures pictures;
    pictures.master = boxSourceFigures(box.master);
    const AudioFigures& m = pictures.master;
    // Example: a true peak of -0.8 dBTP makes the master not clean even with no clip flags.
    pictures.masterClean = !m.clipping && !m.truePeakClip && m.truePeakDb <= -1.0f;

    // Starts true, so a box with no ingested channel counts as clean.
    pictures.channelsClean = true;
    for (std::size_t slot = 0; slot < box.chips.size(); ++slot)
    {
        // Slots the box did not take in are skipped, and channel.slot keeps the box index, so the
        // slots kept can have gaps.
        if (!box.chip_ingested[slot])
            continue;
        const SourceBox& chip = box.chips[slot];
        const AudioFigures a = boxSourceFigures(chip);
        BoxPictures::Channel channel;
        channel.slot = static_cast<int>(slot);
        channel.name = chip.display_name;
        ReaderFigures& f = channel.figures;
        f.momentaryLufs = a.lufsMomentary;
        f.integratedLufs = a.lufsIntegrated;
        f.displayLufs = a.lufsIntegrated > -119.0f ? a.lufsIntegrated : a.lufsMomentary;
        f.samplePeakDb = a.peakDb;
        f.activeRmsDb = a.rmsDb;
        std::copy(std::begin(a.bandShare), std::end(a.bandShare), f.bandFraction);
        std::copy(std::begin(a.bandDb), std::end(a.bandDb), f.bandDb);
        f.stereoWidth = a.stereoWidth;
        f.stereoCorrelation = a.stereoCorrelation;
        f.spectralFlatness = a.spectralFlatness;
        f.clipping = a.clipping;
        f.validityMask = a.validityMask;

        // Only clipping, correlation, flatness and band shares feed the check, and a single
        // unclean channel makes channelsClean false for good.
        prompt::ChannelRecord record;
        record.clipping = a.clipping;
        record.correlation = a.stereoCorrelation;
        record.flatness = a.spectralFlatness;
        std::copy(std::begin(a.bandShare), std::end(a.bandShare), record.shares);
        pictures.channelsClean = pictures.channelsClean && prompt::channelRecordClean(record);
        pictures.channels.push_back(std::move(channel));
    }
    return pictures;
}

} // namespace nemro::chat
