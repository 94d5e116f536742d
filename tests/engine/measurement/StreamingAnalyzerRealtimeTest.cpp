// After prepare, process runs on the audio thread: it must allocate nothing
// and take no lock. This binary counts every operator new and every
// pthread_mutex_lock made by the measuring thread while a check is open.

#include "engine/measurement/StreamingAnalyzer.h"
#include "tests/engine/measurement/AnalyzerTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Counting is gated by this flag and by gCountedThread, so only the thread that opened a
// CountScope is counted while the scope is alive; allocations and locks on other threads are
// ignored.
std::atomic<bool> gCounting{false};
std::atomic<pthread_t> gCountedThread{};
std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};

// Both loads are relaxed, so this only compares the flag and the stored thread id against the
// calling thread.
bool countingHere()
{
    return gCounting.load(std::memory_order_relaxed) &&
           pthread_equal(gCountedThread.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// A zero-byte request is raised to one byte so each call returns a distinct non-null pointer. A
// malloc failure throws, as a throwing operator new must.
void* countedAlloc(std::size_t size)
{
    if (countingHere())
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller requested
// alignments are raised. For example, 4 becomes 8 on a 64-bit build.
void* countedAlignedAlloc(std::size_t size, std::align_val_t align)
{
    if (countingHere())
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    const auto alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

using MutexLockFn = int (*)(pthread_mutex_t*);

// RTLD_NEXT finds the pthread_mutex_lock defined after this binary's own override, so the override
// can forward to it. The result is cached in a function-local static, and memcpy turns the object
// pointer from dlsym into a function pointer.
MutexLockFn realMutexLock()
{
    static MutexLockFn fn = [] {
        void* sym = dlsym(RTLD_NEXT, "pthread_mutex_lock");
        MutexLockFn f = nullptr;
        std::memcpy(&f, &sym, sizeof f);
        return f;
    }();
    return fn;
}

struct CountScope
{
    CountScope()
    {
        realMutexLock(); // resolve before counting starts
        gAllocations = 0;
        gLocks = 0;
        // Plain assignment is a sequentially consistent store, and the thread id is written before
        // the flag is raised.
        gCountedThread = pthread_self();
        gCounting = true;
    }
    // Only the flag is lowered here; the counters keep their values until the next CountScope
    // zeroes them.
    ~CountScope() { gCounting = false; }
};

} // namespace

// Every replaced form of new routes through one of the two counting helpers. The nothrow forms
// turn the bad_alloc into a null return.
void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlloc(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlloc(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
// Each new form gets its memory from malloc or posix_memalign, and both are released with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// This definition takes the place of the library's pthread_mutex_lock for calls in this binary. It
// counts the call and then forwards it to the real function.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    if (countingHere())
        gLocks.fetch_add(1, std::memory_order_relaxed);
    return realMutexLock()(mutex);
}

using namespace nemro::measurement_v2;
using namespace nemro::measurement_v2::testing_support;

// This test checks that the hooks can see anything at all. The vector allocates at least once, and
// one explicit lock must give a count of exactly one.
TEST(StreamingAnalyzerRealtime, CountersSeeAllocationsAndLocks)
{
    // the check itself works: a vector growth and a std::mutex are seen
    long allocations = 0;
    long locks = 0;
    {
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        CountScope scope;
        std::vector<int> grow(100);
        grow.push_back(1);
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
        // The counters are copied while the scope is still open.
        allocations = gAllocations;
        locks = gLocks;
    }
    EXPECT_GE(allocations, 1);
    EXPECT_EQ(locks, 1);
}

TEST(StreamingAnalyzerRealtime, ProcessAndResetAllocateNothingAndTakeNoLock)
{
    const double fs = 48000.0;
    std::vector<float> left = noise(static_cast<std::size_t>(fs * 8), 0.3, 1);
    std::vector<float> right = noise(left.size(), 0.2, 2);
    // transients and a tone so that every detector path runs
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const double t = static_cast<double>(i) / fs;
        // The envelope decays with a 50 ms time constant and restarts every 0.4 s, so the 8 s
        // signal holds 20 bursts.
        const double env = std::exp(-std::fmod(t, 0.4) / 0.05);
        left[i] = static_cast<float>(static_cast<double>(left[i]) * env + 0.3 * std::sin(2.0 * kTestPi * 440.0 * t));
        right[i] = static_cast<float>(static_cast<double>(right[i]) * env);
    }

    StreamingAnalyzer a;
    int frames = 0;
    a.erbSinkContext = &frames;
    a.erbSink = [](void* ctx, const float*, int, int, std::int64_t) { ++*static_cast<int*>(ctx); };
    // prepare runs outside any CountScope, so its allocations are allowed and not counted.
    a.prepare(fs, 2, AnalyzerConfig());

    CaptureMetadata m;
    m.sourceKind = SourceKind::Master;
    // The string is assigned before counting starts, so its allocation is not counted.
    m.sourceId = "master";
    m.transportStartSample = 0;

    long allocations = 0;
    long locks = 0;
    {
        CountScope scope;
        a.reset(m);
        feedStereo(a, left, right, 512);
        // The second reset and feed, with a different block size, checks that reset leaves enough
        // capacity for a whole new pass without growing anything.
        a.reset(m);
        feedStereo(a, left, right, 480);
        allocations = gAllocations;
        locks = gLocks;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    // samplesFed equals one pass, 384000 samples, which shows that reset zeroed it before the
    // second feed.
    EXPECT_EQ(a.samplesFed, static_cast<std::int64_t>(left.size()));
    EXPECT_FALSE(a.momentarySeries.empty());
}
