#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, as many at once as
# there are cores (NEMRO_FUZZ_SECONDS each, default 30). Exits non-zero when any target finds a
# crash, or an input that keeps it busy for more than NEMRO_FUZZ_INPUT_SECONDS (default 25: an
# input that never ends would otherwise outlast the run by libFuzzer's own 20 minutes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="${NEMRO_FUZZ_SECONDS:-30}"
input_seconds="${NEMRO_FUZZ_INPUT_SECONDS:-25}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNEMRO_WITH_JUCE=OFF -DNEMRO_BUILD_TESTS=OFF -DNEMRO_BUILD_BENCHMARKS=OFF \
    -DNEMRO_FUZZ=ON -DNEMRO_WERROR=OFF
cmake --build "$build" -j"$(nproc)" --target nemro_fuzzers
# One target per core at a time; each prints its result in one piece once it ends.
fuzz_one() {
    local target="$1" name corpus
    name="$(basename "$target")"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    # Committed seeds (fuzz/seeds/<name without fuzz_>), where a target has some, start it off.
    local seeds="$root/fuzz/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=""
    # shellcheck disable=SC2086
    if ! (cd "$build" && "$target" -max_total_time="$seconds" -timeout="$input_seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" $seeds > "$build/$name.log" 2>&1); then
        printf '%s FAILED:\n%s\n' "$name (${seconds}s)" "$(tail -40 "$build/$name.log")"
        return 1
    fi
    printf '%s:\n%s\n' "$name (${seconds}s)" "$(tail -3 "$build/$name.log")"
}
status=0
running=0
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$(nproc)" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit "$status"
