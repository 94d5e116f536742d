/*
 * Tests the Reader's chain trace from formatting a single row up to the trace file on disk.
 * formatReaderRow and parseReaderRows are checked as a pair, and a ReaderChannel writing to a real
 * segment is checked for emitting one PRODUCER and one PUBLISH record per valid metric and block.
 * drainReaderTrace is checked for how it moves the process-wide ring into a trace file, adds "#
 * dropped N" notes, and refuses to write through a symbolic link. The fixture arms that shared
 * ring before each test and disarms it afterwards, so records land in it only while a test runs.
 * drainAndParse must follow the blocks whose records it is meant to collect.
 */
#include "engine/product/chain/ChainReportFile.h"
#include "reader/ReaderChainTrace.h"
#include "reader/ReaderChannel.h"
#include "reader/SegmentAccess.h"
#include "tests/reader/PrivateTmpDir.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

using namespace nemro::reader;
using nemro::chain::TraceRecord;
using nemro::reader::test::createRawSegment;
using nemro::reader::test::ScopedSegmentName;
namespace fs = std::filesystem;

namespace
{
// Reads in binary mode so the comparisons below see the exact bytes that were written, newlines
// included.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixes generation 3, identity 0, subject "chip:7" and unit LUFS, which is why every expected row
// below starts "3\t0\t<hop>\tchip:7". decimals and text keep their defaults, which the rows show
// as -1 and "-".
TraceRecord makeRecord(std::uint8_t hop, const char* metric, double value, std::uint32_t sequence)
{
    TraceRecord r;
    r.generation = 3;
    r.identity = 0;
    r.hop = hop;
    nemro::chain::copyField(r.subject, sizeof(r.subject), "chip:7");
    nemro::chain::copyField(r.metric, sizeof(r.metric), metric);
    nemro::chain::copyField(r.unit, sizeof(r.unit), "LUFS");
    r.value = value;
    r.sequence = sequence;
    return r;
}

// planes points into left and right of this same object, so a copy would still point at the
// original's buffers.
struct StereoSine
{
    explicit StereoSine(int frames) : left(static_cast<std::size_t>(frames)), right(left.size())
    {
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            // Time is in seconds at 48 kHz, the rate the tests pass to prepare.
            const double t = static_cast<double>(i) / 48000.0;
            // A decaying burst every 100 ms gives the transient and attack measures something to find.
            const double envelope = std::exp(-40.0 * std::fmod(t, 0.1));
            // Left and right use different tones (180 Hz at 0.5, 240 Hz at 0.4), so the two
            // channels never carry the same signal. With the burst envelope, a sample 50 ms into a
            // burst is scaled by exp(-2) ≈ 0.135.
            left[i] = static_cast<float>(0.5 * envelope * std::sin(2.0 * M_PI * 180.0 * t));
            right[i] = static_cast<float>(0.4 * envelope * std::sin(2.0 * M_PI * 240.0 * t));
        }
        planes[0] = left.data();
        planes[1] = right.data();
    }
    std::vector<float> left, right;
    const float* planes[2] {};
};

// Reports a position in samples; the tests advance it by one block length per call.
TransportState transportAt(std::int64_t position, bool playing)
{
    TransportState t;
    t.positionReported = true;
    t.isPlaying = playing;
    t.hasTimeInSamples = true;
    t.timeInSamples = position;
    return t;
}

/** Each test works in a fresh NEMRO folder under its private TMPDIR and leaves the
    process's ring switched off again. */
class TraceReaderTest : public ::testing::Test
{
protected:
    // The folder is $TMPDIR/trace_<pid>_<test name>/NEMRO. Its parent is wiped first so files left
    // by an earlier run cannot satisfy or spoil an expectation, and the ring is armed before any
    // record is produced.
    void SetUp() override
    {
        folder = fs::path(std::getenv("TMPDIR")) / ("trace_" + std::to_string(::getpid()) + "_"
                                                     + ::testing::UnitTest::GetInstance()->current_test_info()->name())
                 / "NEMRO";
        fs::remove_all(folder.parent_path());
        nemro::chain::armUnfiltered();
    }
    // Disarming keeps later tests from filling the shared ring.
    void TearDown() override
    {
        nemro::chain::disarm();
        fs::remove_all(folder.parent_path());
    }

