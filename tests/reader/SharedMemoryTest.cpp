/*
 * Tests that NemroSharedMemory creates, shares, refuses and replaces a named POSIX shared-memory
 * segment. A first read-write open creates the object at kSegmentSize with mode 0600 and the
 * version word 18, and later handles map the same bytes. Objects of another size or version are
 * refused and left byte-for-byte unchanged. Half-created objects are completed only by a
 * read-write opener. Objects whose mode is not exactly 0600 are refused by readers and replaced
 * under the same name by writers. The two helpers inspect the object through their own descriptor,
 * apart from the class under test.
 */
#include "reader/NemroSharedMemory.h"
#include "reader/SegmentAccess.h"
#include "tests/reader/TestSegment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

using namespace nemro::reader;
using nemro::reader::test::createRawSegment;
using nemro::reader::test::RawMapping;
using nemro::reader::test::ScopedSegmentName;

namespace
{
// Returns the object's fstat, or the zero-initialised struct if shm_open fails, so a missing
// segment reads as size 0 and mode 0.
struct stat statOf(const std::string& name)
{
    struct stat st {};
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0)
    {
        ::fstat(fd, &st);
        ::close(fd);
    }
    return st;
}

// Reads the whole object from offset 0 so a test can compare its bytes before and after an open
// attempt. A missing object yields an empty vector, and a zero-size object skips the read.
std::vector<unsigned char> contentsOf(const std::string& name)
{
    std::vector<unsigned char> bytes;
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return bytes;
    struct stat st {};
    ::fstat(fd, &st);
    bytes.resize(static_cast<std::size_t>(st.st_size));
    if (!bytes.empty())
    {
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
    return bytes;
}
} // namespace

TEST(SharedMemory, FirstOpenCreatesSizedVersionedPrivateSegmentThatOthersShare)
{
    ScopedSegmentName name;
    {
        NemroSharedMemory creator(name.get());
        creator.openReadWrite();
        ASSERT_TRUE(creator.isMapped());
        EXPECT_TRUE(creator.isWritable());
        // A mapped handle keeps its descriptor open; close resets it to -1.
        EXPECT_GE(creator.descriptor(), 0);

        const struct stat st = statOf(name.get());
        EXPECT_EQ(st.st_size, static_cast<off_t>(kSegmentSize));
        // Only the permission bits are compared, so the file-type bits in st_mode play no part.
        EXPECT_EQ(st.st_mode & 0777u, 0600u) << "only the owning user may read or write the segment";

        NemroSharedMemory second(name.get());
        second.openReadWrite();
        ASSERT_TRUE(second.isMapped());
        NemroSharedMemory reader(name.get());
        reader.openReadOnly();
        ASSERT_TRUE(reader.isMapped());
        EXPECT_FALSE(reader.isWritable());

        // RawMapping reads the first four bytes independently of NemroSharedMemory, so the stamped
        // version is checked at its raw offset.
        RawMapping raw(name.get());
        ASSERT_TRUE(raw.ok());
        std::uint32_t version = 0;
        std::memcpy(&version, raw.bytes(), 4);
        EXPECT_EQ(version, 18u);

        // The one word NEMRO writes, seen by every mapping.
        seg::increment(second.header().captureGeneration);
        EXPECT_EQ(creator.captureGeneration(), 1u);
        EXPECT_EQ(reader.captureGeneration(), 1u);

        creator.close();
        EXPECT_FALSE(creator.isMapped());
        EXPECT_EQ(creator.descriptor(), -1);
        // After close the handle reports 0, not the shared value 1 the other handles still see.
        EXPECT_EQ(creator.captureGeneration(), 0u);
    }
    // Closing and destroying every handle does not unlink the name.
    EXPECT_TRUE(name.exists()) << "the segment outlives every handle";
}

