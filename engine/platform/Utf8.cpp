/*
 * Checks a whole text for strict UTF-8 one character at a time with the header's strictUtf8Length.
 */
#include "engine/platform/Utf8.h"

namespace nemro::platform
{

bool isStrictUtf8(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size();)
    {
        const std::size_t length = strictUtf8Length(text.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace nemro::platform
