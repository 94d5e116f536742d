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

bool NemroSharedMemory::createExclusive()
{
    const char* shmName = segmentName.c_str();
    fd = ::shm_open(shmName, O_RDWR | O_CREAT | O_EXCL, kSegmentMode);
    if (fd < 0)
        return false;
    // The mode given to shm_open is narrowed by the umask; ours must be exactly owner-only.
    if (::fchmod(fd, kSegmentMode) != 0 || ::ftruncate(fd, static_cast<off_t>(kSegmentSize)) != 0)
    {
        closeDescriptor();
        ::shm_unlink(shmName);
        failure = OpenFailure::SizingFailed;
        return false;
    }
    return true;
}

bool NemroSharedMemory::unlinkIfStill(const struct stat& examined) const
{
    // Another Reader may have replaced the object already: only the one examined goes.
    const int current = ::shm_open(segmentName.c_str(), O_RDONLY, 0);
    if (current < 0)
        return false;
    struct stat st {};
    const bool same = ::fstat(current, &st) == 0 && st.st_dev == examined.st_dev && st.st_ino == examined.st_ino;
    ::close(current);
    return same && ::shm_unlink(segmentName.c_str()) == 0;
}

void NemroSharedMemory::openReadWrite()
{
    if (isMapped())
        return;
    // A second attempt follows when an untrusted segment was replaced meanwhile by another Reader.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (!openReadWriteOnce())
            return;
}

bool NemroSharedMemory::replaceUntrusted(const struct stat& st)
{
    // Only a segment of ours is replaced: one of this version, or one left half-created.
    // Another version's segment under the name is left alone, as always.
    std::uint32_t version = 0;
    if (st.st_size >= static_cast<off_t>(sizeof(SegmentHeader)))
    {
        void* header = ::mmap(nullptr, sizeof(SegmentHeader), PROT_READ, MAP_SHARED, fd, 0);
        if (header == MAP_FAILED)
        {
            failure = OpenFailure::MapFailed;
            closeDescriptor();
            return false;
        }
        version = seg::load(static_cast<const SegmentHeader*>(header)->schemaVersion);
        ::munmap(header, sizeof(SegmentHeader));
    }
    closeDescriptor();

    const bool exactSize = st.st_size == static_cast<off_t>(kSegmentSize);
    const bool ours = (version == kSchemaVersion && st.st_size >= static_cast<off_t>(kSegmentSize))
                      || (version == 0 && (exactSize || st.st_size == 0));
    if (!ours)
    {
        failure = st.st_size < static_cast<off_t>(kSegmentSize) ? OpenFailure::TooSmall : OpenFailure::WrongVersion;
        return false;
    }
    failure = OpenFailure::Untrusted;
    if (!unlinkIfStill(st))
        return true;   // another Reader replaced it first (or it cannot go): look again
    replacedUntrusted = true;
    return true;
}

bool NemroSharedMemory::openReadWriteOnce()
{
    closeDescriptor();
    failure = OpenFailure::None;

    const bool created = createExclusive();
    if (!created)
    {
        if (failure == OpenFailure::SizingFailed)
            return false;
        fd = ::shm_open(segmentName.c_str(), O_RDWR, 0);
        if (fd < 0)
        {
            failure = OpenFailure::OpenFailed;
            return false;
        }
    }

    struct stat st {};
    if (!statOwned(fd, st))
    {
        closeDescriptor();
        return false;
    }

    // Anybody who could ever write the segment may still hold a descriptor to it, which
    // taking the permission away would not close: such a segment is never trusted.
    if (!created && !hasTrustedSegmentMode(st.st_mode))
        return replaceUntrusted(st);

    // An object of size 0 was left by a creator that died before sizing it;
    // sizing it to the one valid size is what that creator would have done.
    if (!created && st.st_size == 0)
    {
        if (::ftruncate(fd, static_cast<off_t>(kSegmentSize)) != 0 || ::fstat(fd, &st) != 0)
        {
            failure = OpenFailure::TooSmall;
            closeDescriptor();
            return false;
        }
    }

    if (st.st_size < static_cast<off_t>(kSegmentSize))
    {
        failure = OpenFailure::TooSmall;
        closeDescriptor();
        return false;
    }

    void* mapping = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
    {
        failure = OpenFailure::MapFailed;
        closeDescriptor();
        return false;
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
            return false;
        }
    }

    writable.store(true, std::memory_order_release);
    base.store(layout, std::memory_order_release);
    return false;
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
    // Anyone else who could ever write it could forge channels: not ours to trust. The
    // Reader replaces such a segment; until then there is none.
    if (!hasTrustedSegmentMode(st.st_mode))
    {
        failure = OpenFailure::Untrusted;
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
