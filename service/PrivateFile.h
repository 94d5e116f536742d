#pragma once

// The files the service writes for its user alone (the records file, the log) and the folders
// they lie in. Another user on this computer must not be able to read them, write them or make
// the service write elsewhere: a folder is used only when it is this user's and no one else may
// write in it, and every folder and link on the way to it from the root, links followed, is
// this user's or root's, and no folder on the way one that others may write in (but a shared
// folder with the sticky bit, such as /tmp); a file only when it is a regular file of this
// user's with a single name, opened in that folder without following a link, that no one else
// may write. (engine/platform/SafeFile.h does the same for the plug-ins' files by path; the
// service keeps the folder open to replace and rotate its files beside them.) The
// checks are made on what was opened, so nothing can be swapped in between.

#include <string>
#include <string_view>
#include <utility>

namespace nemro::service
{

/** A file descriptor that closes itself (-1: none). */
class Descriptor
{
public:
    explicit Descriptor(int descriptor = -1) noexcept : fd(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return fd; }
    bool ok() const noexcept { return fd >= 0; }
    void reset(int descriptor = -1) noexcept;

private:
    int fd;
};

/** Writes all of `bytes` to `fd`; false when it cannot. */
bool writeAll(int fd, std::string_view bytes);

/** Makes each missing folder of `folder`, private to the user (0700). */
void makePrivateFolders(const std::string& folder);

/** The folder of a file's path ("." for a bare name) and the file's name in it. */
std::pair<std::string, std::string> splitPath(const std::string& path);

/** `folder` opened, walked from the root one name at a time (links followed, at most 40; each
    missing folder made 0700 once the folder it goes in has passed), when it is this user's and no
    one else may write in it, and everything on the way passes as above; else none, with `why`
    set in words, naming what did not pass. */
Descriptor openPrivateFolder(const std::string& folder, std::string& why);

/** The file `name` in the open `folder`, opened with `flags` (with O_CREAT it is made 0600),
    never through a link and never waiting on something that is not a file, when it is a
    regular file of this user's with no other name that no one else may write (reading it is
    taken from others);
    else none, with `why` set in words, naming the file as `shown`. */
Descriptor openPrivateFile(int folder, const std::string& name, int flags, const std::string& shown, std::string& why);

} // namespace nemro::service
