#pragma once

// Handle on the channel shared-memory segment: the mapping base, whether it is
// writable and the descriptor. The Reader opens it read-write and creates it
// when it is absent; NEMRO opens it read-only. Either side only keeps a mapping
// of an object that is large enough, carries schema version 18, belongs to the
// current user and is readable and writable by that user alone (0600); anything
// else is treated as if there were no segment. A segment of ours found with any
// other permissions may have been written, and may still be writable through a
// descriptor opened earlier, by others: the Reader replaces it with a fresh one.

#include "reader/SharedMemoryLayout.h"

#include <atomic>
#include <cstdint>
#include <string>

struct stat;

namespace nemro::reader
{

/** The segment name a plug-in uses: "/NEMRO_SharedMemory_V18", unless the
    environment variable NEMRO_SHARED_MEMORY_NAME holds another valid name ("/"
    followed by 1 to 200 letters, digits, '_', '-' or '.'). Tests that load the
    built plug-ins set it so that they never touch the real segment. */
std::string segmentNameFromEnvironment();

/** The only permissions under which a segment is trusted: read and write for its owner,
    nothing for anybody else (`mode` as fstat reports it). */
inline bool hasTrustedSegmentMode(unsigned mode) noexcept
{
    return (mode & 07777u) == 0600u;
}

class NemroSharedMemory
{
public:
    /** `segmentName` is the POSIX shared-memory name; tests pass their own. */
    explicit NemroSharedMemory(std::string segmentName = kSegmentName);
    ~NemroSharedMemory();

    NemroSharedMemory(const NemroSharedMemory&) = delete;
    NemroSharedMemory& operator=(const NemroSharedMemory&) = delete;

    /** The Reader's open: maps the segment read-write, creating and sizing it
        (owner-only) when it does not exist, and replacing a segment of ours that is not
        0600. No result: success shows through isMapped(), a failure's reason through
        lastFailure(). Does nothing while a mapping exists. Message thread. */
    void openReadWrite();

    /** NEMRO's open: maps an existing segment read-only. */
    void openReadOnly();

    /** Unmaps and closes (also done by the destructor). Only call this while
        no other thread uses the mapping. */
    void close();

    bool isMapped() const noexcept { return base.load(std::memory_order_acquire) != nullptr; }
    bool isWritable() const noexcept { return writable.load(std::memory_order_acquire); }
    int descriptor() const noexcept { return fd; }
    const std::string& name() const noexcept { return segmentName; }

    /** The mapping, or null while unmapped. Safe from any thread. */
    SegmentLayout* segment() const noexcept { return base.load(std::memory_order_acquire); }

    /** Slot i of the mapping; callers check isMapped() and 0 <= i < 32 first. */
    ChannelSlot& slot(int i) const noexcept { return segment()->slots[i]; }
    SegmentHeader& header() const noexcept { return segment()->header; }

    /** The header's capture generation, or 0 while unmapped. */
    std::uint32_t captureGeneration() const noexcept;

    /** Why the last open attempt left the segment unmapped (for diagnostics). */
    enum class OpenFailure
    {
        None,
        OpenFailed,
        SizingFailed,
        StatFailed,
        TooSmall,
        ForeignOwner,
        MapFailed,
        WrongVersion,
        Untrusted   // not 0600; the Reader could not replace it (the read-only side never tries)
    };
    OpenFailure lastFailure() const noexcept { return failure; }

    /** True once this handle removed a segment that other users could write and so made
        way for a fresh one (for the Reader's status). */
    bool hasReplacedUntrustedSegment() const noexcept { return replacedUntrusted; }

private:
    bool statOwned(int descriptorToCheck, struct stat& st);
    void closeDescriptor() noexcept;
    bool createExclusive();
    bool openReadWriteOnce();                        // true: look at the name again
    bool replaceUntrusted(const struct stat& st);    // true: look at the name again
    bool unlinkIfStill(const struct stat& examined) const;

    std::string segmentName;
    std::atomic<SegmentLayout*> base { nullptr };
    std::atomic<bool> writable { false };
    int fd = -1;
    OpenFailure failure = OpenFailure::None;
    bool replacedUntrusted = false;
};

} // namespace nemro::reader
