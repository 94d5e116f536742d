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

/** `levels` elements nested in '<' and '>' written in two bytes each (C0 BC, C0 BE): markup to
    JUCE's UTF-8 reader, none to a look at bytes. */
inline std::string nestedInTwoByteAngles(int levels)
{
    return nested("\xC0\xBC" "a\xC0\xBE", "\xC0\xBC/a\xC0\xBE", levels);
}

/** An empty element whose name is `nameLength` long, with 500 attributes of 60 characters: JUCE's
    writer puts each on a line of its own, indented past the name. */
inline std::string elementWrappedOnEveryAttribute(std::size_t nameLength)
{
    std::string element = "<" + std::string(nameLength, 'T');
    for (int i = 0; i < 500; ++i)
        element += " a" + std::to_string(i) + "=\"" + std::string(60, 'x') + "\"";
    return element + "/>";
}

} // namespace nemro::test
