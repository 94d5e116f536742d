#pragma once

// The shared-memory segment read as another process sees it: raw bytes at the published
// offsets, with no code of the plug-ins (these tests check the built bundles and programs).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

constexpr std::size_t kSegmentBytes = 1467936;
constexpr std::size_t kSlot0 = 32;
constexpr std::size_t kSlotBytes = 45872;
constexpr std::size_t kSlotOwnerId = 8;      // std::uint64_t; 0 while the slot is free
constexpr std::size_t kSlotActiveFlag = 160; // std::uint32_t
constexpr std::size_t kSlotWriteCounter = 164; // std::uint32_t; one more per published block

/** Offset of slot 0..31 from the start of the segment. */
constexpr std::size_t slotAt (int slot)
{
    return kSlot0 + kSlotBytes * static_cast<std::size_t> (slot);
}

class SegmentBytes
{
public:
    explicit SegmentBytes (const std::string& name)
    {
        const int fd = ::shm_open (name.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return;
        void* p = ::mmap (nullptr, kSegmentBytes, PROT_READ, MAP_SHARED, fd, 0);
        ::close (fd);
        if (p != MAP_FAILED)
            base = static_cast<const unsigned char*> (p);
    }
    ~SegmentBytes()
    {
        if (base != nullptr)
            ::munmap (const_cast<unsigned char*> (base), kSegmentBytes);
    }
    SegmentBytes (const SegmentBytes&) = delete;
    SegmentBytes& operator= (const SegmentBytes&) = delete;

    bool ok() const { return base != nullptr; }

    template <typename T>
    T at (std::size_t offset) const
    {
        T value {};
        std::memcpy (&value, base + offset, sizeof (T));
        return value;
    }
    std::string text (std::size_t offset) const { return std::string (reinterpret_cast<const char*> (base + offset)); }

    /** The slots owned now, in slot order. */
    std::string ownedSlots() const
    {
        std::string owned;
        for (int slot = 0; slot < 32; ++slot)
            if (at<std::uint64_t> (slotAt (slot) + kSlotOwnerId) != 0)
                owned += (owned.empty() ? "" : " ") + std::to_string (slot);
        return owned;
    }

private:
    const unsigned char* base = nullptr;
};
