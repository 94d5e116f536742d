#pragma once

// Golden texts of the prompt builders, kept in tests/chat/golden. A test compares a
// builder's text byte for byte with its file. To write the files again on purpose, run
// the tests with NEMRO_UPDATE_GOLDEN=1 and review the difference before committing it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace nemro::test
{
inline std::string goldenPath(const std::string& name)
{
    return std::string(NEMRO_TEST_SOURCE_DIR) + "/chat/golden/" + name;
}

inline void expectGolden(const std::string& name, const std::string& text)
{
    const auto path = goldenPath(name);
    if (const char* update = std::getenv("NEMRO_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1")
    {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden text " << path << " (NEMRO_UPDATE_GOLDEN=1 writes it)";
    std::stringstream golden;
    golden << in.rdbuf();
    const auto expected = golden.str();
    if (text == expected)
        return;
    std::size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at])
        ++at;
    const auto context = [at](const std::string& s) {
        const auto from = at > 60 ? at - 60 : 0;
        return s.substr(from, 160);
    };
    ADD_FAILURE() << name << " differs from its golden text at byte " << at << "\n--- golden:\n"
                  << context(expected) << "\n--- built:\n"
                  << context(text);
}
} // namespace nemro::test
