/*
 * Checks the read-only runtime probe. isSwitchOn accepts only the exact string "1",
 * formatProbeLine renders a ProbeSnapshot as one fixed-column line, and probeLegend is a 17-line
 * header of '#' lines. writeProbeTick appends a line to kProbeFileName in a folder, writing the
 * legend first whenever the file is new, and refuses names that are links or FIFOs. Including
 * PrivateTmpDir.h points TMPDIR at a private folder during static initialisation, and the fixture
 * builds its folders there.
 */
#include "reader/ProbeFile.h"
#include "tests/reader/PrivateTmpDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace nemro::reader;
namespace fs = std::filesystem;

namespace
{
/** A fresh folder under the test's TMPDIR (never the machine's shared /tmp). */
class ProbeFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        ASSERT_NE(tmp, nullptr) << "the tests run with TMPDIR pointing at a folder of their own";
        // The folder name combines the process id and the test name, so parallel runs and separate
        // tests never share files. Leftovers from an earlier run are removed first.
        folder = fs::path(tmp) / ("probe_" + std::to_string(::getpid()) + "_"
                                  + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        target = folder / kProbeFileName;
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder;
    fs::path target;
};

// Counts newline characters, so a final line without one is not counted.
int countLines(const std::string& text)
{
    int lines = 0;
    for (const char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines;
}
} // namespace

TEST(ProbeSwitch, OnlyExactlyOneSwitchesOn)
{
    EXPECT_TRUE(isSwitchOn("1"));
    for (const char* value : { "true", "01", "1 ", " 1", "", "yes", "2" })
        EXPECT_FALSE(isSwitchOn(value)) << '"' << value << '"';
    EXPECT_FALSE(isSwitchOn(nullptr));
}

TEST(ProbeLine, FreshSnapshotPrintsItsDefaultsInTheFixedColumns)
{
    // The time is divided by 1000 and printed with two decimals in a field of 8, so 1234.5 reads
    // as 1.23. The slot takes two columns. The owner takes 16 lower-case hex digits padded with
    // zeros.
    const std::string line = formatProbeLine(ProbeSnapshot {}, 1234.5);
    EXPECT_EQ(line, "t=    1.23 slot=-1 owner=0000000000000000 gen=0 epoch=0 armed=0 tk=0 tpos=-1 | published=0 "
                    "refusedNotArmed=0 refusedNoSlot=0 | writeIndex=0 spectralFrames=0\n");
}

TEST(ProbeLine, EveryKeyCarriesItsField)
{
    ProbeSnapshot s;
    s.slot = 4;
    s.owner = 0xABCDEF0123ull;
    s.gen = 7;
    s.epoch = 3;
    s.armed = true;
    s.tk = true;
    s.tpos = 96000;
    s.published = 11;
    s.refusedNotArmed = 12;
    s.refusedNoSlot = 13;
    s.writeIndex = 300;
    s.spectralFrames = 14;
    EXPECT_EQ(formatProbeLine(s, 123456789.0),
              "t=123456.79 slot= 4 owner=000000abcdef0123 gen=7 epoch=3 armed=1 tk=1 tpos=96000 | published=11 "
              "refusedNotArmed=12 refusedNoSlot=13 | writeIndex=300 spectralFrames=14\n");
}

TEST(ProbeLine, LegendHasSeventeenCommentLines)
{
    const std::string& legend = probeLegend();
    EXPECT_EQ(countLines(legend), 17);
    // rfind from position 0 returns 0 only when the legend starts with this text.
    EXPECT_EQ(legend.rfind("# NEMRO V14 RUNTIME PROBE -- READER.  Read-only; changes no behaviour.\n#\n", 0), 0u);
    EXPECT_NE(legend.find("#                                              mapping (check schema/name)\n"), std::string::npos);
    std::istringstream lines(legend);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.front(), '#') << line;
}

TEST_F(ProbeFileTest, FirstTickWritesTheLegendThenEachTickAppendsOneLine)
{
    EXPECT_EQ(writeProbeTick(folder, "one\n"), ProbeWrite::Appended);
    EXPECT_EQ(read(target), probeLegend() + "one\n");
    EXPECT_EQ(writeProbeTick(folder, "two\n"), ProbeWrite::Appended);
    EXPECT_EQ(read(target), probeLegend() + "one\ntwo\n");

    // Deleted between two ticks: the next tick starts again with the legend.
    fs::remove(target);
    // The legend is written again because the file was missing, not because of anything remembered
    // from earlier ticks.
    EXPECT_EQ(writeProbeTick(folder, "three\n"), ProbeWrite::Appended);
    EXPECT_EQ(read(target), probeLegend() + "three\n");

    // No temporary file is left behind, and the file is private to its user.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        entries += entry.path().filename() == kProbeFileName ? 0 : 1;
    EXPECT_EQ(entries, 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The file mode must be exactly 0600, not widened by anything outside.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProbeFileTest, PlantedSymbolicLinkIsNeverFollowed)
{
    const fs::path victim = folder / "victim.txt";
    {
        std::ofstream out(victim);
        out << "precious\n";
    }
    fs::create_symlink(victim, target);

    // The victim's text is unchanged and the link itself is left in place.
    EXPECT_EQ(writeProbeTick(folder, "line\n"), ProbeWrite::Refused);
    EXPECT_EQ(read(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));

    // A dangling link is not followed into creating its target either.
    const fs::path missing = folder / "created_through_link.txt";
    fs::remove(target);
    fs::create_symlink(missing, target);
    EXPECT_EQ(writeProbeTick(folder, "line\n"), ProbeWrite::Refused);
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
}

TEST_F(ProbeFileTest, HardLinkAndFifoAtTheNameAreRefused)
{
    const fs::path other = folder / "other.txt";
    {
        std::ofstream out(other);
        out << "kept\n";
    }
    // The name now has a second hard link to another file, so writing must be refused and the
    // other file keep its text.
    fs::create_hard_link(other, target);
    EXPECT_EQ(writeProbeTick(folder, "line\n"), ProbeWrite::Refused);
    EXPECT_EQ(read(other), "kept\n");

    fs::remove(target);
    // A writer opening a FIFO would normally wait for a reader, so the refusal must come before
    // any blocking open.
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    EXPECT_EQ(writeProbeTick(folder, "line\n"), ProbeWrite::Refused);   // returns at once, no reader needed
}

TEST_F(ProbeFileTest, FolderAtTheNameOrMissingFolderWritesNothing)
{
    fs::create_directory(target);
    // A folder at the name, or a missing folder, reports Failed rather than Refused.
    EXPECT_EQ(writeProbeTick(folder, "line\n"), ProbeWrite::Failed);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(writeProbeTick(folder / "absent", "line\n"), ProbeWrite::Failed);
}
