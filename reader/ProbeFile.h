#pragma once

// The Reader's runtime probe: a diagnostic text file in the temporary-files
// folder that shows, twice a second, whether an instance holds its slot and
// whether its ERB frames reach the slot's ring. Switched on by NEMRO_V14_PROBE
// being exactly "1"; it changes no behaviour.
//
// The file lives under a fixed name in a folder other users may write to. It
// is only ever written when it is a regular file of our own with a single link:
// a symbolic link, a FIFO, a hard link or another user's file planted at the
// name is never followed or written.

#include <cstdint>
#include <filesystem>
#include <string>

namespace nemro::reader
{

inline constexpr const char* kProbeFileName = "nemro_v14_probe_reader.txt";

/** The values one probe line shows. The audio thread fills all but writeIndex
    at each block while the probe is on; the timer adds writeIndex. */
struct ProbeSnapshot
{
    std::int32_t slot = -1;
    std::uint64_t owner = 0;
    std::uint32_t gen = 0;
    std::uint32_t epoch = 0;
    bool armed = false;
    bool tk = false;
    std::int64_t tpos = -1;
    std::uint64_t published = 0;
    std::uint64_t refusedNotArmed = 0;
    std::uint64_t refusedNoSlot = 0;
    std::uint64_t writeIndex = 0;
    std::uint32_t spectralFrames = 0;
};

/** True when an environment value switches a probe or trace on: exactly "1". */
bool isSwitchOn(const char* value) noexcept;

/** The 17-line legend at the top of a new probe file, "\n" line ends. */
const std::string& probeLegend();

/** One probe line ("\n"-ended) for the time `nowMs` (milliseconds of the monotonic clock). */
std::string formatProbeLine(const ProbeSnapshot& snapshot, double nowMs);

enum class ProbeWrite
{
    Appended,   // the line was added (after a fresh legend when the file was missing)
    Refused,    // something other than our own regular file sits at the name
    Failed      // the folder or the file could not be written
};

/** One probe tick: writes the legend when no file exists at folder/kProbeFileName
    (created exclusively, owner-only), then appends `line`. */
ProbeWrite writeProbeTick(const std::filesystem::path& folder, const std::string& line);

} // namespace nemro::reader
