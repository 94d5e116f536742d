#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (NEMRO_FUZZ_SECONDS, default 30). Exits non-zero when any target finds a crash.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="${NEMRO_FUZZ_SECONDS:-30}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNEMRO_WITH_JUCE=OFF -DNEMRO_BUILD_TESTS=OFF -DNEMRO_BUILD_BENCHMARKS=OFF \
    -DNEMRO_FUZZ=ON -DNEMRO_WERROR=OFF
cmake --build "$build" -j"$(nproc)"
status=0
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name="$(basename "$target")"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    echo "fuzzing $name for ${seconds}s"
    if ! (cd "$build" && "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" > "$build/$name.log" 2>&1); then
        echo "$name FAILED:"; tail -40 "$build/$name.log"; status=1
    else
        tail -3 "$build/$name.log"
    fi
done
exit "$status"
