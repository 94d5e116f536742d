/*
 * Implements the spectrum popdown's decisions as pure functions over constant tables, with no
 * state shared between calls, so they can be called in any order. Frequencies are sorted into
 * seven bands, and each genre gets share thresholds per band. The masking and build-up engines'
 * events are reduced to per-band levels, which chooseNote ranks and noteText words. The rest maps
 * FFT bins and dB values into the FFT plot's coordinates. summariseMasking writes into a summary
 * owned by the caller, and it resets that summary first.
 */
#include "editor/SpectrumRules.h"

#include "editor/NemroCol.h"

#include <algorithm>
#include <cmath>

namespace nemro::spectrum
{

namespace
{

// These are indexed by band number, so their order must match the Band enum; noteBandName and
// noteText read them.
const char* const kFixBandNames[kBands] = { "SUB", "MUD", "BOX", "MID", "PRES", "HARSH", "AIR" };

// noteText appends the final full stop itself, so none of these hints ends with one.
const char* const kMaskHints[kBands] = {
    "Sidechain or cut below 80Hz",
    "High-pass non-bass elements, notch 200-300Hz",
    "Notch 300-500Hz on competing elements",
    "Separate with EQ cuts, avoid vocal/guitar clash",
    "Cut upper-mids on non-lead elements",
    "De-ess or high-shelf the clashing sources",
    "Reduce air / high-shelf multiple channels",
};

const char* const kBuildupHints[kBands] = {
    "Sub buildup: roll off sub on non-bass elements",
    "Mud buildup: high-pass everything above 100Hz that doesn't need body",
    "Box buildup: notch 300-500Hz on multiple tracks",
    "Mid buildup: thin out rhythm guitars or pads in the mids",
    "Presence buildup: reduce upper-mids on non-lead elements",
    "Harshness buildup: gentle high-shelf cut across multiple channels",
    "Air buildup: roll off high-shelf on non-lead channels",
};

const char* const kHotHints[kBands] = {
    "Pull the sub back toward the genre target",
    "Ease the low-mids down toward the genre range",
    "Trim the boxy 300-600Hz region toward the genre range",
    "Bring the mids down toward the genre range",
    "Reduce presence toward the genre range",
    "Tame the harsh 5-8kHz toward the genre range",
    "Roll the air back toward the genre range",
};

// These name the band indices in the genre table rows below.
enum Band
{
    sub = 0,
    mud = 1,
    box = 2,
    mid = 3,
    presence = 4,
    harsh = 5,
    air = 6
};

struct BandRow
{
    // Trailing BandRow entries that a row leaves out are value-initialised to -1, and
    // genreThresholds skips them.
    int band = -1;   // -1 ends a row's list
    Thresholds values {};
};

struct GenreRow
{
    const char* genres[4];   // unused entries are null
    BandRow bands[4];
};

} // namespace

int bandOfFrequency(float hz)
{
    static constexpr float kEdges[kBands + 1] = { 20.0f, 80.0f, 300.0f, 600.0f, 2000.0f, 5000.0f, 8000.0f, 20000.0f };
    // The negated test also rejects NaN. 20 kHz is excluded, so the loop below always stops at or
    // before the last edge.
    if (!(hz >= kEdges[0] && hz < kEdges[kBands]))
        return -1;
    // Example: 300 Hz reaches kEdges[2] and kEdges[3] is 600, so the band is 2 (Box).
    int band = 0;
    while (hz >= kEdges[band + 1])
        ++band;
    return band;
}

std::array<Thresholds, kBands> genreThresholds(const juce::String& genre)
{
    std::array<Thresholds, kBands> t;
    // These are the defaults for every band; a matching row overrides only the bands it lists.
    t.fill({ 0.35f, 0.50f, 0.65f, 0.80f });

    static const GenreRow rows[] = {
        { { "Hip-Hop", "R&B" }, { { sub, { 0.55f, 0.65f, 0.80f, 0.92f } }, { mud, { 0.42f, 0.56f, 0.72f, 0.87f } } } },
        { { "Tech House", "Techno", "Minimal", "Club" },
          { { sub, { 0.52f, 0.63f, 0.78f, 0.90f } }, { mud, { 0.40f, 0.53f, 0.68f, 0.83f } } } },
        { { "Melodic", "Afro House" }, { { sub, { 0.48f, 0.60f, 0.76f, 0.88f } }, { mud, { 0.38f, 0.51f, 0.66f, 0.82f } } } },
        { { "Pop" }, { { sub, { 0.42f, 0.56f, 0.70f, 0.85f } }, { presence, { 0.40f, 0.53f, 0.67f, 0.82f } } } },
        { { "Rock" },
          { { sub, { 0.28f, 0.40f, 0.55f, 0.70f } }, { mud, { 0.42f, 0.55f, 0.70f, 0.85f } },
            { box, { 0.40f, 0.53f, 0.68f, 0.83f } }, { harsh, { 0.40f, 0.53f, 0.68f, 0.83f } } } },
        { { "Jazz" },
          { { sub, { 0.25f, 0.37f, 0.50f, 0.65f } }, { box, { 0.38f, 0.50f, 0.65f, 0.80f } },
            { harsh, { 0.26f, 0.38f, 0.52f, 0.67f } } } },
        { { "Classical" },
          { { sub, { 0.22f, 0.33f, 0.47f, 0.60f } }, { mud, { 0.26f, 0.38f, 0.52f, 0.68f } },
            { box, { 0.26f, 0.38f, 0.52f, 0.68f } }, { harsh, { 0.24f, 0.36f, 0.50f, 0.65f } } } },
        { { "Ambient" },
          { { sub, { 0.52f, 0.65f, 0.80f, 0.92f } }, { mid, { 0.32f, 0.50f, 0.65f, 0.80f } },
            { presence, { 0.32f, 0.50f, 0.65f, 0.80f } }, { air, { 0.50f, 0.63f, 0.78f, 0.90f } } } },
    };
    // The first row naming the genre wins. The match is exact, so "hip-hop" keeps the defaults.
    for (const GenreRow& row : rows)
        for (const char* name : row.genres)
            if (name != nullptr && genre == name)
            {
                for (const BandRow& b : row.bands)
                    if (b.band >= 0)
                        t[static_cast<std::size_t>(b.band)] = b.values;
                return t;
            }
    return t;
}

int genreExcessLevel(float v, const Thresholds& t, float masterRmsDb)
{
    // A share not above t1, including NaN, has no excess.
    if (!(v > t[0]))
        return 0;
    int level = v >= t[3] ? 4 : v >= t[2] ? 3 : v >= t[1] ? 2 : 1;
    // The band level in dB is the share in dB plus the master RMS. Example: share 0.7 and RMS -3
    // dB give about -4.5 dB, which is above -6, so level 3 becomes 4. The cap of 3 before adding 1
    // keeps level 4 at 4. A quiet band (below -25 dB) drops one level, but never below 1.
    if (v > 1e-9f && masterRmsDb > -70.0f)
    {
        const float bandLevel = 10.0f * std::log10(v) + masterRmsDb;
        if (bandLevel > -6.0f)
            level = std::min(level, 3) + 1;
        else if (bandLevel < -25.0f && level > 1)
            level -= 1;
    }
    return level;
}

float maskingStrength(const nemro::masking::MaskingEvent& e)
{
    const float margin = e.audibility_margin_db;
    // A margin of -8 dB or lower gives 1, and -4 dB gives 0.5. Any non-negative margin gives 0.
    const float a = margin < -8.0f ? 1.0f : -std::min(margin, 0.0f) / 8.0f;
    const float fraction = e.masked_fraction;
    // A fraction below 0.4 floors at 0.1; 0.65 gives 0.55, and 0.9 or more gives 1.
    const float m = fraction < 0.4f ? 0.1f : 0.1f + 0.9f * (std::min(fraction, 0.9f) - 0.4f) / 0.5f;
    return std::max(a, m);
}

void summariseMasking(const std::vector<nemro::masking::MaskingEvent>& events, MaskingSummary& out)
{
    std::array<int, kBands> largestState {};
    // The summary is reused across ticks, so its lists and strengths are cleared here. Level and
    // masked are overwritten for every band below.
    for (auto& list : out.channels)
        list.clear();
    out.strength.fill(0.0f);

    // The find keeps each slot once, in order of first appearance. Slots outside 0..kSlots-1, such
    // as -1, are dropped.
    const auto add = [&](int band, int slot) {
        auto& list = out.channels[static_cast<std::size_t>(band)];
        if (slot >= 0 && slot < kSlots && std::find(list.begin(), list.end(), slot) == list.end())
            list.push_back(slot);
    };
    for (const auto& e : events)
    {
        if (!e.valid)
            continue;
        // An event counts in the band of its range's midpoint. Example: 250..350 Hz has its
        // midpoint at 300 and lands in Box.
        const int band = bandOfFrequency((e.band_start_hz + e.band_end_hz) / 2.0f);
        if (band < 0)
            continue;
        const auto b = static_cast<std::size_t>(band);
        largestState[b] = std::max(largestState[b], static_cast<int>(e.state));
        // Severity above 0 lists the channels involved; only severity above 1 feeds the strength.
        if (e.severity > 0)
        {
            add(band, e.masker_slot);
            add(band, e.target_slot);
        }
        if (e.severity > 1)
            out.strength[b] = std::max(out.strength[b], maskingStrength(e));
    }
    for (std::size_t b = 0; b < static_cast<std::size_t>(kBands); ++b)
    {
        const int state = largestState[b];
        // States 2, 3 and 4 become levels 1, 2 and 3, so only states 3 and 4 mark the band as
        // masked.
        out.level[b] = state >= 2 && state <= 4 ? state - 1 : 0;
        out.masked[b] = out.level[b] >= 2;
    }
}

std::array<int, kBands> summariseBuildup(const std::vector<nemro::buildup::BuildupEvent>& events)
{
    std::array<int, kBands> largestState {};
    for (const auto& e : events)
    {
        if (!e.valid)
            continue;
        const int band = bandOfFrequency((e.start_hz + e.end_hz) / 2.0f);
        if (band >= 0)
            largestState[static_cast<std::size_t>(band)] = std::max(largestState[static_cast<std::size_t>(band)], e.state);
    }
    std::array<int, kBands> level {};
    for (std::size_t b = 0; b < level.size(); ++b)
        level[b] = largestState[b] >= 3 && largestState[b] <= 5 ? largestState[b] - 1 : 0;
    return level;
}

int maskingQuarters(float strength)
{
    // The default of 0.4 gives lround(1.2) = 1, which is 2 quarters. Strength 0.5 gives
    // lround(1.5) = 2, which is 3 quarters; strength 1 or more gives 4.
    const float s = strength > 0.0f ? strength : 0.4f;
    const long r = std::lround(3.0f * std::min(s, 1.0f));
    return static_cast<int>(std::min(r, 3L)) + 1;
}

juce::Colour maskingColour(int quarters)
{
    static const juce::Colour colours[4] = { juce::Colour(0xffe0c020), juce::Colour(0xffffa030),
                                             juce::Colour(0xffff6a2a), juce::Colour(0xffff3030) };
    // Clamping to 1..4 keeps any quarters value inside the table.
    return NemroCol::meaning(colours[juce::jlimit(1, 4, quarters) - 1]);
}

NoteChoice chooseNote(const std::array<bool, kBands>& bandMasked, const std::array<int, kBands>& maskLevel,
                      const std::array<bool, kBands>& hasMaskChannels, const std::array<float, kBands>& maskWeight,
                      const std::array<int, kBands>& buildupLevel, const std::array<int, kBands>& genreLevel,
                      const std::array<float, kBands>& masterBands)
{
    // Scanning upwards with strict comparisons keeps the lower band on ties.
    int masking = -1, buildup = -1, hot = -1;
    for (std::size_t b = 0; b < static_cast<std::size_t>(kBands); ++b)
    {
        const int band = static_cast<int>(b);
        if (bandMasked[b])
        {
            // A masked band with no listed channels is skipped entirely; it competes neither for
            // masking nor for build-up or hot.
            if (!hasMaskChannels[b])
                continue;
            // best is only dereferenced after the masking < 0 test fails, so the cast of -1 is
            // never used as an index.
            const auto best = static_cast<std::size_t>(masking);
            if (masking < 0 || maskLevel[b] > maskLevel[best]
                || (maskLevel[b] == maskLevel[best] && maskWeight[b] > maskWeight[best]))
                masking = band;
            continue;
        }
        if (buildupLevel[b] > 0 && (buildup < 0 || buildupLevel[b] > buildupLevel[static_cast<std::size_t>(buildup)]))
            buildup = band;
        // A band is hot only if its build-up is at most 2, its genre level is at least 2, and its
        // master share is positive.
        if (buildupLevel[b] <= 2 && genreLevel[b] >= 2 && masterBands[b] > 0.0f
            && (hot < 0 || masterBands[b] > masterBands[static_cast<std::size_t>(hot)]))
            hot = band;
    }
    // The priority runs masking, then build-up, then genre.
    if (masking >= 0)
        return { masking, maskingNote };
    if (buildup >= 0)
        return { buildup, buildupNote };
    if (hot >= 0)
        return { hot, genreNote };
    // An empty choice has band -1 and kind noNote.
    return {};
}

const char* noteBandName(int band)
{
    return band >= 0 && band < kBands ? kFixBandNames[band] : "";
}

juce::String noteText(NoteChoice note, int level, const juce::StringArray& names)
{
    // An out-of-range band yields empty text for every kind.
    if (note.band < 0 || note.band >= kBands)
        return {};
    const juce::String band = kFixBandNames[note.band];
    switch (note.kind)
    {
        case maskingNote:
        {
            const juce::String prefix = level >= 3 ? "Moderate masking" : "Mild masking";
            juce::StringArray used;
            // The first four names are used, in the order given.
            for (int i = 0; i < names.size() && used.size() < 4; ++i)
                used.add(names[i]);
            if (used.isEmpty())
                return prefix + " detected in the " + band + " band. " + kMaskHints[note.band] + ".";
            return prefix + " in " + band + ": " + used.joinIntoString(" + ") + " competing. " + kMaskHints[note.band] + ".";
        }
        case buildupNote:
            // Build-up notes start at level 1, but only level 4 and above reads CRITICAL.
            return juce::String(level >= 4 ? "CRITICAL buildup" : "Heavy buildup") + " in the " + band
                   + " band (multiple stems stacking). " + kBuildupHints[note.band] + ".";
        case genreNote:
            // Level 4 reads CRITICAL, level 3 Very hot, and lower levels Hot.
            return juce::String(level > 3 ? "CRITICAL hot" : level == 3 ? "Very hot" : "Hot") + " in the " + band
                   + " band -- above the genre range in the overall spectrum. " + kHotHints[note.band] + ".";
        default:
            return {};
    }
}

BinRange fftBinRange(double sampleRate)
{
    BinRange range;
    // A bin is the rate over 2048; for example, 48 kHz gives 23.4375 Hz.
    range.binHz = sampleRate > 0.0 ? sampleRate / 2048.0 : 21.5;
    range.first = kBins;
    range.last = 0;
    // The loop starts at bin 1, skipping the DC bin. At 48 kHz, first is 1 and last is 853 (about
    // 19.99 kHz). With no bin in range, first stays kBins and last stays 0.
    for (int k = 1; k < kBins; ++k)
    {
        const double f = k * range.binHz;
        if (f < 20.0)
            continue;
        if (f > 20000.0)
            break;
        range.first = std::min(range.first, k);
        range.last = k;
    }
    return range;
}

float fftX(double hz, float plotW)
{
    // log(hz/20) over log(1000) spans the three decades: 20 Hz maps to 12 and 20 kHz to 12 +
    // plotW.
    return 12.0f + plotW * static_cast<float>(std::log(hz / 20.0) / std::log(1000.0));
}

float fftY(float db, float plotH)
{
    // NaN or anything below -84 dB sits on the bottom edge, and values above -12 dB clamp to the
    // top. Example: -48 dB maps to 22 + plotH/2.
    if (!(db >= -84.0f))
        return 22.0f + plotH;
    return 22.0f + plotH * (1.0f - (std::min(db, -12.0f) + 84.0f) / 72.0f);
}

int legendSlotWidth(int width, int channels)
{
    // A 12 px margin on each side is shared among the channels, capped at 90 px. Example: width
    // 1100 with 4 channels gives 90; no channels gives 0.
    return channels > 0 ? std::min((width - 24) / channels, 90) : 0;
}

} // namespace nemro::spectrum
