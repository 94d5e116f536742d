#pragma once

// Writing files in folders that other users may write to (the shared temporary folder) or
// that a planted link may point out of. Every file either plug-in writes goes through these
// functions:
//   - a symbolic link at the name is never followed, a FIFO never blocks the caller;
//   - a file is only ever appended to when it is a regular file of this user with a single
//     link (a hard link or another user's file planted at the name is refused);
//   - new files are created owner-only (0600);
//   - replacing a file writes a new temporary file with an unpredictable name, created
//     exclusively beside the target, and renames it over the name, so a planted link is
//     replaced, never written through (in a sticky folder such as /tmp another user's link
//     cannot be renamed over: the write fails);
//   - a file that does not exist yet is created exclusively, never through a link.
// Plain POSIX; safe on any thread but the audio thread.

#include <filesystem>
#include <string>

namespace nemro::platform
{

enum class FileWrite
{
    Written,   // the whole text reached the file
    Refused,   // something other than our own regular file sits at the name
    Failed     // the folder or the file could not be written
};

/** Replaces `target` with `contents` (temporary file, then rename over the name); also how
    a trace or probe file is truncated and started again with its header. */
FileWrite replaceFileSafely(const std::filesystem::path& target, const std::string& contents);

/** Appends `text` to `target`. When nothing is at the name yet, the file is created
    exclusively with `header` written first; a folder at the name fails. */
FileWrite appendFileSafely(const std::filesystem::path& target, const std::string& text,
                           const std::string& header = {});

/** True when `target` is absent or a regular file of this user with a single link. */
bool isOwnPlainFileOrAbsent(const std::filesystem::path& target);

} // namespace nemro::platform
