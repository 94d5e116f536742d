#include "reader/NemroSharedMemory.h"

#include "reader/SegmentAccess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace nemro::reader
{

namespace
{
// Readable and writable by the owning user only: both plug-ins run as that user
// inside the DAW, and nobody else may forge channel names or figures.
constexpr mode_t kSegmentMode = S_IRUSR | S_IWUSR;
} // namespace

std::string segmentNameFromEnvironment()
{
    const char* value = std::getenv("NEMRO_SHARED_MEMORY_NAME");
    if (value == nullptr || value[0] != '/')
        return kSegmentName;
    const std::size_t length = std::strlen(value);
    if (length < 2 || length > 201)
        return kSegmentName;
    bool hasLetterOrDigit = false;
    for (std::size_t i = 1; i < length; ++i)
    {
        const char c = value[i];
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && c != '_' && c != '-' && c != '.')
            return kSegmentName;
        hasLetterOrDigit = hasLetterOrDigit || alphanumeric;
    }
    return hasLetterOrDigit ? std::string(value) : std::string(kSegmentName);
}

NemroSharedMemory::NemroSharedMemory(std::string name) : segmentName(std::move(name)) {}

NemroSharedMemory::~NemroSharedMemory()
{
    close();
}

void NemroSharedMemory::closeDescriptor() noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void NemroSharedMemory::close()
{
    if (SegmentLayout* mapping = base.exchange(nullptr, std::memory_order_acq_rel))
        ::munmap(mapping, kSegmentSize);
    writable.store(false, std::memory_order_release);
    closeDescriptor();
}

bool NemroSharedMemory::statOwned(int descriptorToCheck, struct stat& st)
{
    if (::fstat(descriptorToCheck, &st) != 0)
    {
        failure = OpenFailure::StatFailed;
        return false;
    }
    if (st.st_uid != ::geteuid())
    {
        failure = OpenFailure::ForeignOwner;
        return false;
    }
    return true;
}

std::uint32_t NemroSharedMemory::captureGeneration() const noexcept
{
    SegmentLayout* mapping = segment();
    return mapping != nullptr ? seg::load(mapping->header.captureGeneration) : 0u;
}

void NemroSharedMemory::openReadWrite()
{
    if (isMapped())
        return;
    closeDescriptor();
    failure = OpenFailure::None;

    const char* shmName = segmentName.c_str();
    bool created = false;
    fd = ::shm_open(shmName, O_RDWR | O_CREAT | O_EXCL, kSegmentMode);
    if (fd >= 0)
    {
        created = true;
        if (::ftruncate(fd, static_cast<off_t>(kSegmentSize)) != 0)
        {
            closeDescriptor();
            ::shm_unlink(shmName);
            failure = OpenFailure::SizingFailed;
            return;
        }
    }
    else
    {
        fd = ::shm_open(shmName, O_RDWR, 0);
        if (fd < 0)
        {
            failure = OpenFailure::OpenFailed;
            return;
        }
    }

    struct stat st {};
    if (!statOwned(fd, st))
    {
        closeDescriptor();
        return;
    }

    // A segment made by an older build may be open to other users: ours, so tighten it.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, kSegmentMode) != 0)
    {
        failure = OpenFailure::ForeignOwner;
        closeDescriptor();
        return;
    }

    // An object of size 0 was left by a creator that died before sizing it;
    // sizing it to the one valid size is what that creator would have done.
    if (!created && st.st_size == 0)
    {
        if (::ftruncate(fd, static_cast<off_t>(kSegmentSize)) != 0 || ::fstat(fd, &st) != 0)
        {
            failure = OpenFailure::TooSmall;
            closeDescriptor();
            return;
        }
    }

    if (st.st_size < static_cast<off_t>(kSegmentSize))
    {
        failure = OpenFailure::TooSmall;
        closeDescriptor();
        return;
    }

    void* mapping = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
    {
        failure = OpenFailure::MapFailed;
        closeDescriptor();
        return;
    }

    auto* layout = static_cast<SegmentLayout*>(mapping);
    if (created)
    {
        seg::store(layout->header.schemaVersion, kSchemaVersion);
    }
    else
    {
        // Version 0 on an object of exactly the segment's size is a segment whose
        // creator died between sizing and stamping it; finish the job.
        if (st.st_size == static_cast<off_t>(kSegmentSize))
            seg::compareAndSwap(layout->header.schemaVersion, std::uint32_t{0}, kSchemaVersion);

        if (seg::load(layout->header.schemaVersion) != kSchemaVersion)
        {
            ::munmap(mapping, kSegmentSize);
            failure = OpenFailure::WrongVersion;
            closeDescriptor();
            return;
        }
    }

    writable.store(true, std::memory_order_release);
    base.store(layout, std::memory_order_release);
}

void NemroSharedMemory::openReadOnly()
{
    if (isMapped())
        return;
    closeDescriptor();
    failure = OpenFailure::None;

    fd = ::shm_open(segmentName.c_str(), O_RDONLY, 0);
    if (fd < 0)
    {
        failure = OpenFailure::OpenFailed;
        return;
    }

    struct stat st {};
    if (!statOwned(fd, st))
    {
        closeDescriptor();
        return;
    }
    // Anyone else able to write it could forge channels: not ours to trust.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        failure = OpenFailure::ForeignOwner;
        closeDescriptor();
        return;
    }
    if (st.st_size < static_cast<off_t>(kSegmentSize))
    {
        failure = OpenFailure::TooSmall;
        closeDescriptor();
        return;
    }

    void* mapping = ::mmap(nullptr, kSegmentSize, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
    {
        failure = OpenFailure::MapFailed;
        closeDescriptor();
        return;
    }
    auto* layout = static_cast<SegmentLayout*>(mapping);
    if (seg::load(layout->header.schemaVersion) != kSchemaVersion)
    {
        ::munmap(mapping, kSegmentSize);
        failure = OpenFailure::WrongVersion;
        closeDescriptor();
        return;
    }
    writable.store(false, std::memory_order_release);
    base.store(layout, std::memory_order_release);
}

} // namespace nemro::reader
