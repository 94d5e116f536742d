// processBlock must neither allocate nor lock. This test binary counts every
// heap allocation (operator new and malloc) and every mutex acquisition
// (pthread mutexes and rwlocks, which std::mutex and juce::CriticalSection use)
// made by a thread while it is marked as the audio thread.

#include "reader/SegmentAccess.h"
#include "tests/Sanitizers.h"
#include "tests/reader/plugin/ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace
{
// Set only inside an AudioThreadScope; because it is thread_local, allocations and locks on any
// other thread are never counted.
thread_local bool onAudioThread = false;
// Relaxed increments are enough because the counts are read on the same thread after the marked
// work has finished.
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

void noteAllocation() noexcept
{
    if (onAudioThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void noteLock() noexcept
{
    if (onAudioThread)
        locks.fetch_add (1, std::memory_order_relaxed);
}

struct AudioThreadScope
{
    AudioThreadScope() { onAudioThread = true; }
    ~AudioThreadScope() { onAudioThread = false; }
};
} // namespace

#if NEMRO_SANITIZER_OWNS_MALLOC
namespace
{
void noRelease() noexcept {}
// When the sanitizer owns malloc, allocations are counted through its hooks instead of the
// replacements below, and releases are not counted at all.
const nemro::test::SanitizerHeapHooks<noteAllocation, noRelease> heapHooks;
} // namespace
#endif

extern "C"
{
#if ! NEMRO_SANITIZER_OWNS_MALLOC
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

// Forwards to glibc's __libc_ entry points directly rather than looking up the next malloc.
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}
#endif

// The real function is looked up once with RTLD_NEXT and cached in a function-local static; the
// lock is counted before the call is forwarded.
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static const auto real = reinterpret_cast<int (*) (pthread_mutex_t*)> (::dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    noteLock();
    return real (mutex);
}

// Counted whether or not the attempt succeeds, since trying the mutex is itself a lock operation
// on the audio thread.
int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    static const auto real = reinterpret_cast<int (*) (pthread_mutex_t*)> (::dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
    noteLock();
    return real (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    static const auto real = reinterpret_cast<int (*) (pthread_rwlock_t*)> (::dlsym (RTLD_NEXT, "pthread_rwlock_rdlock"));
    noteLock();
    return real (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    static const auto real = reinterpret_cast<int (*) (pthread_rwlock_t*)> (::dlsym (RTLD_NEXT, "pthread_rwlock_wrlock"));
    noteLock();
    return real (lock);
}
}

#if ! NEMRO_SANITIZER_OWNS_MALLOC
// A zero-size request is raised to 1 so that new returns a usable pointer, and failure throws
// bad_alloc as the standard requires.
void* operator new (std::size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Every delete form frees through __libc_free, matching the __libc_malloc used by the replaced
// new.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
#endif

using namespace nemro::reader;
using namespace nemro::reader::test;

// Proves the hooks fire at all, so that zero counts in the next test mean nothing happened rather
// than that nothing was seen.
TEST (ReaderRealtime, CountersSeeAllocationsAndLocksOnTheMarkedThread)
{
    allocations = 0;
    locks = 0;
    {
        AudioThreadScope scope;
        int* volatile p = new int (3);   // volatile: the pair cannot be optimised away
        delete p;
        std::mutex m;
        m.lock();
        m.unlock();
        juce::CriticalSection cs;
        const juce::ScopedLock sl (cs);
    }
    EXPECT_GE (allocations.load(), 1);
    // Lower bounds rather than exact counts leave room for extra internal allocations or locks by
    // the library types.
    EXPECT_GE (locks.load(), 2);
}

TEST (ReaderRealtime, ProcessBlockNeitherAllocatesNorLocks)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ScopedSegmentName name;
    ReaderAudioProcessor processor (optionsFor (name));
    // The neighbour takes slot 1, so when slot 0 is lost below, the processor must move past it to
    // slot 2.
    ReaderAudioProcessor neighbour (optionsFor (name));
    TestPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 512);
    ASSERT_EQ (processor.getSlotIndex(), 0);

    juce::AudioBuffer<float> buffer = makeStereoSignal (512);
    juce::MidiBuffer midi;
    RawMapping raw (name.get());
    ASSERT_TRUE (raw.ok());

    // Zeroed after setup, so that construction and prepareToPlay are not counted and only the
    // blocks inside run are.
    allocations = 0;
    locks = 0;
    const auto run = [&] (int blocks) {
        AudioThreadScope scope;
        for (int block = 0; block < blocks; ++block)
        {
            processor.processBlock (buffer, midi);
            head.position += 512;
        }
    };

    run (400);   // playing, spectral frames and ERB records included
    head.playing = false;
    run (20);    // stopped
    head.playing = true;
    seg::increment (raw.layout().header.captureGeneration);
    run (20);    // a new capture
    // The slot is lost to a reclaim; the audio thread claims another one itself.
    seg::store (raw.slot (0).ownerId, std::uint64_t { 0xABCDEF });
    run (20);
    // Slot 0 now has a foreign owner and slot 1 belongs to the neighbour, so the first free slot
    // is 2.
    EXPECT_EQ (processor.getSlotIndex(), 2);
    head.answers = false;
    run (20);    // no position from the host

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_GT (raw.slot (2).writeCounter, 0u);
    // Sets slot 0's owner back to 0, undoing the foreign id stored above.
    seg::store (raw.slot (0).ownerId, std::uint64_t { 0 });
}
