// Links planted at every file name either plug-in writes: the probes in the shared temporary
// folder, the chain trace and report, the tolerance cache and the preferences in the user's
// folders. A link to somebody's file is never written through, a dangling link never makes
// its target appear, and whatever file ends up at a name is the user's own, owner-only.

#include "engine/product/chain/ChainReportFile.h"
#include "engine/product/chain/ChainTrace.h"
#include "processor/Preferences.h"
#include "reader/ProbeFile.h"
#include "reader/ReaderChainTrace.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tolerances/GenreTolerances.h"
#include "tolerances/TolerancePacking.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
fs::path pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

fs::path tempFolder()
{
    return pathOf(juce::File::getSpecialLocation(juce::File::tempDirectory));
}

fs::path nemroFolder()
{
    return pathOf(juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("NEMRO"));
}

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const fs::path& file)
{
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

void installTolerances(const char* genre)
{
    const auto packed = nemro::tolerances::pack(juce::String(R"({"default_genre": ")") + genre
                                                + R"(", "genres": {")" + genre + R"(": {}}})");
    GenreTolerances::installCache(packed.getData(), packed.getSize(),
                                  GenreTolerances::sha256Hex(packed.getData(), packed.getSize()));
}

struct Writer
{
    const char* what;
    std::function<fs::path()> file;   // the name written
    std::function<void()> write;
};

const Writer kWriters[] = {
    { "Reader probe", [] { return tempFolder() / nemro::reader::kProbeFileName; },
      [] { nemro::reader::writeProbeTick(tempFolder(), "t=1\n"); } },
    { "main probe", [] { return tempFolder() / "nemro_v14_probe_main.txt"; },
      [] {
          ::setenv("NEMRO_V14_PROBE", "1", 1);
          nemro::processor_test::TestHost host(48000.0, 512);
          ::unsetenv("NEMRO_V14_PROBE");
          host.p().pumpSpectralEngines();
      } },
    { "chain trace started by the main plug-in", [] { return nemroFolder() / nemro::chain::kReaderTraceFileName; },
      [] {
          nemro::chain::startTracedCapture(nemroFolder(), 3);
          nemro::chain::disarm();
      } },
    { "chain trace rows of a Reader", [] { return nemroFolder() / nemro::chain::kReaderTraceFileName; },
      [] {
          nemro::chain::armUnfiltered();
          nemro::chain::observe(nemro::chain::PRODUCER, 3, 0, "chip:1", "integrated_lufs", "LUFS", -14.0, 2);
          std::uint64_t dropped = 0;
          nemro::reader::drainReaderTrace(nemroFolder(), dropped);
          nemro::chain::disarm();
      } },
    { "chain report", [] { return nemroFolder() / nemro::chain::kReportFileName; },
      [] {
          nemro::chain::arm(3);
          nemro::chain::writeChainReport(nemroFolder(), 3, {}, {});
      } },
    { "tolerance cache", [] { return pathOf(GenreTolerances::cacheFile()); }, [] { installTolerances("First"); } },
    { "tolerance digest", [] { return pathOf(GenreTolerances::cacheDigestFile()); }, [] { installTolerances("First"); } },
    { "previous tolerance cache", [] { return pathOf(GenreTolerances::previousCacheFile()); },
      [] {
          installTolerances("First");
          installTolerances("Second");
      } },
    { "preferences", [] { return pathOf(NemroPrefs::settingsFile()); },
      [] {
          NemroPrefs prefs;
          prefs->setValue("planted", 1);
          prefs.save();
      } },
};

/** HOME, XDG_CONFIG_HOME and TMPDIR in a fresh folder for the test's life, whoever runs it. */
class ScopedScratchHome
{
public:
    ScopedScratchHome()
    {
        char pattern[] = "/tmp/nemro_links_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root = made != nullptr ? made : "";
        for (const char* variable : { "HOME", "XDG_CONFIG_HOME", "TMPDIR" })
        {
            const char* value = std::getenv(variable);
            saved.emplace_back(variable, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        fs::create_directories(root / ".config");
        fs::create_directories(root / "tmp");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    }
    ~ScopedScratchHome()
    {
        for (const auto& [variable, value] : saved)
        {
            if (value)
                ::setenv(variable.c_str(), value->c_str(), 1);
            else
                ::unsetenv(variable.c_str());
        }
        std::error_code ignored;
        if (!root.empty())
            fs::remove_all(root, ignored);
    }
    ScopedScratchHome(const ScopedScratchHome&) = delete;
    ScopedScratchHome& operator=(const ScopedScratchHome&) = delete;

    fs::path root;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

class PlantedLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.root.empty());
        victims = home.root / "victims";
        fs::create_directories(victims);
        victim = victims / "precious.txt";
        std::ofstream(victim) << "precious";
    }

    static void clearAll()
    {
        std::error_code ignored;
        fs::remove_all(nemroFolder(), ignored);
        for (const Writer& w : kWriters)
            fs::remove(w.file(), ignored);
    }

    ScopedScratchHome home;
    fs::path victims;
    fs::path victim;
};
} // namespace

TEST_F(PlantedLinks, AreNeverFollowedAndWhatIsWrittenIsOwnerOnly)
{
    for (const Writer& w : kWriters)
    {
        SCOPED_TRACE(w.what);
        const fs::path name = w.file();

        // A link to somebody's file.
        clearAll();
        fs::create_directories(name.parent_path());
        fs::create_symlink(victim, name);
        const unsigned victimMode = modeOf(victim);
        w.write();
        EXPECT_EQ(contents(victim), "precious");
        EXPECT_EQ(modeOf(victim), victimMode);
        if (!fs::is_symlink(fs::symlink_status(name)))
        {
            EXPECT_EQ(modeOf(name), 0600u) << "a file that replaced the link";
        }

        // A link to a name that does not exist yet.
        clearAll();
        fs::create_directories(name.parent_path());
        const fs::path target = victims / "created-through-a-link";
        fs::create_symlink(target, name);
        w.write();
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));

        // Nothing planted: the file is created owner-only.
        clearAll();
        w.write();
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
        EXPECT_EQ(modeOf(name), 0600u);
    }
}
