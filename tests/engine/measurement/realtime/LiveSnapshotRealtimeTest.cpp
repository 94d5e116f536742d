// The spectral frames, the live record and the capture-average ERB bands run
// on the audio thread: after prepare they allocate nothing and take no lock,
// also once the history series are full and across resets. This binary counts
// every operator new and pthread_mutex_lock of the measuring thread while a
// check is open.

#include "engine/measurement/StreamingAnalyzer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Shared by the replaced operator new and pthread_mutex_lock. Only events on gThread while
// gCounting is set are added to the two counters.
std::atomic<bool> gCounting{false};
std::atomic<pthread_t> gThread{};
std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};

bool counting()
{
    // Filtering by thread leaves out allocations and locks made by gtest or any other thread.
    return gCounting.load(std::memory_order_relaxed)
           && pthread_equal(gThread.load(std::memory_order_relaxed), pthread_self()) != 0;
}

void* allocate(std::size_t size)
{
    if (counting())
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request still gets a distinct block. A failed malloc throws bad_alloc, as
    // operator new must.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

using LockFn = int (*)(pthread_mutex_t*);

LockFn realLock()
{
    static LockFn fn = [] {
        // RTLD_NEXT finds the pthread_mutex_lock that this binary's own definition hides, so the
        // wrapper can forward every call. The memcpy turns the void* from dlsym into a function
        // pointer.
        void* symbol = dlsym(RTLD_NEXT, "pthread_mutex_lock");
        LockFn f = nullptr;
        std::memcpy(&f, &symbol, sizeof f);
        return f;
    }();
    return fn;
}

struct Counting
{
    Counting()
    {
        // Runs the one-time symbol lookup before counting opens, so whatever it does is never
        // counted.
        realLock();
        gAllocations = 0;
        gLocks = 0;
        // The thread is stored before the flag is set. Once counting() sees the flag, it compares
        // against this thread and not a stale one.
        gThread = pthread_self();
        gCounting = true;
    }
    ~Counting() { gCounting = false; }
};

} // namespace

// Every new and new[] in the binary goes through allocate. The matching deletes free with
// std::free because the memory came from malloc.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Counts the lock if needed, then forwards to the real function so locking still works.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    if (counting())
        gLocks.fetch_add(1, std::memory_order_relaxed);
    return realLock()(mutex);
}

using namespace nemro::measurement_v2;

namespace {

// Used as erbSink: each call adds one to the int behind context. The test uses this count to see
// that ERB frames were delivered.
void sink(void* context, const float*, int, int, std::int64_t)
{
    ++*static_cast<int*>(context);
}

} // namespace

// Makes sure the hooks are really in place. Without this, a zero count in the test below would
// prove nothing.
TEST(LiveSnapshotRealtime, CountersWork)
{
    long allocations = 0;
    {
        Counting scope;
        std::vector<int> v(10);
        v.push_back(1);
        allocations = gAllocations;
    }
    EXPECT_GE(allocations, 1);
}

TEST(LiveSnapshotRealtime, FramesRecordAndErbBandsPastTheCapsAndAcrossResets)
{
    // A 10-second history so that every series fills up; a tone with level
    // jumps over noise so that pitch, harmonics, resonances, the gates and the
    // noise floor all do their work.
    const double fs = 48000.0;
    AnalyzerConfig config;
    // A 10-second history against 25 seconds of input, so every series reaches its cap.
    config.maxSeconds = 10;
    StreamingAnalyzer a;
    int frames = 0;
    a.erbSink = sink;
    a.erbSinkContext = &frames;
    // prepare runs before counting opens, so its allocations are allowed.
    a.prepare(fs, 2, config);

    const std::size_t n = static_cast<std::size_t>(fs * 25);
    std::vector<float> left(n), right(n);
    std::uint64_t state = 12345;
    double gain = 0.1;
    for (std::size_t i = 0; i < n; ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // A xorshift state: state >> 11 keeps 53 bits, and dividing by 2^53 gives w in [-0.5,
        // 0.5).
        const double w = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        if (i % 30000 == 0)
            gain = std::pow(10.0, (-70.0 + 60.0 * (w + 0.5)) / 20.0);
        const double t = static_cast<double>(i) / fs;
        const double tone = 0.2 * std::sin(2.0 * 3.14159265358979 * 220.0 * t)
                            + 0.05 * std::sin(2.0 * 3.14159265358979 * 660.0 * t);
        left[i] = static_cast<float>(gain * (tone + w));
        right[i] = static_cast<float>(gain * (tone - 0.5 * w));
    }

    CaptureMetadata meta;
    meta.sourceKind = SourceKind::ReaderChannel;
    meta.sourceId = "reader-slot-7";
    meta.transportStartSample = 0;
    float erb[kNumErbBands];
    int filled = 0;
    long allocations = 0;
    long locks = 0;
    {
        Counting scope;
        for (int capture = 0; capture < 2; ++capture)
        {
            // The second pass checks that reset also allocates nothing and takes no lock.
            a.reset(meta);
            // 1,200,000 samples in blocks of 512 give 2343 full blocks per capture. The last
            // partial block is dropped.
            for (std::size_t pos = 0; pos + 512 <= n; pos += 512)
            {
                const float* ch[2] = {left.data() + pos, right.data() + pos};
                a.process(ch, 2, 512);
                filled += a.fillErbBands(erb, kNumErbBands) ? 1 : 0;
            }
        }
        // The counters are read inside the scope, before ~Counting stops counting.
        allocations = gAllocations;
        locks = gLocks;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_GT(frames, 400);
    EXPECT_GT(filled, 1000);
    EXPECT_TRUE(a.truncated);
    // A full momentary series and the truncated flag show the capped path really ran.
    EXPECT_EQ(a.momentarySeries.size(), a.blockCap);
    EXPECT_TRUE(hasValidity(a.liveSnapshot.validity, ValidLoudness));
}
