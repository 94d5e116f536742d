#pragma once

// Helpers for tests that use a shared-memory segment: every test gets a name
// of its own (never the real segment) and removes the object afterwards.

#include "reader/SharedMemoryLayout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace nemro::reader::test
{

/** A unique segment name for this process; unlinked again on destruction. */
class ScopedSegmentName
{
public:
    ScopedSegmentName()
    {
        static std::atomic<int> counter { 0 };
        name = "/nemro_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
        ::shm_unlink(name.c_str());
    }
    ~ScopedSegmentName() { ::shm_unlink(name.c_str()); }

    ScopedSegmentName(const ScopedSegmentName&) = delete;
    ScopedSegmentName& operator=(const ScopedSegmentName&) = delete;

    const std::string& get() const { return name; }
    bool exists() const
    {
        const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    std::string name;
};

/** An independent read-write view of a segment, as a second process would map it. */
class RawMapping
{
public:
    explicit RawMapping(const std::string& name)
    {
        fd = ::shm_open(name.c_str(), O_RDWR, 0);
        if (fd < 0)
            return;
        void* p = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            base = static_cast<unsigned char*>(p);
    }
    ~RawMapping()
    {
        if (base != nullptr)
            ::munmap(base, kSegmentSize);
        if (fd >= 0)
            ::close(fd);
    }
    RawMapping(const RawMapping&) = delete;
    RawMapping& operator=(const RawMapping&) = delete;

    bool ok() const { return base != nullptr; }
    unsigned char* bytes() const { return base; }
    SegmentLayout& layout() const { return *reinterpret_cast<SegmentLayout*>(base); }
    ChannelSlot& slot(int i) const { return layout().slots[i]; }

private:
    int fd = -1;
    unsigned char* base = nullptr;
};

/** Creates an object of `size` bytes whose first word is `version` (no Reader involved). */
inline bool createRawSegment(const std::string& name, std::size_t size, std::uint32_t version, mode_t mode = 0600)
{
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);   // not subject to the umask
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok && size >= sizeof(std::uint32_t))
        ok = ::pwrite(fd, &version, sizeof(version), 0) == static_cast<ssize_t>(sizeof(version));
    ::close(fd);
    return ok;
}

} // namespace nemro::reader::test