    // lastDropped is kept across drains within one test, as the last drop count noted in the file.
    nemro::chain::ReaderRows drainAndParse()
    {
        drainReaderTrace(folder, lastDropped);
        return nemro::chain::parseReaderRows(readFile(folder / nemro::chain::kReaderTraceFileName));
    }

    fs::path folder;
    std::uint64_t lastDropped = 0;
};
} // namespace

// A float widened to double keeps its binary error, so -14.3f prints as -14.300000190734863 with
// 17 significant digits, while exactly representable values such as -23 or 0.5 print short. The
// ten fields are generation, identity, hop, subject, metric, unit, value, decimals, text and
// sequence.
TEST(TraceRow, PrintsTenTabSeparatedFieldsWithSeventeenDigits)
{
    struct Case
    {
        float value;
        const char* printed;
    };
    const Case cases[] = { { -14.3f, "-14.300000190734863" }, { -23.0f, "-23" }, { 0.5f, "0.5" }, { -120.0f, "-120" } };
    for (const Case& c : cases)
    {
        char row[256];
        // formatReaderRow fills row and returns the byte count, newline included.
        const std::size_t length = formatReaderRow(makeRecord(2, "integrated_lufs", static_cast<double>(c.value), 14), row);
        EXPECT_EQ(std::string(row, length),
                  std::string("3\t0\t2\tchip:7\tintegrated_lufs\tLUFS\t") + c.printed + "\t-1\t-\t14\n");
    }
}

