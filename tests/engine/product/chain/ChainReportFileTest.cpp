/*
 * Tests for the chain agreement report, which checks that traced metric values agree hop by hop
 * from producer to payload. Records come from the in-process ring (fed by observe or
 * observeRecord) and from Reader rows parsed out of a tab-separated file. assembleChainReport or
 * buildReport compares those records with a ChainExpectation and a list of refusals, and
 * formatReport renders the result as text. writeChainReport does all of this on disk: it writes
 * the report with CRLF line ends and then disarms the trace. Tests that touch files use a fixture
 * that gives each test its own folder and disarms the trace before and after the test.
 */
#include "engine/product/chain/ChainReportFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

using namespace nemro::chain;
namespace fs = std::filesystem;

namespace
{
// Builds one record with generation 7, the generation the tests declare and assemble. The defaults
// (empty text, decimals -1) are the same ones readerRow writes for a value that has no formatted
// text.
TraceRecord rec (Hop hop, const char* subject, const char* metric, const char* unit, double value,
                 const char* text = "", int decimals = -1)
{
    TraceRecord r;
    r.generation = 7;
    r.hop = hop;
    copyField (r.subject, kSubjectSize, subject);
    copyField (r.metric, kMetricSize, metric);
    copyField (r.unit, kUnitSize, unit);
    r.value = value;
    copyField (r.text, kTextSize, text);
    r.decimals = decimals;
    return r;
}

// Reads in binary mode so CRLF line ends come back unchanged; the exact comparisons against
// crlf(...) depend on this.
std::string readWhole (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates the file first, so a short text such as "kept" fully replaces a longer earlier one.
void writeWhole (const fs::path& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Puts '\r' before every '\n', so "a\nb\n" becomes "a\r\nb\r\n". It does not look for an existing
// '\r', so the input must use LF line ends only.
std::string crlf (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A folder of its own under the test's temporary folder (ctest points TMPDIR into the
// build tree), removed afterwards.
class ChainReportFolder : public ::testing::Test
{
protected:
    // Each test gets temp/chain_report_<test name>/NEMRO. The parent folder is wiped first, so
    // files left by an earlier run cannot satisfy exists or entry-count checks. Disarming keeps a
    // trace armed by another test from leaking records into this one.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (std::string ("chain_report_") + info->name()) / "NEMRO";
        fs::remove_all (folder.parent_path());
        disarm();
    }

    // Cleanup passes an error_code, so a failed removal cannot throw during teardown.
    void TearDown() override
    {
        disarm();
        std::error_code ignored;
        fs::remove_all (folder.parent_path(), ignored);
    }

    // The NEMRO folder itself is never created here. Tests that need it create it or let
    // startTracedCapture do so, and DisarmedTraceTouchesNoFile relies on its absence.
    fs::path folder;
};

// The small proven case: one declared chip chain, all six hops agreeing.
const char* const kProvenReport =
    "NEMRO CHAIN AGREEMENT REPORT\n"
    "============================\n"
    "capture generation : 7\n"
    "route              : STEM_ANALYZE\n"
    "chains EXPECTED    : 1\n"
    "  completed        : 1\n"
    "  refused by name  : 0\n"
    "  UNEXPLAINED      : 0\n"
    "with disagreement  : 0\n"
    "observed, not expected : 0\n"
    "dropped records    : 0\n"
    "self test          : every check fired against its seeded violation\n"
    "\n"
    "PRODUCT PATH PROVEN : YES\n"
    "\n"
    "HOP COVERAGE\n"
    "  PRODUCER -> PUBLISH  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  PUBLISH -> TRANSPORT_READ  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  TRANSPORT_READ -> BOX  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  BOX -> EVIDENCE  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  EVIDENCE -> PAYLOAD  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  PRODUCER -> BOX  agrees 0, disagrees 0, not observed 0   [UNPROVEN]\n"
    "\n"
    "EXPECTED CHAINS\n"
    "  chip:4 / integrated_lufs (LUFS)  6/6 hops  PROVEN\n";

// The small unproven case: a complete master chain, a chip chain that changes at the box,
// a refused chip chain, an undeclared chain, and a Reader file with a drop note and a bad row.
const char* const kUnprovenReport =
    "NEMRO CHAIN AGREEMENT REPORT\n"
    "============================\n"
    "capture generation : 7\n"
    "route              : FULLMIX_ANALYZE\n"
    "chains EXPECTED    : 3\n"
    "  completed        : 1\n"
    "  refused by name  : 1\n"
    "  UNEXPLAINED      : 1\n"
    "with disagreement  : 1\n"
    "observed, not expected : 1\n"
    "dropped records    : 3\n"
    "self test          : every check fired against its seeded violation\n"
    "\n"
    "PRODUCT PATH PROVEN : NO\n"
    "\n"
    "HOP COVERAGE\n"
    "  PRODUCER -> PUBLISH  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  PUBLISH -> TRANSPORT_READ  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  TRANSPORT_READ -> BOX  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "  BOX -> EVIDENCE  agrees 1, disagrees 1, not observed 0   [UNPROVEN]\n"
    "  EVIDENCE -> PAYLOAD  agrees 2, disagrees 0, not observed 0   [PROVEN]\n"
    "  PRODUCER -> BOX  agrees 1, disagrees 0, not observed 0   [PROVEN]\n"
    "\n"
    "EXPECTED CHAINS\n"
    "  master / integrated_lufs (LUFS)  4/4 hops  PROVEN\n"
    "  chip:4 / true_peak_db (dBTP)  6/6 hops  UNPROVEN\n"
    "      BOX -> EVIDENCE: DISAGREES\n"
    "  chip:4 / attack_time_ms  REFUSED -- no attack measurement exists\n"
    "\n"
    "OBSERVED BUT NOT DECLARED (informational)\n"
    "  The box holds everything the product has measured; the request\n"
    "  contract declared only what THIS request must carry. These were\n"
    "  observed and were never expected, so they are not counted for or\n"
    "  against the proof in either direction.\n"
    "  chip:9 / stereo_correlation  1 hop(s)\n"
    "\n"
    "BLOCKERS (3)\n"
    "  - the trace ring dropped 3 record(s): this report is not a clean negative\n"
    "  - chip:4 / true_peak_db: EXPECTED by the request contract, did not complete, and no refusal names it. "
    "A producer stopped reaching its consumer and nothing said so.\n"
    "  -     chip:4 / true_peak_db: BOX -> EVIDENCE: EXACT hop is not exact-value equal (-1 vs -1.5, delta -0.5 dBTP). "
    "A lossless binary transport that changes a number is recalculation or alternate source selection, not formatting.\n";

// Declares three chains for generation 7. master/integrated_lufs completes. chip:4/attack_time_ms
// is matched by kUnprovenRefusals and so is counted as refused. That leaves chip:4/true_peak_db as
// the one UNEXPLAINED chain.
ChainExpectation unprovenExpectation()
{
    ChainExpectation e;
    e.generation = 7;
    e.route = "FULLMIX_ANALYZE";
    e.expect ("master", "integrated_lufs");
    e.expect ("chip:4", "true_peak_db");
    e.expect ("chip:4", "attack_time_ms");
    return e;
}

// Each refusal is subject, metric and reason; the reason appears verbatim after "REFUSED --" in
// the report.
const std::vector<RefusalRecord> kUnprovenRefusals = { { "chip:4", "attack_time_ms", "no attack measurement exists" } };

// What the Reader would have written for chip:4 true_peak_db, in its own row format.
std::string readerRow (int hop, double value, unsigned sequence)
{
    // Writes the ten tab-separated Reader fields: generation 7, identity 0, hop number, subject,
    // metric, unit, value, decimals -1, text "-" and sequence. %.17g prints enough digits to
    // recover the exact double, so readerRow(1, -1.0, 0) gives
    // "7\t0\t1\tchip:4\ttrue_peak_db\tdBTP\t-1\t-1\t-\t0\n".
    char row[256];
    std::snprintf (row, sizeof (row), "%u\t%llu\t%d\t%s\t%s\t%s\t%.17g\t%d\t%s\t%u\n", 7u, 0ull, hop, "chip:4",
                   "true_peak_db", "dBTP", value, -1, "-", sequence);
    return row;
}
} // namespace

// --- report text ------------------------------------------------------------------------------

TEST (ChainReportText, SmallProvenCase)
{
    // The five hops carry the same -14.5 and the payload adds text "-14.5" with 1 decimal, so each
    // consecutive hop agrees. PRODUCER -> BOX still shows agrees 0 [UNPROVEN] in kProvenReport,
    // yet the path is proven, because this chain reaches BOX through PUBLISH and TRANSPORT_READ.
    std::vector<TraceRecord> records;
    for (const auto hop : { PRODUCER, PUBLISH, TRANSPORT_READ, BOX, EVIDENCE })
        records.push_back (rec (hop, "chip:4", "integrated_lufs", "LUFS", -14.5));
    records.push_back (rec (PAYLOAD, "chip:4", "integrated_lufs", "LUFS", -14.5, "-14.5", 1));

    ChainExpectation e;
    e.generation = 7;
    e.route = "STEM_ANALYZE";
    e.expect ("chip:4", "integrated_lufs");

    // The third argument is a dropped count that gets added to the Reader's noted drops
    // (DropNotesAddUpAndSaturate checks 3 + 4 = 7). Here both are 0, so the report prints "dropped
    // records : 0".
    const auto report = assembleChainReport (records, ReaderRows(), 0, 7, e, {});
    EXPECT_TRUE (report.productPathProven());
    EXPECT_EQ (formatReport (report), kProvenReport);
}

TEST (ChainReportText, NothingDeclared)
{
    // With nothing declared and nothing recorded, no chain can prove the path. The report lists
    // two blockers, the first saying no traced metric reached, and it omits the OBSERVED section
    // entirely when that section would be empty.
    const auto report = assembleChainReport ({}, ReaderRows(), 0, 3, ChainExpectation(), {});
    const auto text = formatReport (report);

    EXPECT_NE (text.find ("route              : (not declared)\n"), std::string::npos);
    EXPECT_NE (text.find ("chains EXPECTED    : 0\n"), std::string::npos);
    EXPECT_NE (text.find ("PRODUCT PATH PROVEN : NO\n"), std::string::npos);
    EXPECT_NE (text.find ("  EVIDENCE -> PAYLOAD  agrees 0, disagrees 0, not observed 0   [UNPROVEN]\n"), std::string::npos);
    EXPECT_NE (text.find ("\nBLOCKERS (2)\n  - no traced metric reached"), std::string::npos) << text;
    EXPECT_EQ (text.find ("OBSERVED BUT NOT DECLARED"), std::string::npos);
}

TEST (ChainReportText, SelfTestLineAndSkippedReaderRows)
{
    // A report built this way has not run the self-test, and formatReport states that proof cannot
    // be claimed.
    auto report = buildReport (nullptr, 0, 1, ChainExpectation(), {});
    EXPECT_NE (formatReport (report).find ("self test          : NOT RUN -- this report cannot claim proof\n"),
               std::string::npos);

    // These fields are set by hand to test formatting alone. The expected text pins the order:
    // dropped, skipped, pending, then self test, each on its own consecutive line.
    report.selfTestRan = true;
    report.selfTestPassed = false;
    report.readerBytesSkipped = 4096;
    report.readerUnfinishedLines = 1;
    const auto text = formatReport (report);
    EXPECT_NE (text.find ("dropped records    : 0\n"
                          "reader rows skipped: the oldest 4096 byte(s) of chain_reader.tsv were beyond the read bound and were not read\n"
                          "reader rows pending: 1 unfinished line(s) at the end of chain_reader.tsv were still being written and were not read\n"
                          "self test          : AT LEAST ONE CHECK DID NOT FIRE\n"),
               std::string::npos) << text;
    EXPECT_NE (text.find ("  - chain self-test did not fire on every seeded violation"), std::string::npos);
    EXPECT_NE (text.find ("  - chain_reader.tsv was larger than the read bound: its oldest 4096 byte(s) were not read"),
               std::string::npos);
}

// --- the whole report, through the ring and the Reader file --------------------------------------

TEST_F (ChainReportFolder, SmallUnprovenCaseIsWrittenWithCrlfAndDisarmsTheTrace)
{
    // Creates the folder, writes a Reader file holding only the header line, and leaves the trace
    // armed so the observe calls below reach the ring.
    ASSERT_TRUE (startTracedCapture (folder, 7));
    EXPECT_EQ (readWhole (folder / kReaderTraceFileName), std::string (kReaderTraceHeader) + "\n");

    // The main plug-in's hops.
    observe (PRODUCER, 7, 1, "master", "integrated_lufs", "LUFS", -14.0, 0);
    // Master uses four hops (PRODUCER, BOX, EVIDENCE, PAYLOAD), which gives the report's "4/4
    // hops" and the PRODUCER -> BOX agreement.
    observe (BOX, 7, 1, "master", "integrated_lufs", "LUFS", -14.0, 0);
    observe (EVIDENCE, 7, 1, "master", "integrated_lufs", "LUFS", -14.0, 0);
    observeRecord (rec (PAYLOAD, "master", "integrated_lufs", "LUFS", -14.0, "-14.0", 1));
    // On this side chip:4 starts at TRANSPORT_READ; its PRODUCER and PUBLISH hops come from the
    // Reader rows appended below, which makes 6/6. EVIDENCE holds -1.5 against BOX's -1.0, which
    // is the blocker's "delta -0.5 dBTP".
    observe (TRANSPORT_READ, 7, 1, "chip:4", "true_peak_db", "dBTP", -1.0, 0);
    observe (BOX, 7, 1, "chip:4", "true_peak_db", "dBTP", -1.0, 0);
    observe (EVIDENCE, 7, 1, "chip:4", "true_peak_db", "dBTP", -1.5, 0);
    observeRecord (rec (PAYLOAD, "chip:4", "true_peak_db", "dBTP", -1.5, "-1.5", 1));
    // chip:9 is not declared, so it appears only under OBSERVED BUT NOT DECLARED, with 1 hop.
    observe (BOX, 7, 1, "chip:9", "stereo_correlation", "-1..1", 0.5, 0);
    // Generation 6 does not match the report's generation 7, and chip:9/integrated_lufs never
    // appears in the expected text.
    observe (BOX, 6, 1, "chip:9", "integrated_lufs", "LUFS", 0.5, 0);  // another capture

    // The Reader's hops, a drop note and one damaged row.
    {
        // Append mode keeps the header. The "# dropped 2" note plus the four-field damaged row are
        // the only drop sources here, which gives "dropped records : 3".
        std::ofstream append (folder / kReaderTraceFileName, std::ios::binary | std::ios::app);
        append << readerRow (1, -1.0, 0) << readerRow (2, -1.0, 0) << "# dropped 2\n" << "7\t0\t1\tchip:4\n";
    }

    // The report must match byte for byte after LF-to-CRLF conversion, and writing it leaves the
    // ring disabled.
    EXPECT_TRUE (writeChainReport (folder, 7, unprovenExpectation(), kUnprovenRefusals));
    EXPECT_EQ (readWhole (folder / kReportFileName), crlf (kUnprovenReport));
    EXPECT_FALSE (ring().isEnabled());

    // Disarmed: the next request touches nothing.
    writeWhole (folder / kReportFileName, "kept");
    EXPECT_FALSE (writeChainReport (folder, 7, unprovenExpectation(), kUnprovenRefusals));
    EXPECT_EQ (readWhole (folder / kReportFileName), "kept");

    // No temporary file is left behind.
    int entries = 0;
    // Exactly two entries means only the Reader file and the report remain, so no temporary file
    // survives the replacement.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator (folder))
        ++entries;
    EXPECT_EQ (entries, 2);
}

TEST_F (ChainReportFolder, DisarmedTraceTouchesNoFile)
{
    // A trace that was never armed writes nothing and does not even create the folder.
    EXPECT_FALSE (writeChainReport (folder, 7, unprovenExpectation(), {}));
    EXPECT_FALSE (fs::exists (folder));
}

TEST_F (ChainReportFolder, MissingReaderFileLeavesChipChainsUnexplained)
{
    // Arming directly creates no Reader file. chip:4's PRODUCER and PUBLISH hops are therefore
    // never seen, so the chain stays UNEXPLAINED and its hop is listed as NOT_OBSERVED.
    arm (7);
    observe (TRANSPORT_READ, 7, 0, "chip:4", "true_peak_db", "dBTP", -1.0, 0);
    ChainExpectation e;
    e.expect ("chip:4", "true_peak_db");

    ASSERT_TRUE (writeChainReport (folder, 7, e, {}));
    const auto text = readWhole (folder / kReportFileName);
    EXPECT_NE (text.find ("  UNEXPLAINED      : 1\r\n"), std::string::npos);
    EXPECT_NE (text.find ("      PRODUCER -> PUBLISH: NOT_OBSERVED\r\n"), std::string::npos);
    // The first '\n' directly follows a '\r', so at least the first line end is CRLF rather than a
    // bare LF.
    EXPECT_EQ (text.find ('\n', 0), text.find ("\r\n", 0) + 1);
}

TEST_F (ChainReportFolder, AnUnwritableFolderIsSilentAndStillDisarms)
{
    // A regular file sitting at the NEMRO path makes the write fail. It still returns false
    // without throwing and still disarms.
    fs::create_directories (folder.parent_path());
    writeWhole (folder, "a file where the folder should be");
    arm (7);

    EXPECT_FALSE (writeChainReport (folder, 7, ChainExpectation(), {}));
    EXPECT_FALSE (ring().isEnabled());
}

// --- the Reader's rows -------------------------------------------------------------------------

TEST (ChainReaderRows, GoodRowsInEveryAcceptedShape)
{
    // The header, another comment line and a blank line are skipped without being counted as
    // malformed. One trailing tab, a CRLF end, the largest uint64 identity and the largest uint32
    // sequence are all accepted. The overlong subject is truncated to "chip:12345678901234".
    const std::string text =
        std::string (kReaderTraceHeader) + "\n"
        "# some other comment\n"
        "\n"
        "7\t0\t1\tchip:4\tintegrated_lufs\tLUFS\t-14.300000190734863\t-1\t-\t12\n"
        "7\t5\t2\tchip:4\tintegrated_lufs\tLUFS\t-14.5\t1\t-14.5\t12\t\n"     // trailing tab
        "8\t18446744073709551615\t6\tchip:4\tintegrated_lufs\tLUFS\t-3\t0\t-3\t4294967295\r\n"  // CRLF
        "7\t0\t1\tchip:12345678901234567890\tm\tu\t1\t-1\t-\t0\n";          // long subject is cut

    const auto rows = parseReaderRows (text);
    EXPECT_EQ (rows.malformed, 0u);
    EXPECT_EQ (rows.droppedNoted, 0u);
    EXPECT_EQ (rows.unfinishedLines, 0u);
    ASSERT_EQ (rows.records.size(), 4u);

    const auto& a = rows.records[0];
    EXPECT_EQ (a.generation, 7u);
    EXPECT_EQ (a.hop, PRODUCER);
    EXPECT_STREQ (a.subject, "chip:4");
    EXPECT_STREQ (a.metric, "integrated_lufs");
    EXPECT_STREQ (a.unit, "LUFS");
    // The value -14.300000190734863 is the float -14.3f widened to double, and it must parse to
    // exactly that double, not be rounded.
    EXPECT_EQ (a.value, static_cast<double> (-14.3f));
    EXPECT_EQ (a.decimals, -1);
    EXPECT_STREQ (a.text, "");
    EXPECT_EQ (a.sequence, 12u);

    EXPECT_EQ (rows.records[1].identity, 5u);
    EXPECT_STREQ (rows.records[1].text, "-14.5");
    EXPECT_EQ (rows.records[1].decimals, 1);
    EXPECT_EQ (rows.records[2].identity, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ (rows.records[2].sequence, 4294967295u);
    EXPECT_EQ (rows.records[2].hop, PAYLOAD);
    EXPECT_STREQ (rows.records[3].subject, "chip:12345678901234");
}

TEST (ChainReaderRows, DamagedRowsAreCountedNotRead)
{
    struct Case { const char* name; const char* line; };
    // Each line ends in '\n', so none counts as unfinished. The failures are a wrong field count,
    // a hop outside 1..6, a value that is not wholly numeric, a generation outside the unsigned
    // 32-bit range, non-numeric fields, and a drop note without a valid 64-bit count.
    const Case cases[] = {
        { "nine fields", "7\t0\t1\tchip:4\tm\tu\t1\t-1\t-\n" },
        { "eleven fields", "7\t0\t1\tchip:4\tm\tu\t1\t-1\t-\t3\tx\n" },
        { "two trailing tabs", "7\t0\t1\tchip:4\tm\tu\t1\t-1\t-\t3\t\t\n" },
        { "hop 7", "7\t0\t7\tchip:4\tm\tu\t1\t-1\t-\t3\n" },
        { "hop 0", "7\t0\t0\tchip:4\tm\tu\t1\t-1\t-\t3\n" },
        { "value abc", "7\t0\t1\tchip:4\tm\tu\tabc\t-1\t-\t3\n" },
        { "value with a unit", "7\t0\t1\tchip:4\tm\tu\t1dB\t-1\t-\t3\n" },
        { "empty value", "7\t0\t1\tchip:4\tm\tu\t\t-1\t-\t3\n" },
        { "negative generation", "-1\t0\t1\tchip:4\tm\tu\t1\t-1\t-\t3\n" },
        { "generation over 32 bits", "4294967296\t0\t1\tchip:4\tm\tu\t1\t-1\t-\t3\n" },
        { "identity text", "7\tx\t1\tchip:4\tm\tu\t1\t-1\t-\t3\n" },
        { "decimals text", "7\t0\t1\tchip:4\tm\tu\t1\tone\t-\t3\n" },
        { "sequence cut short", "7\t0\t1\tchip:4\tm\tu\t1\t-1\t-\t3x\n" },
        { "drop note without a number", "# dropped many\n" },
        { "drop note over 64 bits", "# dropped 18446744073709551616\n" },
        { "a lone tab", "\t\n" },
    };

    for (const auto& c : cases)
    {
        const auto rows = parseReaderRows (c.line);
        EXPECT_EQ (rows.malformed, 1u) << c.name;
        EXPECT_TRUE (rows.records.empty()) << c.name;
    }
}

TEST (ChainReaderRows, DropNotesAddUpAndSaturate)
{
    // Three noted drops plus the 4 passed to assembleChainReport give 7.
    auto rows = parseReaderRows (std::string (kReaderTraceHeader) + "\n# dropped 3\n");
    EXPECT_TRUE (rows.records.empty());
    EXPECT_EQ (rows.droppedNoted, 3u);
    EXPECT_EQ (assembleChainReport ({}, rows, 4, 7, ChainExpectation(), {}).dropped, 7u);

    // Two maximum-size notes saturate at the uint64 maximum instead of wrapping, and the extra 1
    // from the assembly call keeps it there.
    rows = parseReaderRows ("# dropped 18446744073709551615\n# dropped 18446744073709551615\r\nbad\n");
    EXPECT_EQ (rows.droppedNoted, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ (assembleChainReport ({}, rows, 1, 7, ChainExpectation(), {}).dropped,
               std::numeric_limits<std::uint64_t>::max());
}

TEST (ChainReaderRows, AnUnfinishedLastLineIsLeftForLater)
{
    // A Reader is appending: the row is cut inside its sequence number, which would still parse.
    const auto rows = parseReaderRows ("7\t0\t1\tchip:4\tm\tu\t1\t-1\t-\t12\n7\t0\t2\tchip:4\tm\tu\t1\t-1\t-\t1");
    // The unterminated last line is counted as unfinished rather than parsed or marked malformed.
    // The report carries that count but does not treat it as dropped.
    ASSERT_EQ (rows.records.size(), 1u);
    EXPECT_EQ (rows.unfinishedLines, 1u);
    EXPECT_EQ (rows.malformed, 0u);

    const auto report = assembleChainReport ({}, rows, 0, 7, ChainExpectation(), {});
    EXPECT_EQ (report.readerUnfinishedLines, 1u);
    EXPECT_EQ (report.dropped, 0u);
}

TEST_F (ChainReportFolder, ReadingIsBoundedToTheNewestWholeLines)
{
    fs::create_directories (folder);
    const auto path = folder / kReaderTraceFileName;
    // The trailing comment gives a byte count, but the assertions use row.size(), so they stay
    // correct whatever the row length is.
    const std::string row = "7\t0\t1\tchip:4\tm\tu\t1\t-1\t-\t12\n";  // 29 bytes
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += row;
    writeWhole (path, text);

    // The whole file fits.
    auto rows = readReaderRows (path, 1000);
    EXPECT_EQ (rows.records.size(), 10u);
    EXPECT_EQ (rows.bytesSkipped, 0u);

    // The window starts exactly on a line: nothing is cut.
    rows = readReaderRows (path, 3 * row.size());
    EXPECT_EQ (rows.records.size(), 3u);
    EXPECT_EQ (rows.bytesSkipped, 7 * row.size());
    EXPECT_EQ (rows.malformed, 0u);

    // The window starts inside a line: that line is skipped whole.
    rows = readReaderRows (path, 3 * row.size() + 5);
    EXPECT_EQ (rows.records.size(), 3u);
    EXPECT_EQ (rows.bytesSkipped, 7 * row.size());
    EXPECT_EQ (rows.malformed, 0u);

    // Not a regular file, or no file: no rows.
    EXPECT_TRUE (readReaderRows (folder, 1000).records.empty());
    EXPECT_TRUE (readReaderRows (folder / "absent.tsv", 1000).records.empty());
}

TEST_F (ChainReportFolder, AHugeFileIsReadOnlyUpToTheBoundAndTheReportSaysSo)
{
    fs::create_directories (folder);
    const auto path = folder / kReaderTraceFileName;
    // Seeking 3 GiB past the start of an empty file leaves a hole that the file system does not
    // have to back with data blocks.
    constexpr std::uint64_t kHuge = 3ull * 1024 * 1024 * 1024;  // sparse: costs no disk

    {
        std::ofstream out (path, std::ios::binary);
        out.seekp (static_cast<std::streamoff> (kHuge));
        // The "\n" written at offset kHuge ends the hole as one line, so skipping kHuge + 1 bytes
        // lands exactly on the first real row.
        out << "\n" << readerRow (1, -1.0, 0) << readerRow (2, -1.0, 0);
    }

    const auto size = fs::file_size (path);
    const auto rows = readReaderRows (path);
    ASSERT_EQ (rows.records.size(), 2u);
    EXPECT_EQ (rows.bytesSkipped, kHuge + 1);
    // Called without a bound, readReaderRows reads less than kReaderFileReadBound, and the report
    // states the skipped byte count.
    EXPECT_LT (size - rows.bytesSkipped, kReaderFileReadBound);

    arm (7);
    ChainExpectation e;
    e.expect ("chip:4", "true_peak_db");
    ASSERT_TRUE (writeChainReport (folder, 7, e, {}));
    const auto text = readWhole (folder / kReportFileName);
    EXPECT_NE (text.find ("reader rows skipped: the oldest " + std::to_string (kHuge + 1) + " byte(s)"),
               std::string::npos) << text.substr (0, 800);
    EXPECT_NE (text.find ("PRODUCT PATH PROVEN : NO"), std::string::npos);
    fs::remove (path);
}

// --- files and folders ---------------------------------------------------------------------------

TEST_F (ChainReportFolder, ReportFileReplacesTheOldOneWithCrlfLines)
{
    fs::create_directories (folder);
    const auto path = folder / kReportFileName;
    // A longer existing file must be fully replaced, not just overwritten from the start.
    writeWhole (path, "an older and much longer report that must disappear entirely\r\n");

    // Every LF becomes CRLF, so the empty middle line comes out as a bare "\r\n".
    ASSERT_TRUE (writeTextFileCrlf (path, "one\n\ntwo\n"));
    EXPECT_EQ (readWhole (path), "one\r\n\r\ntwo\r\n");
}

#if ! defined(__APPLE__)
// With HOME pointed at a temporary folder, the default is HOME/.config/NEMRO. XDG_CONFIG_HOME from
// user-dirs.dirs is used when set, with $HOME expanded and leading spaces allowed, but only if
// that folder exists; otherwise the default falls back.
TEST (ChainFolders, DefaultFolderFollowsTheHomeFolderLikeJuce)
{
    const auto home = fs::temp_directory_path() / "chain_home";
    fs::remove_all (home);
    fs::create_directories (home / ".config");

    // HOME is saved before being replaced so it can be restored at the end, but only if it was set
    // to begin with.
    const char* oldHome = std::getenv ("HOME");
    const std::string saved = oldHome != nullptr ? oldHome : "";
    ::setenv ("HOME", home.c_str(), 1);

    EXPECT_EQ (defaultNemroFolder(), home / ".config" / "NEMRO");

    fs::create_directories (home / "elsewhere");
    writeWhole (home / ".config" / "user-dirs.dirs", "  XDG_CONFIG_HOME=\"$HOME/elsewhere\"\n");
    EXPECT_EQ (defaultNemroFolder(), home / "elsewhere" / "NEMRO");

    writeWhole (home / ".config" / "user-dirs.dirs", "XDG_CONFIG_HOME=\"$HOME/missing\"\n");
    EXPECT_EQ (defaultNemroFolder(), home / ".config" / "NEMRO");

    if (oldHome != nullptr)
        ::setenv ("HOME", saved.c_str(), 1);
    fs::remove_all (home);
}
#endif
