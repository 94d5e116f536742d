#include "engine/platform/SavedStateText.h"

#include "engine/platform/NestingDepth.h"

#include <cstdint>

namespace nemro::platform
{

namespace
{
std::uint32_t littleEndianWord(const unsigned char* bytes) noexcept
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
           | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
} // namespace

bool isWellFormedUtf8(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned lead = p[i];
        if (lead < 0x80u)
        {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t value = 0;
        if ((lead & 0xE0u) == 0xC0u)
        {
            extra = 1;
            value = lead & 0x1Fu;
        }
        else if ((lead & 0xF0u) == 0xE0u)
        {
            extra = 2;
            value = lead & 0x0Fu;
        }
        else if ((lead & 0xF8u) == 0xF0u)
        {
            extra = 3;
            value = lead & 0x07u;
        }
        else
        {
            return false;   // a continuation byte without a lead, or a lead of 5 bytes or more
        }
        if (extra >= n - i)
            return false;   // cut inside the character
        for (std::size_t k = 1; k <= extra; ++k)
        {
            if ((p[i + k] & 0xC0u) != 0x80u)
                return false;
            value = (value << 6) | (p[i + k] & 0x3Fu);
        }
        if (value > 0x10FFFFu)
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string_view> savedStateText(const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes < 9)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (littleEndianWord(bytes) != kJuceXmlMagic)
        return std::nullopt;
    const auto declared = static_cast<std::int32_t>(littleEndianWord(bytes + 4));
    if (declared <= 0)
        return std::nullopt;

    const auto* text = reinterpret_cast<const char*>(bytes + 8);
    const int available = declared < sizeInBytes - 8 ? declared : sizeInBytes - 8;
    int angleBrackets = 0;
    int attributes = 0;
    int length = 0;
    for (; length < available && text[length] != '\0'; ++length)
    {
        const char c = text[length];
        if (c == '<' && ++angleBrackets > kMaxStateAngleBrackets)
            return std::nullopt;
        // Values never hold a raw quote (it is escaped), so =" or =' starts an attribute value.
        if (c == '=' && length + 1 < available && (text[length + 1] == '"' || text[length + 1] == '\'')
            && ++attributes > kMaxStateAttributes)
            return std::nullopt;
    }

    // The element must be complete: data cut short behind a whole attribute would otherwise
    // read as a state with the rest missing.
    int last = length - 1;
    while (last >= 0 && isBlank(text[last]))
        --last;
    if (last < 0 || text[last] != '>')
        return std::nullopt;

    const std::string_view view(text, static_cast<std::size_t>(length));
    if (!isWellFormedUtf8(view) || !xmlNestedWithin(view, kMaxStateAngleBrackets))
        return std::nullopt;
    return view;
}

} // namespace nemro::platform
