#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal build with both plug-ins,
# then every library and its tests (the plain engine libraries and the JUCE side, with JUCE
# itself compiled under the same sanitizer) under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the bounded fuzz runs
# (NEMRO_SKIP_SANITIZERS=1 or NEMRO_SKIP_FUZZ=1 leave those out for a quick local run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
status=0
passed=0
failed=0

# Waits for a condition in the tests (a window, a process, a server, a worker) may take this
# many times longer than on a quiet machine before a test gives up (tests/Sanitizers.h): CI may
# run on 2 busy cores. A limit only ends a wait that is failing anyway.
export NEMRO_TEST_TIME_SCALE="${NEMRO_TEST_TIME_SCALE:-4}"
# A test still running after this long is ended and counted as failed: the limit is there for a
# test that hangs, and a passing test (the slowest took up to 100 s under a sanitizer beside a
# load of 50 on 8 cores) is far inside it. It grows with NEMRO_TEST_TIME_SCALE as the waits do, 150 s a
# unit (600 s at the default; 600 s too for a scale that is not a number from 1 to 100).
test_limit="$(awk -v s="$NEMRO_TEST_TIME_SCALE" 'BEGIN { if (!(s + 0 >= 1 && s + 0 <= 100)) s = 4; printf "%d", 150 * s }')"

# Building the LV2 bundles and hosting the plug-ins instantiates them; give this run a private
# shared-memory segment so the user's real one is never created or touched, and remove it after.
export NEMRO_SHARED_MEMORY_NAME="/nemro_test_run_$$"
trap 'rm -f "/dev/shm${NEMRO_SHARED_MEMORY_NAME}"' EXIT

run_suite() {
    local dir="$1"; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j"$jobs"
    local log="$dir/ctest-summary.log"
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout "$test_limit" | tee "$log" || status=1
    local line total bad
    line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
    total="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")"
    bad="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")"
    if [ -n "$line" ]; then
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    else
        status=1
    fi
}

# Warnings the compiles in a shared build folder noted beside their objects (cmake/Warnings.cmake).
# Only the current build's objects count: a removed source's old object and note do not.
warning_notes() {
    local dir="$1" object found=1
    while read -r object; do
        if [ -f "$dir/$object.warnings" ]; then
            cat "$dir/$object.warnings"
            found=0
        fi
    done < <(ninja -C "$dir" -t targets all | sed -nE 's/^(.+\.o): .*/\1/p')
    return "$found"
}

# The set-up command's build folder, build type and flags, with the tests on: nothing the set-up
# compiled is compiled again. A warning anywhere in it fails the run, as -Werror would.
main_build="${NEMRO_BUILD_DIR:-$root/build}"
run_suite "$main_build" -DCMAKE_BUILD_TYPE=Release -DNEMRO_BUILD_TESTS=ON \
    -DNEMRO_WERROR=OFF -DNEMRO_NOTE_WARNINGS=ON
if warning_notes "$main_build"; then
    echo "The compiler warned above: the test command treats warnings in our code as errors."
    status=1
fi
# --- sanitizer builds ---
# Every library and every test folder but tests/plugins and the window folders. tests/plugins
# hosts the plug-in bundles, which these builds do not make (the bundles are nemro_main and
# nemro_reader_plugin, tested here, inside JUCE's format wrappers; building them and a hosting
# JUCE once more per sanitizer would cost CI minutes for wrapper code only). The window tests
# show on a real X server what the chat and editor tests render and drive headless here, and
# were the slowest tests of all under a sanitizer. No benchmarks either. Line tables (-g1) are
# all a sanitizer's report needs.
if [ "${NEMRO_SKIP_SANITIZERS:-0}" != "1" ]; then
    sanitized=(-DNEMRO_WITH_JUCE=ON -DNEMRO_BUILD_PLUGINS=OFF -DNEMRO_BUILD_BENCHMARKS=OFF
        -DNEMRO_BUILD_WINDOW_TESTS=OFF -DNEMRO_WERROR=ON)
    UBSAN_OPTIONS="print_stacktrace=1" run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
        "-DCMAKE_C_FLAGS_DEBUG=-g1" "-DCMAKE_CXX_FLAGS_DEBUG=-g1" -DNEMRO_SANITIZE=address "${sanitized[@]}"
    # GLib's own threads (libsecret's transport, in every test of the chat panel) are not ours to
    # judge: tests/tsan-glib.supp says why.
    TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/tsan-glib.supp" run_suite "$root/build-tsan" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DNEMRO_SANITIZE=thread "${sanitized[@]}"
fi
# --- end of sanitizer builds ---
if [ "${NEMRO_SKIP_FUZZ:-0}" != "1" ]; then
    "$root/scripts/fuzz.sh" || status=1
fi
echo "suite: $passed passed, $failed failed"
exit "$status"
