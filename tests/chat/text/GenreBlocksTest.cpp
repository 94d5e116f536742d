// The genre tolerance block, the master band verdict block, the stereo and phase
// block and the width label.

#include "chat/text/GenreBlocks.h"

#include "tests/chat/text/FakeTolerances.h"
#include "tests/chat/text/PromptTestRecords.h"

#include <gtest/gtest.h>

namespace
{
using namespace nemro::prompt;
using nemro::test::FakeTolerances;
using nemro::test::lineStarting;
using nemro::test::measuredSource;
using namespace nemro::measurement_v2;

// Expected head of the master-profile block, naming the tolerance source's shown genre rather than
// the requested one.
const std::string kMasterHead =
    "GENRE TOLERANCES (Pop / master bus) -- AUTHORITATIVE for this Mastering Analyze:\nEach field is [min, max] plus "
    "a reference-center/ideal value. The closed [min, max] interval is the technical healthy envelope. The ideal is "
    "NOT an optimization target. An in-range result may still have creative potential toward a stronger "
    "genre-appropriate character zone, but that is an opportunity rather than a defect and must never be inferred as "
    "'more is always better'. Compare only validated measurements against these ranges.\n";
// Expected head of the cross-stem rules block, which is added only when the second argument is
// true.
const std::string kRulesHead =
    "GENRE MIXING RULES (Pop cross-stem relationships) -- AUTHORITATIVE for this Full Mix Analyze:\nEach field is "
    "[min, max] with ideal value.  These describe how stems should relate to each other (sidechain depth, vocal "
    "forwardness, effect send levels, drum bus glue) for a typical Pop mix.  When the engineer's mix violates these "
    "relationships -- e.g. the kick is too quiet relative to the rest of the mix, or the vocal reverb is too wet, or "
    "there's no sidechain pump in an EDM mix -- cite the specific rule and recommend a move toward the nearest edge "
    "of the range, never the ideal.\n";
// Expected text once no master profile is available; the requested genre does not appear in it.
const std::string kNotAvailable = "GENRE TOLERANCES: NOT_AVAILABLE for the selected genre. Do not invent "
                                   "genre-specific numeric targets; disclose that calibrated data is unavailable.\n";

// The fake's shown genre is "Pop", so every head says Pop even though "Polka" is requested.
TEST(GenreToleranceBlock, BlocksByFlagAndData)
{
    FakeTolerances t;
    t.shown = "Pop";
    t.profileBlocks["master"] = "  lufs : [-9.0, -7.0]  ideal -8.0\n";
    t.profileBlocks["mixing_rules"] = "  kick_vs_bass : [1.0, 3.0]  ideal 2.0\n";
    // A block is its head, then the profile text, then one blank line.
    const std::string master = kMasterHead + "  lufs : [-9.0, -7.0]  ideal -8.0\n\n";
    EXPECT_EQ(followupGenreToleranceBlock("Polka", false, t), master);
    // With the flag set, the rules block follows the master block.
    EXPECT_EQ(followupGenreToleranceBlock("Polka", true, t),
              master + kRulesHead + "  kick_vs_bass : [1.0, 3.0]  ideal 2.0\n\n");

    t.profileBlocks.erase("mixing_rules");
    // A missing rules profile drops only the rules block; the master block stays.
    EXPECT_EQ(followupGenreToleranceBlock("Polka", true, t), master);
    t.profileBlocks.erase("master");
    // With neither profile present, the result is the NOT_AVAILABLE text alone, even when rules
    // are requested.
    EXPECT_EQ(followupGenreToleranceBlock("Polka", true, t), kNotAvailable);

    // An empty rules profile still counts as present.
    t.profileBlocks["mixing_rules"] = "";
    // Without the flag, the empty rules entry is ignored and the absent master gives
    // NOT_AVAILABLE.
    EXPECT_EQ(followupGenreToleranceBlock("Polka", false, t), kNotAvailable);
    // With the flag, the empty rules entry gives its head and a lone newline instead of
    // NOT_AVAILABLE, and no master block precedes it.
    EXPECT_EQ(followupGenreToleranceBlock("Polka", true, t), kRulesHead + "\n");
}

TEST(MasterVerdictBlock, WrapsTheBandVerdicts)
{
    FakeTolerances t;
    auto master = measuredSource().figures;
    // The default fake supplies "BAND BLOCK" as its band text, and the result wraps that text
    // between the authoritative heading and the closing instructions.
    const auto block = buildMasterVerdictBlock(master, "Pop", t);
    EXPECT_EQ(block.rfind("=== MASTER-BUS BAND BALANCE VERDICTS (F84, AUTHORITATIVE) ===\nBAND BLOCK\nThese verdicts "
                          "are the AUTHORITATIVE source for master-bus tonal balance: ",
                          0),
              0u);
    const std::string end = "what it does to the sound, and what to do about it.\n\n";
    // The block must end with this sentence and a blank line.
    EXPECT_EQ(block.substr(block.size() - end.size()), end);
    EXPECT_NE(block.find("per F82 -- never the ideal. Do NOT invent balance verdicts from per-band percentages.\nThe "
                         "labels (Healthy / Watch / Problem)"),
              std::string::npos);

    // An empty band text from the tolerance source yields an empty result, with no heading.
    t.bandBlock = "";
    EXPECT_EQ(buildMasterVerdictBlock(master, "Pop", t), "");
    // Clearing only the ValidBands bit also yields an empty result, even with the default fake
    // that does provide band text.
    master.validityMask &= ~std::uint64_t(ValidBands);
    EXPECT_EQ(buildMasterVerdictBlock(master, "Pop", FakeTolerances()), "");
}

TEST(StereoPhaseBlock, LinesByValidity)
{
    auto s = measuredSource();
    // Each measured value carries the fake's annotation in angle brackets, naming its genre,
    // profile and field.
    EXPECT_EQ(stereoPhaseBlock(s, FakeTolerances()),
              "STEREO & PHASE (master bus):\n"
              "  Stereo corr:      0.82 <Tech House/master stereo_correlation 0.82>\n"
              "  Stereo width:     0.46 <Tech House/master stereo_width 0.46>\n"
              "  L/R imbalance:    0.2 dB  (balanced)\n"
              "  Per-band corr:\n"
              "    Sub  0.99 <Tech House/master correlation_sub 0.99>\n"
              "    Bass 0.95 <Tech House/master correlation_low_mid 0.95>\n"
              "    Mid  0.80 <Tech House/master correlation_mid 0.80>\n"
              "    High 0.61 <Tech House/master correlation_high 0.61>\n"
              "  Mono fold loss:   1.4 dB\n\n");

    // With only per-band correlation valid, the block still prints, but every other line reads
    // NOT_MEASURED.
    s.figures.validityMask = ValidPerBandCorrelation;
    EXPECT_EQ(stereoPhaseBlock(s, FakeTolerances()),
              "STEREO & PHASE (master bus):\n"
              "  Stereo corr:      NOT_MEASURED\n"
              "  Stereo width:     NOT_MEASURED\n"
              "  L/R imbalance:    NOT_MEASURED\n"
              "  Per-band corr:\n"
              "    Sub  0.99 <Tech House/master correlation_sub 0.99>\n"
              "    Bass 0.95 <Tech House/master correlation_low_mid 0.95>\n"
              "    Mid  0.80 <Tech House/master correlation_mid 0.80>\n"
              "    High 0.61 <Tech House/master correlation_high 0.61>\n"
              "  Mono fold loss:   NOT_MEASURED\n\n");

    // With neither stereo nor per-band validity, the whole block shrinks to a two-line refusal.
    s.figures.validityMask = ValidLevel | ValidBands;
    EXPECT_EQ(stereoPhaseBlock(s, FakeTolerances()),
              "STEREO & PHASE (master bus):\n"
              "  NOT_MEASURED -- no validated stereo evidence in this capture.\n"
              "  Do not describe width, correlation, mono compatibility or phase.\n\n");

    s.figures.validityMask = ValidStereo;
    // With stereo valid but per-band correlation not, the per-band section collapses to one
    // NOT_MEASURED line.
    EXPECT_EQ(lineStarting(stereoPhaseBlock(s, FakeTolerances()), "  Per-band"), "  Per-band corr:    NOT_MEASURED\n");
}

TEST(StereoPhaseBlock, ImbalanceAndFoldLossLabels)
{
    // The labels follow the raw value, not the printed one: 0.49 prints "0.5" yet is labelled
    // balanced, while 0.5 through 1.5 get no label. Above 1.5 a positive value means the left is
    // louder and a negative one the right.
    const std::pair<float, const char*> imbalance[] = {
        { 0.49f, "  L/R imbalance:    0.5 dB  (balanced)\n" }, { 0.5f, "  L/R imbalance:    0.5 dB\n" },
        { 1.5f, "  L/R imbalance:    1.5 dB\n" },               { 1.6f, "  L/R imbalance:    1.6 dB  (left louder)\n" },
        { -1.6f, "  L/R imbalance:    -1.6 dB  (right louder)\n" }, { -0.3f, "  L/R imbalance:    -0.3 dB  (balanced)\n" },
    };
    for (const auto& [value, line] : imbalance)
    {
        auto s = measuredSource();
        s.figures.lrImbalanceDb = value;
        EXPECT_EQ(lineStarting(stereoPhaseBlock(s, FakeTolerances()), "  L/R"), line) << value;
    }
    // 6.0 dB is flagged as significant side content, 6.5 dB as heavy phase widening, and 3.0 dB
    // gets no flag.
    const std::pair<float, const char*> loss[] = {
        { 6.0f, "  Mono fold loss:   6.0 dB  [!] significant side content\n" },
        { 6.5f, "  Mono fold loss:   6.5 dB  [!] heavy phase-based widening -- may collapse badly on mono\n" },
        { 3.0f, "  Mono fold loss:   3.0 dB\n" },
    };
    for (const auto& [value, line] : loss)
    {
        auto s = measuredSource();
        s.figures.monoFoldLossDb = value;
        EXPECT_EQ(lineStarting(stereoPhaseBlock(s, FakeTolerances()), "  Mono"), line) << value;
    }
}

TEST(WidthLabel, ClassBoundariesAreExclusive)
{
    // Each boundary value belongs to the lower class: 1.5 is wide, but 1.51 is very wide, and 0.8
    // is moderate, but 0.81 is wide. Values print with two decimals and two spaces before the
    // class.
    const std::pair<float, const char*> cases[] = {
        { 1.5f, "1.50  (wide)" },    { 1.51f, "1.51  (very wide)" }, { 0.8f, "0.80  (moderate)" },
        { 0.81f, "0.81  (wide)" },   { 0.4f, "0.40  (narrow)" },     { 0.25f, "0.25  (narrow)" },
        { 0.1f, "0.10  (mono)" },    { -0.2f, "-0.20  (mono)" },
    };
    for (const auto& [width, label] : cases)
        EXPECT_EQ(nemroWidthLabel(width), label) << width;
}
} // namespace
