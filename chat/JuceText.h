#pragma once

// Between juce::String and the code-point text of the plain chat library.

#include "chat/text/Markup.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace nemro::chat
{

inline Text toText(const juce::String& text)
{
    return toUtf32(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

inline juce::String toJuce(const Text& text)
{
    const std::string utf8 = toUtf8(text);
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

} // namespace nemro::chat
