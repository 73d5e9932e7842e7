#!/usr/bin/env bash
# Checks that the scripts the README and docs/ name are stored executable and that includes go
# down the layers, then builds and runs every test twice (an optimised build, then an ASan + UBSan
# build, which also replays every input of fuzz/corpus through its harness), then the tests
# labelled "threads" once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/check-run-bits.sh
scripts/install-deps.sh
scripts/check-layers.sh

# KORVANE_JOBS lets several builds share one machine.
jobs=${KORVANE_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Paths relative to the checkout, so clones and worktrees share cache entries.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    # Debug builds carry -g, so ccache would hash the build folder and miss in any other clone.
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# run_suite <build dir> [ctest arguments] -- [cmake arguments]
run_suite() {
    local dir=$1
    shift
    local ctest_args=()
    while [ "$1" != "--" ]; do
        ctest_args+=("$1")
        shift
    done
    shift
    cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "${ctest_args[@]}"
}

echo "== optimised build =="
run_suite build/release -- -DCMAKE_BUILD_TYPE=Release

echo "== ASan + UBSan build =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt"
run_suite build/sanitize -- -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BENCHMARKS=OFF
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

echo "== ThreadSanitizer build (tests labelled threads) =="
# Qt and the other system libraries are not built with ThreadSanitizer: their own locks are
# invisible to it, so only the memory calls our instrumented code makes count.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$PWD/scripts/tsan-suppressions.txt"
# --no-tests=error: a label that matches nothing must not pass for a clean run.
run_suite build/tsan -L threads --no-tests=error -- -DCMAKE_BUILD_TYPE=Debug \
    -DKORVANE_SANITIZE_THREAD=ON -DKORVANE_BENCHMARKS=OFF
