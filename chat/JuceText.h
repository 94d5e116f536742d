#pragma once

// Between juce::String and the texts of the plain chat library (code points, UTF-8).

#include "chat/text/Markup.h"

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace nemro::chat
{

inline Text toText(const juce::String& text)
{
    return toUtf32(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

inline juce::String fromUtf8(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

inline juce::String toJuce(const Text& text)
{
    return fromUtf8(toUtf8(text));
}

} // namespace nemro::chat
