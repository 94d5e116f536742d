// Counts heap operations made by one thread: malloc, calloc, realloc and free
// are interposed (operator new and delete reach them too; under a sanitizer its
// heap hooks report them) and counted while the calling thread has counting
// switched on.

#include "tests/Sanitizers.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

namespace {
__thread bool countingOnThisThread = false;
std::atomic<long> heapOperations { 0 };

void noteHeapOperation() noexcept
{
    if (countingOnThisThread)
        heapOperations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if NEMRO_SANITIZER_OWNS_MALLOC
namespace {
const nemro::test::SanitizerHeapHooks<noteHeapOperation, noteHeapOperation> heapHooks;
} // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    noteHeapOperation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    noteHeapOperation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    noteHeapOperation();
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    if (pointer != nullptr)
        noteHeapOperation();
    __libc_free(pointer);
}
}
#endif

namespace nemro::processor_test
{

void beginCountingAllocations()
{
    heapOperations.store(0);
    countingOnThisThread = true;
}

long endCountingAllocations()
{
    countingOnThisThread = false;
    return heapOperations.load();
}

} // namespace nemro::processor_test

namespace {

// JUCE's message manager for the processor's timer, once for the whole run.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

[[maybe_unused]] ::testing::Environment* const juceEnvironment =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace
