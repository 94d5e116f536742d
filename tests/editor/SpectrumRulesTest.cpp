// The spectrum popdown's decisions as plain functions: genre thresholds and excess levels,
// bands of event frequencies, masking and build-up summaries, the masking mark, the band
// note's choice and text, and the FFT view's bins, axes and legend slots.

#include "editor/SpectrumRules.h"
#include "tests/editor/SpectrumEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nemro::spectrum;
using nemro::editor_test::buildupEvent;
using nemro::editor_test::maskingEvent;

// Each genre maps to four rising thresholds per band. Unknown names, and names that differ only in
// case, fall back to 0.35 / 0.50 / 0.65 / 0.80. A genre changes only the bands it lists: Rock
// keeps the defaults on band 3, and Ambient lowers only the first threshold on bands 3 and 4.
TEST(SpectrumRules, GenreThresholds)
{
    const struct
    {
        const char* genre;
        int band;
        Thresholds expected;
    } cases[] = {
        { "EDM", 0, { 0.35f, 0.50f, 0.65f, 0.80f } },
        { "EDM", 6, { 0.35f, 0.50f, 0.65f, 0.80f } },
        { "Unknown", 1, { 0.35f, 0.50f, 0.65f, 0.80f } },
        { "rock", 0, { 0.35f, 0.50f, 0.65f, 0.80f } },   // names compare exactly
        { "Rock", 0, { 0.28f, 0.40f, 0.55f, 0.70f } },
        { "Rock", 5, { 0.40f, 0.53f, 0.68f, 0.83f } },
        { "Rock", 3, { 0.35f, 0.50f, 0.65f, 0.80f } },
        { "Hip-Hop", 0, { 0.55f, 0.65f, 0.80f, 0.92f } },
        { "R&B", 1, { 0.42f, 0.56f, 0.72f, 0.87f } },
        { "Club", 1, { 0.40f, 0.53f, 0.68f, 0.83f } },
        { "Afro House", 0, { 0.48f, 0.60f, 0.76f, 0.88f } },
        { "Pop", 4, { 0.40f, 0.53f, 0.67f, 0.82f } },
        { "Pop", 1, { 0.35f, 0.50f, 0.65f, 0.80f } },
        { "Jazz", 5, { 0.26f, 0.38f, 0.52f, 0.67f } },
        { "Classical", 2, { 0.26f, 0.38f, 0.52f, 0.68f } },
        { "Ambient", 3, { 0.32f, 0.50f, 0.65f, 0.80f } },
        { "Ambient", 4, { 0.32f, 0.50f, 0.65f, 0.80f } },
        { "Ambient", 6, { 0.50f, 0.63f, 0.78f, 0.90f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(genreThresholds(c.genre)[static_cast<std::size_t>(c.band)], c.expected) << c.genre << " band " << c.band;
}

// The share against t1 to t4 gives a raw level from 0 to 4. The band's level in dB, rmsDb + 10
// log10(share), then moves it: a loud band goes up one, a quiet band goes down one, and at -70 dB
// nothing changes. Level 1 never drops, and 4 is the ceiling.
TEST(SpectrumRules, GenreExcessLevelWithTheBandLevelCorrection)
{
    const Thresholds hipHopSub = genreThresholds("Hip-Hop")[0];
    const Thresholds defaults = genreThresholds("EDM")[0];
    // 10 log10(0.60) = -2.2 dB: an RMS of -3 dB puts the band at -5.2 dB (above -6).
    const struct
    {
        float share;
        Thresholds t;
        float rmsDb;
        int level;
    } cases[] = {
        { 0.60f, hipHopSub, -70.0f, 1 },   // RMS unknown: no correction
        { 0.60f, hipHopSub, -3.0f, 2 },    // loud band: one up
        { 0.60f, hipHopSub, -4.0f, 1 },    // -6.2 dB: no change
        { 0.60f, hipHopSub, -30.0f, 1 },   // quiet, but level 1 never drops
        { 0.55f, hipHopSub, -3.0f, 0 },    // at t1: nothing
        { 0.56f, defaults, -30.0f, 1 },    // level 2, quiet band (-32.5 dB): one down
        { 0.70f, defaults, -20.0f, 3 },
        { 0.80f, defaults, -20.0f, 4 },
        { 0.95f, defaults, 0.0f, 4 },      // level 4, loud: min(4, 3) + 1
        { 0.0f, defaults, 0.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(genreExcessLevel(c.share, c.t, c.rmsDb), c.level) << c.share << " at " << c.rmsDb << " dB";
}

// The bands are half-open ranges with edges at 20, 80, 300, 600, 2000, 5000, 8000 and 20000 Hz.
// Anything below 20 Hz, at or above 20 kHz, negative or NaN gives -1.
TEST(SpectrumRules, BandsOfFrequencies)
{
    const struct
    {
        float hz;
        int band;
    } cases[] = { { 19.99f, -1 }, { 20.0f, 0 },   { 79.9f, 0 },   { 80.0f, 1 },      { 299.0f, 1 },
                  { 300.0f, 2 },  { 600.0f, 3 },  { 2000.0f, 4 }, { 5000.0f, 5 },    { 8000.0f, 6 },
                  { 19999.0f, 6 }, { 20000.0f, -1 }, { -5.0f, -1 }, { std::numeric_limits<float>::quiet_NaN(), -1 } };
    for (const auto& c : cases)
        EXPECT_EQ(bandOfFrequency(c.hz), c.band) << c.hz;
}


// Strength comes from the audibility margin, where more negative means more deeply masked, and
// from the masked fraction above 0.4. The result runs from a floor of 0.1 up to 1.
TEST(SpectrumRules, MaskingStrengthFromMarginAndMaskedFraction)
{
    const struct
    {
        float margin;
        float fraction;
        float strength;
    } cases[] = {
        { -9.0f, 0.0f, 1.0f },     // far under the threshold
        { -4.0f, 0.0f, 0.5f },
        { 2.0f, 0.0f, 0.1f },      // audible, little masked: the floor
        { 0.0f, 0.65f, 0.55f },    // 0.1 + 0.9 x 0.25 / 0.5
        { 0.0f, 1.0f, 1.0f },      // fraction limited to 0.9
        { -2.0f, 0.9f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(maskingStrength(maskingEvent(100, 200, 3, 0, 1, c.margin, c.fraction)), c.strength, 1e-5f)
            << c.margin << " dB, " << c.fraction;
}

// Events are placed by the centre of their band. Invalid events, and centres outside 20 Hz to 20
// kHz, are dropped. A band's level is the highest severity of 2 or 3; state 5 (severity 4) gives
// no level. Strength is the largest among the events that set a level. Slots from 0 to 31 are
// listed in event order without repeats, and only for events with a severity of 1 or more.
TEST(SpectrumRules, MaskingSummaryPerBand)
{
    const std::vector<nemro::masking::MaskingEvent> events = {
        maskingEvent(100, 200, 3, 4, 2, -4.0f),            // Mud, level 2, strength 0.5
        maskingEvent(150, 250, 4, 2, 7, 0.0f, 0.65f),      // Mud, level 3, strength 0.55; slot 2 once
        maskingEvent(120, 140, 2, 9, 9),                   // Mud, severity 1: listed, no strength
        maskingEvent(60, 70, 1, 3, 5),                     // Sub, severity 0: level 0, nobody listed
        maskingEvent(700, 900, 3, -1, 40),                 // Mid: no slot in 0..31 to list
        maskingEvent(700, 900, 4, 1, 2, -9.0f, 0.0f, false),   // not valid
        maskingEvent(15000, 30000, 4, 1, 2, -9.0f),        // centre 22.5 kHz: outside
        maskingEvent(2500, 3500, 5, 6, 8),                 // Presence: state 5 is no level
    };
    MaskingSummary s;
    summariseMasking(events, s);
    EXPECT_EQ(s.level, (std::array<int, kBands> { 0, 3, 0, 2, 0, 0, 0 }));
    EXPECT_EQ(s.masked, (std::array<bool, kBands> { false, true, false, true, false, false, false }));
    // MUD takes the larger of 0.5 and 0.55.
    EXPECT_NEAR(s.strength[1], 0.55f, 1e-5f);
    // The Mid event has no margin and no fraction, so its strength is the 0.1 floor; it lists
    // nobody because -1 and 40 fall outside 0..31.
    EXPECT_NEAR(s.strength[3], 0.1f, 1e-5f);
    EXPECT_EQ(s.channels[1], (std::vector<int> { 4, 2, 7, 9 }));
    EXPECT_TRUE(s.channels[0].empty());
    EXPECT_TRUE(s.channels[3].empty());
    EXPECT_EQ(s.channels[4], (std::vector<int> { 6, 8 }));

    // A second summary starts afresh.
    summariseMasking({}, s);
    EXPECT_EQ(s.level, (std::array<int, kBands> {}));
    EXPECT_TRUE(s.channels[1].empty());
}

TEST(SpectrumRules, BuildupLevelsFromStatesThreeToFive)
{
    const auto levels = summariseBuildup({ buildupEvent(30, 50, 3), buildupEvent(100, 200, 5), buildupEvent(150, 250, 4), buildupEvent(400, 500, 2),
                                           buildupEvent(1000, 1500, 6), buildupEvent(3000, 4000, 5, false), buildupEvent(6000, 7000, 4) });
    EXPECT_EQ(levels, (std::array<int, kBands> { 2, 4, 0, 0, 0, 3, 0 }));
}

// The cases fit round(strength x 3) + 1, limited to 4. A strength of zero or below counts as 0.4,
// so 0.4 x 3 = 1.2 rounds to 1 and gives 2 quarters. Each quarter count has its own colour.
TEST(SpectrumRules, MaskingQuartersAndColours)
{
    const struct
    {
        float strength;
        int quarters;
        juce::uint32 colour;
    } cases[] = {
        { 0.1f, 1, 0xffe0c020 },    // 0.3 rounds to 0
        { 0.2f, 2, 0xffffa030 },    // 0.6 rounds to 1
        { 0.0f, 2, 0xffffa030 },    // taken as 0.4
        { -1.0f, 2, 0xffffa030 },
        { 0.5f, 3, 0xffff6a2a },    // 1.5 rounds away from zero
        { 0.85f, 4, 0xffff3030 },   // 2.55 rounds to 3
        { 3.0f, 4, 0xffff3030 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(maskingQuarters(c.strength), c.quarters) << c.strength;
        EXPECT_EQ(maskingColour(maskingQuarters(c.strength)).getARGB(), c.colour) << c.strength;
    }
}

// The arguments are, in order: masked, masking level, has channels, masking weight, build-up
// level, genre level and share. Masking comes first, then build-up, then genre excess.
TEST(SpectrumRules, NoteChoiceOrderAndTies)
{
    using B = std::array<bool, kBands>;
    using I = std::array<int, kBands>;
    using F = std::array<float, kBands>;
    const B none {};
    const I zero {};
    const F nothing {};
    const B all { true, true, true, true, true, true, true };

    // Masking: highest level, then the larger weight, then the lower band; bands without
    // channels do not count.
    EXPECT_EQ(chooseNote({ false, true, true }, { 0, 2, 3 }, all, nothing, zero, zero, nothing).band, 2);
    EXPECT_EQ(chooseNote({ false, true, true }, { 0, 2, 2 }, all, { 0, 0.2f, 0.5f }, zero, zero, nothing).band, 2);
    EXPECT_EQ(chooseNote({ false, true, true }, { 0, 2, 2 }, all, { 0, 0.5f, 0.5f }, zero, zero, nothing).band, 1);
    // Band 2 has no channels, so the level 2 band wins.
    EXPECT_EQ(chooseNote({ false, true, true }, { 0, 2, 3 }, { true, true, false }, nothing, zero, zero, nothing).band, 1);
    // Masking wins even where build-up and genre excess are both at level 4 in the same band.
    const NoteChoice masking = chooseNote({ true }, { 2 }, all, nothing, { 4 }, { 4 }, { 0.9f });
    EXPECT_EQ(masking.kind, maskingNote);

    // Build-up over genre excess; masked bands take part in neither.
    const NoteChoice buildup = chooseNote(none, zero, none, nothing, { 0, 2, 3, 3 }, { 4, 4, 4, 4 }, { 0.9f, 0.9f, 0.9f, 0.9f });
    // Bands 2 and 3 tie at build-up 3, and the lower band wins.
    EXPECT_EQ(buildup.band, 2);
    EXPECT_EQ(buildup.kind, buildupNote);
    // With band 2 masked, band 1's build-up of 2 wins.
    EXPECT_EQ(chooseNote({ false, false, true }, zero, none, nothing, { 0, 2, 3 }, zero, nothing).band, 1);

    // Genre excess: level 2 or more, build-up at most 2, largest share (lower band on ties).
    const NoteChoice hot = chooseNote({ true }, zero, none, nothing, zero, { 4, 2, 3, 1 }, { 0.9f, 0.6f, 0.6f, 0.95f });
    // Band 0 is masked and band 3's genre level 1 is too low. Bands 1 and 2 tie on a share of 0.6,
    // so band 1 wins even though band 2's level is higher.
    EXPECT_EQ(hot.band, 1);
    EXPECT_EQ(hot.kind, genreNote);

    const NoteChoice nothingToSay = chooseNote(none, zero, none, nothing, zero, { 1, 1 }, { 0.9f, 0.9f });
    EXPECT_EQ(nothingToSay.band, -1);
    EXPECT_EQ(nothingToSay.kind, noNote);
}

// Masking says Mild at level 2 and Moderate at 3; build-up says Heavy at 2 and CRITICAL at 4;
// genre excess says Hot, Very hot and CRITICAL at 2, 3 and 4. At most four names are listed, and
// with none the text takes the "detected in the band" form. noNote gives an empty string.
TEST(SpectrumRules, NoteTexts)
{
    const juce::StringArray five { "Kick", "Bass", "Synth", "Pad", "Vox" };
    const struct
    {
        NoteChoice note;
        int level;
        juce::StringArray names;
        const char* text;
    } cases[] = {
        { { 1, maskingNote }, 2, { "Kick", "Bass" },
          "Mild masking in MUD: Kick + Bass competing. High-pass non-bass elements, notch 200-300Hz." },
        { { 3, maskingNote }, 3, five,
          "Moderate masking in MID: Kick + Bass + Synth + Pad competing. Separate with EQ cuts, avoid vocal/guitar clash." },
        { { 0, maskingNote }, 2, {}, "Mild masking detected in the SUB band. Sidechain or cut below 80Hz." },
        { { 2, buildupNote }, 4, {},
          "CRITICAL buildup in the BOX band (multiple stems stacking). Box buildup: notch 300-500Hz on multiple tracks." },
        { { 5, buildupNote }, 2, {},
          "Heavy buildup in the HARSH band (multiple stems stacking). Harshness buildup: gentle high-shelf cut across "
          "multiple channels." },
        { { 0, genreNote }, 4, {},
          "CRITICAL hot in the SUB band -- above the genre range in the overall spectrum. Pull the sub back toward the "
          "genre target." },
        { { 4, genreNote }, 3, {},
          "Very hot in the PRES band -- above the genre range in the overall spectrum. Reduce presence toward the genre "
          "range." },
        { { 6, genreNote }, 2, {},
          "Hot in the AIR band -- above the genre range in the overall spectrum. Roll the air back toward the genre range." },
        { { -1, noNote }, 0, {}, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(noteText(c.note, c.level, c.names), juce::String(c.text));
}

// binHz is the rate over 2048, and a rate of 0 gives 21.5 Hz bins. first is the lowest bin at or
// above 20 Hz, never bin 0. last is the highest bin at or below 20 kHz, never above 1023.
TEST(SpectrumRules, FftBinsInsideTheAudibleRange)
{
    const struct
    {
        double rate;
        double binHz;
        int first;
        int last;
    } cases[] = {
        { 48000.0, 23.4375, 1, 853 },    // 853 x 23.4375 = 19992 Hz
        { 44100.0, 21.533203125, 1, 928 },
        { 0.0, 21.5, 1, 930 },           // no prepareToPlay yet
        { 40960.0, 20.0, 1, 1000 },      // a bin exactly at 20 kHz is drawn
        { 8000.0, 3.90625, 6, 1023 },    // bins below 20 Hz are skipped
        { 96000.0, 46.875, 1, 426 },
    };
    for (const auto& c : cases)
    {
        const BinRange r = fftBinRange(c.rate);
        EXPECT_DOUBLE_EQ(r.binHz, c.binHz) << c.rate;
        EXPECT_EQ(r.first, c.first) << c.rate;
        EXPECT_EQ(r.last, c.last) << c.rate;
    }
}

// The x axis is logarithmic from 20 Hz to 20 kHz, starting 12 px in. The y axis is linear in dB
// from -12 dB at y 22 down to -84 dB at the bottom, so -48 dB falls halfway, and levels outside
// that span are clamped.
TEST(SpectrumRules, FftAxes)
{
    const float plotW = 600.0f, plotH = 290.0f, bottom = 22.0f + plotH;
    EXPECT_FLOAT_EQ(fftX(20.0, plotW), 12.0f);
    EXPECT_FLOAT_EQ(fftX(20000.0, plotW), 12.0f + plotW);
    // The square root of 20 x 20000 is 632.46 Hz.
    EXPECT_NEAR(fftX(632.455532, plotW), 12.0f + plotW / 2.0f, 1e-3f);   // the geometric middle
    const struct
    {
        float db;
        float y;
    } cases[] = { { 0.0f, 22.0f }, { -12.0f, 22.0f }, { -48.0f, 22.0f + plotH / 2.0f }, { -84.0f, bottom },
                  { -84.5f, bottom }, { -200.0f, bottom } };
    for (const auto& c : cases)
        EXPECT_NEAR(fftY(c.db, plotH), c.y, 1e-3f) << c.db;
}

// The cases fit (width - 24) / channels, rounded down and capped at 90: 576 / 10 = 57, 576 / 32 =
// 18 and 456 / 7 = 65, while 576 / 2 is capped at 90.
TEST(SpectrumRules, LegendSlotWidths)
{
    const struct
    {
        int width;
        int channels;
        int slot;
    } cases[] = { { 600, 10, 57 }, { 600, 2, 90 }, { 600, 1, 90 }, { 600, 32, 18 }, { 480, 7, 65 }, { 124, 4, 25 } };
    for (const auto& c : cases)
        EXPECT_EQ(legendSlotWidth(c.width, c.channels), c.slot) << c.width << " / " << c.channels;
}
