#pragma once

// What the service's log and output may never show as it is, told by ICU, which keeps Unicode's
// character data apart from ours: controls (Cc), format characters (Cf, such as the marks
// that reorder text) and the line and paragraph separators.

#include <unicode/uchar.h>

namespace nemro::service::test
{

inline bool hiddenInLog(char32_t c)
{
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace nemro::service::test
