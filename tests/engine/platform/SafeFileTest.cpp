/*
 * Checks the safe file writers against a scratch folder made fresh for each test. SetUp builds the
 * folder under TMPDIR from the process id and the test name, clears anything left there, and
 * plants victim.txt holding "precious"; TearDown deletes the whole folder. The read, mode and
 * entries helpers look at what a write left behind: the bytes, the permission bits of the entry
 * itself, and how many entries the folder holds. The tests cover replacing, appending with a
 * header, links planted at the target name, and paths that cannot be written.
 */
#include "engine/platform/SafeFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace nemro::platform;
namespace fs = std::filesystem;

namespace
{
class SafeFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // Without TMPDIR the test stops here rather than falling back to some shared folder.
        ASSERT_NE(tmp, nullptr);
        // The process id and test name keep concurrent runs and separate tests out of each other's
        // folders; remove_all clears leftovers from an earlier run that died before TearDown.
        folder = fs::path(tmp) / ("safe_" + std::to_string(::getpid()) + "_"
                                  + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        victim = folder / "victim.txt";
        // Every planted link points at victim, so its unchanged content at the end shows that no
        // write went through a link.
        std::ofstream(victim) << "precious";
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static unsigned mode(const fs::path& path)
    {
        // lstat rather than stat, so a symlink reports its own mode and not its target's.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        // Only the permission bits are kept, so a regular owner-only file yields 0600.
        return st.st_mode & 0777u;
    }
    int entries() const
    {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
            ++n;
        return n;
    }

    fs::path folder;
    fs::path victim;
};
} // namespace

TEST_F(SafeFileTest, ReplaceCreatesAnOwnerOnlyFileAndLeavesNoTemporary)
{
    const fs::path target = folder / "out.json";
    ASSERT_EQ(replaceFileSafely(target, "{\"a\":1}"), FileWrite::Written);
    ASSERT_EQ(replaceFileSafely(target, "{\"a\":2}"), FileWrite::Written);
    EXPECT_EQ(read(target), "{\"a\":2}");
    EXPECT_EQ(mode(target), 0600u);
    // A temporary file left behind by either replace would make this 3.
    EXPECT_EQ(entries(), 2);   // victim.txt and out.json
}

TEST_F(SafeFileTest, PlantedLinksAreReplacedOrRefusedNeverFollowed)
{
    const fs::path replaced = folder / "replaced.json";
    fs::create_symlink(victim, replaced);
    // Replacing succeeds by putting a plain file at the name; the checks below show the link
    // itself is gone and the victim is untouched.
    EXPECT_EQ(replaceFileSafely(replaced, "mine"), FileWrite::Written);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(replaced)));
    EXPECT_EQ(read(replaced), "mine");

    const fs::path appended = folder / "appended.txt";
    fs::create_symlink(victim, appended);
    EXPECT_EQ(appendFileSafely(appended, "line\n"), FileWrite::Refused);

    // A dangling link at a name that is appended to: refused, and its target never appears.
    const fs::path dangling = folder / "dangling.txt";
    fs::create_symlink(folder / "would-be-created.txt", dangling);
    EXPECT_EQ(appendFileSafely(dangling, "line\n", "# header\n"), FileWrite::Refused);
    EXPECT_FALSE(fs::exists(folder / "would-be-created.txt"));

    const fs::path hardLinked = folder / "hard.txt";
    fs::create_hard_link(victim, hardLinked);
    EXPECT_EQ(appendFileSafely(hardLinked, "line\n"), FileWrite::Refused);
    // A second hard link to the victim is refused like a symlink, and the predicate reports it as
    // not a plain file of one's own.
    EXPECT_FALSE(isOwnPlainFileOrAbsent(hardLinked));

    EXPECT_EQ(read(victim), "precious");
}

TEST_F(SafeFileTest, AppendWritesTheHeaderOnlyToANewFile)
{
    const fs::path target = folder / "trace.tsv";
    // A name that does not exist yet counts as acceptable.
    EXPECT_TRUE(isOwnPlainFileOrAbsent(target));
    ASSERT_EQ(appendFileSafely(target, "row 1\n", "# header\n"), FileWrite::Written);
    ASSERT_EQ(appendFileSafely(target, "row 2\n", "# header\n"), FileWrite::Written);
    // The header appears once: only the call that created the file wrote it.
    EXPECT_EQ(read(target), "# header\nrow 1\nrow 2\n");
    EXPECT_EQ(mode(target), 0600u);
}

TEST_F(SafeFileTest, MissingFolderOrEmptyNameFails)
{
    // A missing parent folder yields Failed, not Refused, for both writers.
    EXPECT_EQ(replaceFileSafely(folder / "no" / "such.txt", "x"), FileWrite::Failed);
    EXPECT_EQ(appendFileSafely(folder / "no" / "such.txt", "x"), FileWrite::Failed);
    EXPECT_EQ(replaceFileSafely(fs::path(), "x"), FileWrite::Failed);
}