// The round trip must be bit-exact: memcmp on the double catches a lost sign on -0.0 and rounding
// on 1e-300 or -1/3. Identity and generation set to their largest values check that integers are
// parsed at full width.
TEST(TraceRow, RowsReadBackIntoTheSameRecords)
{
    const double values[] = { static_cast<double>(-14.3f), -0.0, 1.0e-300, 123456.789, -1.0 / 3.0 };
    std::string text = std::string(nemro::chain::kReaderTraceHeader) + "\n";
    std::vector<TraceRecord> written;
    std::uint32_t sequence = 2;
    for (const double value : values)
    {
        for (const std::uint8_t hop : { std::uint8_t { 1 }, std::uint8_t { 2 } })
        {
            TraceRecord r = makeRecord(hop, "spectral_slope_db_per_oct", value, sequence);
            r.identity = 0xFFFFFFFFFFFFFFFFull;
            r.generation = 0xFFFFFFFFu;
            nemro::chain::copyField(r.unit, sizeof(r.unit), "dB/oct");
            char row[256];
            text.append(row, formatReaderRow(r, row));
            written.push_back(r);
        }
        // Both hops of one value share a sequence, and sequences step by 2 (2, 4, 6 ...).
        sequence += 2;
    }
    // A trailing drop note is counted into droppedNoted, not as a malformed row.
    text += "# dropped 4\n";

    const nemro::chain::ReaderRows rows = nemro::chain::parseReaderRows(text);
    EXPECT_EQ(rows.malformed, 0u);
    EXPECT_EQ(rows.droppedNoted, 4u);
    ASSERT_EQ(rows.records.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
    {
        const TraceRecord& a = written[i];
        const TraceRecord& b = rows.records[i];
        EXPECT_EQ(a.generation, b.generation);
        EXPECT_EQ(a.identity, b.identity);
        EXPECT_EQ(a.hop, b.hop);
        EXPECT_STREQ(a.subject, b.subject);
        EXPECT_STREQ(a.metric, b.metric);
        EXPECT_STREQ(a.unit, b.unit);
        EXPECT_EQ(std::memcmp(&a.value, &b.value, sizeof(double)), 0) << a.value << " vs " << b.value;
        EXPECT_EQ(a.decimals, b.decimals);
        // The "-" written for an empty text parses back to an empty string.
        EXPECT_STREQ(b.text, "");
        EXPECT_EQ(a.sequence, b.sequence);
    }
}

TEST_F(TraceReaderTest, EachBlockRecordsProducerAndPublishOfTheValidMetricsWithOneSequence)
{
    ScopedSegmentName name;
    ReaderChannel::Options options;
    options.segmentName = name.get();
    ReaderChannel channel(options);
    // A channel on a fresh segment takes slot 0, which shows up as subject "chip:1" below.
    ASSERT_EQ(channel.getSlotIndex(), 0);
    channel.setChainTraceEnabled(true);
    channel.prepare(48000.0);

    StereoSine block(4800);
    std::int64_t position = 0;
    std::map<std::uint32_t, std::set<std::string>> validAtSequence;
    for (int i = 0; i < 30; ++i, position += 4800)
    {
        // The last five blocks run with the transport stopped; they still produce records, since
        // 30 sequences are expected.
        channel.analyzeAndWrite(block.planes, 2, 4800, transportAt(position, i < 25));   // the last 5 stopped
        const auto& live = channel.getAnalyzer().liveSnapshot;
        // Keyed by slot 0's sequence after the write, which is the sequence the block's records
        // carry.
        std::set<std::string>& valid = validAtSequence[seg::load(channel.getSharedMemory().slot(0).seq)];
        // Collects the metrics whose validity bit is set in this block's snapshot, to be compared
        // with what was traced at that sequence.
        for (std::size_t m = 0; m < kReaderTracedMetricCount; ++m)
            if (nemro::measurement_v2::hasValidity(live.validity, readerTracedMetrics()[m].validity))
                valid.insert(readerTracedMetrics()[m].key);
    }

    const nemro::chain::ReaderRows rows = drainAndParse();
    EXPECT_EQ(rows.malformed, 0u);
    ASSERT_FALSE(rows.records.empty());

    std::map<std::uint32_t, std::map<std::string, double>> producer, publish;
    for (const TraceRecord& r : rows.records)
    {
        EXPECT_STREQ(r.subject, "chip:1");
        EXPECT_EQ(r.identity, 0u);
        EXPECT_EQ(r.decimals, -1);
        EXPECT_STREQ(r.text, "");
        // Every sequence the records carry is even.
        EXPECT_EQ(r.sequence % 2u, 0u);
        auto& byMetric = r.hop == nemro::chain::PRODUCER ? producer : publish;
        EXPECT_TRUE(r.hop == nemro::chain::PRODUCER || r.hop == nemro::chain::PUBLISH);
        // emplace fails on a second record for the same metric, hop and sequence.
        EXPECT_TRUE(byMetric[r.sequence].emplace(r.metric, r.value).second) << "one record per metric and hop";
    }

    // Every block: the valid metrics at both hops, the same values, one sequence.
    EXPECT_EQ(producer.size(), 30u);
    EXPECT_EQ(publish.size(), 30u);
    std::set<std::string> everSeen;
    for (const auto& [sequence, values] : producer)
    {
        // Each traced sequence must be one seen after some block.
        ASSERT_EQ(validAtSequence.count(sequence), 1u) << sequence;
        std::set<std::string> keys;
        for (const auto& [key, value] : values)
        {
            keys.insert(key);
            everSeen.insert(key);
            // The published value must equal the producer value exactly, not just approximately.
            EXPECT_EQ(publish[sequence].at(key), value) << key;
        }
        // A block traces exactly its valid metrics, no more and no fewer.
        EXPECT_EQ(keys, validAtSequence[sequence]);
        EXPECT_EQ(publish[sequence].size(), values.size());
    }
    // Over all 30 blocks at least 7 distinct metrics became valid, integrated loudness among them.
    EXPECT_GE(everSeen.size(), 7u);
    EXPECT_EQ(everSeen.count("integrated_lufs"), 1u);
    // The first 100 ms carries no integrated loudness yet, though the slot holds -120 for it.
    EXPECT_EQ(producer.begin()->second.count("integrated_lufs"), 0u);
}

TEST_F(TraceReaderTest, NoRowsWithoutASegmentAndNoFileWhenNothingHappened)
{
    ScopedSegmentName name;
    // A full-size object with version 17 in its first word is refused by the channel.
    ASSERT_TRUE(createRawSegment(name.get(), kSegmentSize, 17));   // another format: never mapped
    ReaderChannel::Options options;
    options.segmentName = name.get();
    ReaderChannel channel(options);
    ASSERT_FALSE(channel.getSharedMemory().isMapped());
    channel.setChainTraceEnabled(true);
    channel.prepare(48000.0);
    StereoSine block(4800);
    for (int i = 0; i < 5; ++i)
        channel.analyzeAndWrite(block.planes, 2, 4800, transportAt(i * 4800, true));

    // With nothing mapped no record is produced, so the drain neither creates nor opens the file.
    const ReaderDrainResult result = drainReaderTrace(folder, lastDropped);
    EXPECT_EQ(result.rows, 0u);
    EXPECT_FALSE(result.touchedFile);
    EXPECT_FALSE(fs::exists(folder / nemro::chain::kReaderTraceFileName));
}

TEST_F(TraceReaderTest, DropNotesCountNewDropsPerInstanceAndRestartWithTheCounter)
{
    // The ring's drop counter is shared by the whole process; this test sets it directly and puts
    // it back to 0 at the end.
    auto& dropped = nemro::chain::ring().droppedCount;
    const fs::path file = folder / nemro::chain::kReaderTraceFileName;

    // Two instances, 5 drops before either drains: both report the same 5.
    std::uint64_t first = 0, second = 0;
    dropped.store(5);
    // Each instance has its own last-noted value, both starting at 0, so both note the same 5
    // drops and the file gets two notes.
    EXPECT_EQ(drainReaderTrace(folder, first).droppedNoted, 5u);
    EXPECT_EQ(drainReaderTrace(folder, second).droppedNoted, 5u);
    EXPECT_EQ(readFile(file), "# dropped 5\n# dropped 5\n");

    // Nothing new: the file is not touched.
    const auto before = fs::last_write_time(file);
    // first is now 5 and the counter is still 5, so there is nothing new and the file keeps its
    // modification time.
    const ReaderDrainResult quiet = drainReaderTrace(folder, first);
    EXPECT_FALSE(quiet.touchedFile);
    EXPECT_EQ(fs::last_write_time(file), before);

    // Last note 7, a capture start restarts the counter, 3 new drops: the note reads 3.
    std::uint64_t noted = 7;
    // A counter below the last note (3 against 7) is taken as a restart, so the note reports all 3
    // and noted follows to 3.
    dropped.store(3);
    EXPECT_EQ(drainReaderTrace(folder, noted).droppedNoted, 3u);
    EXPECT_EQ(noted, 3u);

    // Restarted to 0 with no new drops: no note, and the count follows to 0.
    noted = 7;
    // Restarted to 0 with no drops, nothing is written but noted still drops from 7 to 0.
    dropped.store(0);
    const ReaderDrainResult none = drainReaderTrace(folder, noted);
    EXPECT_EQ(none.droppedNoted, 0u);
    EXPECT_EQ(noted, 0u);
    EXPECT_EQ(readFile(file), "# dropped 5\n# dropped 5\n# dropped 3\n");
    // TearDown does not reset the counter, so this test does.
    dropped.store(0);
}

TEST_F(TraceReaderTest, AppendsBehindTheMainPluginsHeaderAndNeverFollowsALink)
{
    // The file is created with the header first; drainReaderTrace must append behind it, not
    // rewrite it.
    fs::create_directories(folder);
    const fs::path file = folder / nemro::chain::kReaderTraceFileName;
    {
        std::ofstream out(file);
        out << nemro::chain::kReaderTraceHeader << "\n";
    }
    // PRODUCER appears as hop 1 in the row, with generation and identity 0 and sequence 4.
    nemro::chain::observe(nemro::chain::PRODUCER, 0, 0, "chip:2", "true_peak_db", "dBTP", -1.5, 4);
    EXPECT_TRUE(drainReaderTrace(folder, lastDropped).written);
    EXPECT_EQ(readFile(file), std::string(nemro::chain::kReaderTraceHeader) + "\n0\t0\t1\tchip:2\ttrue_peak_db\tdBTP\t-1.5\t-1\t-\t4\n");

    const fs::path victim = folder / "victim.txt";
    {
        std::ofstream out(victim);
        out << "kept\n";
    }
    fs::remove(file);
    // The trace file is replaced by a link to another file. The drain opens it (touchedFile) but
    // writes nothing, and the link's target stays unchanged.
    fs::create_symlink(victim, file);
    nemro::chain::observe(nemro::chain::PRODUCER, 0, 0, "chip:2", "true_peak_db", "dBTP", -1.5, 6);
    const ReaderDrainResult result = drainReaderTrace(folder, lastDropped);
    EXPECT_TRUE(result.touchedFile);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(readFile(victim), "kept\n");
}
