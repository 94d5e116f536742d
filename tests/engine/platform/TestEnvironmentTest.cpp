#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Under CTest every test executable writes only inside its own HOME: the configuration folder
// and the temporary folder are moved there before any test runs.
TEST (TestEnvironment, ConfigAndTemporaryFoldersLieInsideThePrivateHome)
{
    const char* home = std::getenv ("HOME");
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    const char* tmp = std::getenv ("TMPDIR");
    ASSERT_NE (home, nullptr);
    if (std::string (home).find ("/tests/home/") == std::string::npos)
        GTEST_SKIP() << "not run by CTest";
    ASSERT_NE (config, nullptr);
    ASSERT_NE (tmp, nullptr);
    EXPECT_EQ (std::string (config), std::string (home) + "/.config");
    EXPECT_EQ (std::string (tmp), std::string (home) + "/tmp");
}
