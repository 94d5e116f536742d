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