TEST(SharedMemory, ObjectOfWrongSizeOrVersionIsTreatedAsAbsentAndLeftUntouched)
{
    struct Case
    {
        const char* label;
        std::size_t size;
        std::uint32_t version;
    };
    // Each case breaks exactly one of size or version, except the last, which breaks both. All are
    // created by the raw helper before any NemroSharedMemory touches them.
    const Case cases[] = {
        { "smaller object", 4096, 18 },
        { "one byte short", kSegmentSize - 1, 18 },
        { "older version", kSegmentSize, 17 },
        { "newer version", kSegmentSize, 19 },
        { "bigger object of another version", kSegmentSize + 4096, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ScopedSegmentName name;
        ASSERT_TRUE(createRawSegment(name.get(), c.size, c.version));
        const std::vector<unsigned char> before = contentsOf(name.get());

        NemroSharedMemory writer(name.get());
        writer.openReadWrite();
        EXPECT_FALSE(writer.isMapped());
        EXPECT_EQ(writer.descriptor(), -1);
        writer.openReadWrite();   // a retry changes nothing either
        EXPECT_FALSE(writer.isMapped());

        NemroSharedMemory reader(name.get());
        reader.openReadOnly();
        EXPECT_FALSE(reader.isMapped());

        // An unchanged byte image shows that neither side resized, stamped or truncated the
        // object.
        EXPECT_EQ(contentsOf(name.get()), before) << "a foreign segment is never written";
    }
}

TEST(SharedMemory, SegmentLeftHalfCreatedIsCompletedByTheNextOpener)
{
    // A creator that died before sizing (size 0), or between sizing and stamping the version.
    for (const std::size_t size : { std::size_t { 0 }, kSegmentSize })
    {
        SCOPED_TRACE(size);
        ScopedSegmentName name;
        // Version 0 is what an object holds before the creator stamps it; the two sizes model a
        // crash before and after sizing.
        ASSERT_TRUE(createRawSegment(name.get(), size, 0));

        NemroSharedMemory readOnly(name.get());
        readOnly.openReadOnly();
        EXPECT_FALSE(readOnly.isMapped()) << "the read-only side never repairs";

        NemroSharedMemory writer(name.get());
        writer.openReadWrite();
        ASSERT_TRUE(writer.isMapped());
        EXPECT_EQ(writer.header().schemaVersion, 18u);
        EXPECT_EQ(statOf(name.get()).st_size, static_cast<off_t>(kSegmentSize));

        // The same read-only handle can retry after a failed open and maps once the writer has
        // repaired the object.
        readOnly.openReadOnly();
        EXPECT_TRUE(readOnly.isMapped());
    }
}

TEST(SharedMemory, SegmentOthersCouldWriteIsNeverTrustedAndTheReaderReplacesIt)
{
    // Whoever could write the segment may have kept a descriptor open: tightening its
    // permissions would leave that writer in. Every mode but 0600 is replaced.
    for (const mode_t mode : { 0666u, 0644u, 0660u, 0606u, 0700u })
    {
        SCOPED_TRACE(mode);
        ScopedSegmentName name;
        // 0700 differs from 0600 only by the owner execute bit and is still replaced, so the mode
        // check is an exact match.
        ASSERT_TRUE(createRawSegment(name.get(), kSegmentSize, 18, mode));
        RawMapping intruder(name.get());   // opened while the segment was open to others
        ASSERT_TRUE(intruder.ok());
        const auto before = statOf(name.get());

        NemroSharedMemory readOnly(name.get());
        readOnly.openReadOnly();
        EXPECT_FALSE(readOnly.isMapped());
        // The reader refuses with Untrusted and leaves the object in place; replacing is left to
        // the read-write side.
        EXPECT_EQ(readOnly.lastFailure(), NemroSharedMemory::OpenFailure::Untrusted);

        NemroSharedMemory writer(name.get());
        writer.openReadWrite();
        ASSERT_TRUE(writer.isMapped());
        EXPECT_TRUE(writer.hasReplacedUntrustedSegment());
        const auto after = statOf(name.get());
        // A changed inode shows the name now points at a new object rather than the old one with
        // tightened permissions.
        EXPECT_NE(after.st_ino, before.st_ino) << "a new object takes the name";
        EXPECT_EQ(after.st_mode & 07777u, 0600u);
        EXPECT_EQ(writer.header().schemaVersion, 18u);

        // What the earlier descriptor writes never reaches the segment in use.
        std::strcpy(intruder.slot(0).name, "Forged");
        intruder.layout().header.captureGeneration = 99;
        readOnly.openReadOnly();
        ASSERT_TRUE(readOnly.isMapped());
        // The forged name and generation went to the unlinked object, so both the writer's slot
        // and the reader's generation still hold their initial values.
        EXPECT_STREQ(writer.slot(0).name, "");
        EXPECT_EQ(readOnly.captureGeneration(), 0u);
    }
}

TEST(SharedMemory, UntrustedSegmentsOfAnotherVersionAreLeftAloneAndHalfCreatedOnesReplaced)
{
    {
        ScopedSegmentName name;
        // The object is untrusted and of version 17. WrongVersion is reported, and both its bytes
        // and its 0666 mode survive, so a foreign version is never replaced.
        ASSERT_TRUE(createRawSegment(name.get(), kSegmentSize, 17, 0666));
        const std::vector<unsigned char> before = contentsOf(name.get());
        NemroSharedMemory writer(name.get());
        writer.openReadWrite();
        EXPECT_FALSE(writer.isMapped());
        EXPECT_EQ(writer.lastFailure(), NemroSharedMemory::OpenFailure::WrongVersion);
        EXPECT_EQ(contentsOf(name.get()), before);
        EXPECT_EQ(statOf(name.get()).st_mode & 07777u, 0666u);
    }
    for (const std::size_t size : { std::size_t { 0 }, kSegmentSize })
    {
        SCOPED_TRACE(size);
        ScopedSegmentName name;
        // An unstamped object open to others counts as half-created and is replaced, not merely
        // completed.
        ASSERT_TRUE(createRawSegment(name.get(), size, 0, 0666));
        NemroSharedMemory writer(name.get());
        writer.openReadWrite();
        ASSERT_TRUE(writer.isMapped());
        EXPECT_TRUE(writer.hasReplacedUntrustedSegment());
        EXPECT_EQ(statOf(name.get()).st_mode & 07777u, 0600u);
    }
}

TEST(SharedMemory, CreatedOwnerOnlyWhateverTheUmask)
{
    ScopedSegmentName name;
    // Umask 0277 would strip the owner write bit from a plain create. It is restored before any
    // assertion, so a failing ASSERT cannot leave it changed.
    const mode_t previous = ::umask(0277);
    NemroSharedMemory writer(name.get());
    writer.openReadWrite();
    ::umask(previous);
    ASSERT_TRUE(writer.isMapped());
    EXPECT_EQ(statOf(name.get()).st_mode & 07777u, 0600u);
    EXPECT_FALSE(writer.hasReplacedUntrustedSegment());

    NemroSharedMemory second(name.get());
    second.openReadWrite();
    ASSERT_TRUE(second.isMapped());
    // A segment this user created with 0600 is opened as is, without replacement.
    EXPECT_FALSE(second.hasReplacedUntrustedSegment()) << "its own segment is trusted";
}

TEST(SharedMemory, EnvironmentMayRedirectTheSegmentNameToAnotherValidName)
{
    struct Case
    {
        const char* value;   // null: unset
        std::string expected;
    };
    const std::string real = kSegmentName;
    // Only the second value is accepted. An empty value, no leading slash, a lone slash, an inner
    // slash, a space and the dot-dot forms all fall back to kSegmentName.
    const Case cases[] = {
        { nullptr, real },
        { "/nemro_test_123.a-b", "/nemro_test_123.a-b" },
        { "", real },
        { "nemro", real },
        { "/", real },
        { "/a/b", real },
        { "/with space", real },
        { "/../etc", real },
        { "/..", real },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr)
            ::setenv("NEMRO_SHARED_MEMORY_NAME", c.value, 1);
        else
            ::unsetenv("NEMRO_SHARED_MEMORY_NAME");
        EXPECT_EQ(segmentNameFromEnvironment(), c.expected);
    }
    ::setenv("NEMRO_SHARED_MEMORY_NAME", ("/" + std::string(201, 'x')).c_str(), 1);
    EXPECT_EQ(segmentNameFromEnvironment(), real);
    ::unsetenv("NEMRO_SHARED_MEMORY_NAME");
}
