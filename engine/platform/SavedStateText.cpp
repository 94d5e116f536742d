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
    if (!xmlNestedWithin(view, kMaxStateAngleBrackets))
        return std::nullopt;
    return view;
}

} // namespace nemro::platform
