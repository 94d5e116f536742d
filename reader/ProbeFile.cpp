/*
 * Builds the Reader probe's text and writes it: a fixed legend, one formatted line per tick, and
 * the append that puts them into the probe file. writeProbeTick passes the legend together with
 * every line to the platform's safe append. Each of that call's three outcomes maps onto one
 * ProbeWrite value.
 */
#include "reader/ProbeFile.h"

#include "engine/platform/SafeFile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace nemro::reader
{

bool isSwitchOn(const char* value) noexcept
{
    // Only the exact string "1" switches on: "true", "yes" or "1 " stay off, and so does a null
    // value from an unset variable.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

const std::string& probeLegend()
{
    // Built once on the first call as a function-local static, so every tick reuses the same
    // string.
    static const std::string legend =
        "# NEMRO V14 RUNTIME PROBE -- READER.  Read-only; changes no behaviour.\n"
        "#\n"
        "# armed     the publication gate: capturing AND transport known AND owner != 0\n"
        "# tk        host playhead reported a usable sample position\n"
        "# published temporal ERB records written to the ring\n"
        "# refusedNotArmed  accepted frames dropped because the gate was closed\n"
        "# refusedNoSlot    dropped for no slot / no mapping / short frame\n"
        "# writeIndex       the ring's monotonic write counter\n"
        "# spectralFrames   the analyzer's accepted-frame count, for comparison:\n"
        "#                  published should track it once armed\n"
        "#\n"
        "# WHAT TO READ:\n"
        "#   armed=0 while playing        -> no playhead, or owner/slot not held.\n"
        "#                                   V14 publishes nothing; NOT_COMPARABLE.\n"
        "#   published flat, spectralFrames climbing -> frames accepted but refused\n"
        "#   published climbing, Main frames=0       -> the two are not on the same\n"
        "#                                              mapping (check schema/name)\n";
    return legend;
}

std::string formatProbeLine(const ProbeSnapshot& s, double nowMs)
{
    char line[512];
    const int length = std::snprintf(
        line, sizeof(line),
        "t=%8.2f slot=%2d owner=%016llx gen=%u epoch=%u armed=%d tk=%d tpos=%lld | published=%llu "
        "refusedNotArmed=%llu refusedNoSlot=%llu | writeIndex=%llu spectralFrames=%u\n",
        nowMs * 0.001, static_cast<int>(s.slot), static_cast<unsigned long long>(s.owner),
        static_cast<unsigned>(s.gen), static_cast<unsigned>(s.epoch), s.armed ? 1 : 0, s.tk ? 1 : 0,
        static_cast<long long>(s.tpos), static_cast<unsigned long long>(s.published),
        static_cast<unsigned long long>(s.refusedNotArmed), static_cast<unsigned long long>(s.refusedNoSlot),
        static_cast<unsigned long long>(s.writeIndex), static_cast<unsigned>(s.spectralFrames));
    // A negative result is an encoding error; the caller then gets an empty line.
    if (length <= 0)
        return {};
    // snprintf returns the length it would have written, so when the text is cut short the copy is
    // clamped to the 511 characters actually in the buffer. For example, a would-be length of 600
    // yields 511.
    return std::string(line, static_cast<std::size_t>(length) < sizeof(line) ? static_cast<std::size_t>(length)
                                                                               : sizeof(line) - 1);
}

ProbeWrite writeProbeTick(const std::filesystem::path& folder, const std::string& line)
{
    // An empty path is refused as Failed without touching the filesystem.
    if (folder.empty())
        return ProbeWrite::Failed;
    switch (platform::appendFileSafely(folder / kProbeFileName, line, probeLegend()))
    {
        case platform::FileWrite::Written: return ProbeWrite::Appended;
        case platform::FileWrite::Refused: return ProbeWrite::Refused;
        // Failed falls through to the final return, which also covers any value outside the three
        // listed cases.
        case platform::FileWrite::Failed: break;
    }
    return ProbeWrite::Failed;
}

} // namespace nemro::reader
