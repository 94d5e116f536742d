#pragma once

// What tests must know of the sanitizer builds.
//
// Heap counting: test binaries that count heap operations interpose malloc and its family.
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns malloc, so they must not: the
// sanitizer reports every allocation (operator new included) and every release to the hooks
// installed by SanitizerHeapHooks instead.
//
// Time: a sanitized program runs several times slower and ThreadSanitizer stops every thread
// now and then to reset its shadow memory, so a bound on a wall-clock time is multiplied by
// kTimeScale. The fault such a bound catches (work on the wrong thread) slows down as much.

#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NEMRO_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NEMRO_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#ifndef NEMRO_SANITIZER_OWNS_MALLOC
#define NEMRO_SANITIZER_OWNS_MALLOC 0
#endif

namespace nemro::test
{
inline constexpr double kTimeScale = NEMRO_SANITIZER_OWNS_MALLOC ? 10.0 : 1.0;

/** How much longer than on a quiet machine a wait for a condition (a window, a process, a
    server, a worker) may take before the test gives up: kTimeScale times NEMRO_TEST_TIME_SCALE,
    which the test command sets for busy and small machines (1 when unset or not a number from
    1 to 100). A limit only ends a wait that is failing anyway, so a generous one costs a
    passing test nothing. */
inline double waitScale()
{
    static const double scale = [] {
        const char* text = std::getenv("NEMRO_TEST_TIME_SCALE");
        const double given = text != nullptr ? std::atof(text) : 1.0;
        return kTimeScale * (given >= 1.0 && given <= 100.0 ? given : 1.0);
    }();
    return scale;
}

/** A wait limit of `ms` on a quiet machine, scaled by waitScale(). */
inline int waitLimitMs(int ms)
{
    return static_cast<int>(ms * waitScale());
}
} // namespace nemro::test

#if NEMRO_SANITIZER_OWNS_MALLOC
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace nemro::test
{
// Installs the hooks before any test runs: onAllocation for every block handed out,
// onRelease for every block given back (both on the calling thread).
template <void (*onAllocation)(), void (*onRelease)()>
struct SanitizerHeapHooks
{
    SanitizerHeapHooks()
    {
        __sanitizer_install_malloc_and_free_hooks([](const volatile void*, std::size_t) { onAllocation(); },
                                                  [](const volatile void* p) {
                                                      if (p != nullptr)
                                                          onRelease();
                                                  });
    }
};
} // namespace nemro::test
#endif
