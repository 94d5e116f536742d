#pragma once

// Points TMPDIR at a folder of the test executable's own before any test runs,
// so that probe files and JUCE's temporary folder never land in the machine's
// shared /tmp. CTest gives every test executable a HOME of its own; the folder
// is "tmp" inside it (or a fresh folder from mkdtemp when HOME is not set).

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace nemro::reader::test
{

inline bool pointTmpDirAtPrivateFolder()
{
    const char* home = std::getenv("HOME");
    std::string folder;
    if (home != nullptr && home[0] == '/')
    {
        folder = std::string(home) + "/tmp";
        ::mkdir(folder.c_str(), 0700);
    }
    else
    {
        char pattern[] = "/tmp/nemro_reader_test_XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        folder = pattern;
    }
    return ::setenv("TMPDIR", folder.c_str(), 1) == 0;
}

inline const bool kTmpDirIsPrivate = pointTmpDirAtPrivateFolder();

} // namespace nemro::reader::test
