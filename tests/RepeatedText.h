#pragma once

// Texts made of one part many times over, for the tests of what readers do with nesting and
// size they were not written for.

#include <cstddef>
#include <string>

namespace nemro::test
{

inline std::string repeated(const std::string& part, int times)
{
    std::string text;
    text.reserve(part.size() * static_cast<std::size_t>(times > 0 ? times : 0));
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

/** `open` `levels` times, then `core`, then `close` as many times. */
inline std::string nested(const std::string& open, const std::string& close, int levels, const std::string& core = "")
{
    return repeated(open, levels) + core + repeated(close, levels);
}

} // namespace nemro::test
