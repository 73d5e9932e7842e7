#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, ASan and UBSan (build/fuzz), runs each for
# SECONDS (default 60) on all cores, and merges what each found, minimised, into its corpus in
# fuzz/corpus/<harness>/. Every crash, hang, leak, sanitizer report or allocation past the
# memory limit is kept as build/fuzz/runs/<harness>/artifacts/*, and then the script fails.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# KORVANE_JOBS caps the cores (default: all); the harnesses are scene_stream, ies_profile, lut,
# texture_cache and picture_header (default: all of them, one after another).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    harnesses=(scene_stream ies_profile lut texture_cache picture_header)
fi
jobs=${KORVANE_JOBS:-$(nproc)}

scripts/install-deps.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# A build of its own, so the g++ builds of the test command stay as they are.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_BENCHMARKS=OFF >/dev/null
targets=()
for harness in "${harnesses[@]}"; do
    targets+=("korvane_${harness}_fuzzer")
done
cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"

# The memory limit also caps any one allocation; the code's own limits must keep inputs below
# it. Leaks are reported per input: each harness frees what an input took, so libFuzzer scans
# for leaks only after an input that did not, and reports "disabled leak detection" if that
# happened too often.
limits=(-rss_limit_mb=2048 -timeout=10)
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
summary=()
for harness in "${harnesses[@]}"; do
    fuzzer=build/fuzz/fuzz/korvane_${harness}_fuzzer
    corpus=fuzz/corpus/$harness
    run=build/fuzz/runs/$harness
    rm -rf "$run"
    mkdir -p "$run/new" "$run/artifacts"
    options=("${limits[@]}" -artifact_prefix="$run/artifacts/")
    if [ -f "fuzz/$harness.dict" ]; then
        options+=(-dict="fuzz/$harness.dict")
    fi

    echo "== $harness: $seconds s on $jobs cores =="
    # Fork mode goes on past a failure, so one run collects every kind of fault it meets.
    "$fuzzer" "${options[@]}" -detect_leaks=1 -fork="$jobs" -ignore_crashes=1 \
        -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" "$run/new" "$corpus" \
        2>"$run/fuzz.log" || true
    grep -E '^#[0-9]+: cov' "$run/fuzz.log" | tail -n 1 || true

    # Only inputs that add coverage join the kept corpus.
    "$fuzzer" "${limits[@]}" -merge=1 "$corpus" "$run/new" 2>"$run/merge.log" || {
        echo "merging into $corpus failed: see $run/merge.log" >&2
        failed+=("$harness")
        continue
    }
    # Every kept input once more, each checked for leaks; a fault stops the replay with its
    # input among the artifacts.
    "$fuzzer" "${options[@]}" -detect_leaks=1 -runs=0 "$corpus" 2>"$run/replay.log" || true
    # Fork mode's own exec/s is the last job's; the whole run's is its executions over its time.
    rate=$(grep -E '^#[0-9]+: cov' "$run/fuzz.log" | tail -n 1 |
        sed -E 's/^#([0-9]+):.* time: ([0-9]+)s.*/\1 \2/' | awk '$2 > 0 { print int($1 / $2) }' || true)
    rate=${rate:-?}
    edges=$(grep -Eo 'INITED cov: [0-9]+' "$run/replay.log" | grep -Eo '[0-9]+' || echo "?")
    files=$(find "$corpus" -type f | wc -l)
    bytes=$(du -sb "$corpus" | cut -f1)
    line="$harness: ${rate} exec/s, ${edges} edges, corpus ${files} files (${bytes} bytes)"
    if compgen -G "$run/artifacts/*" >/dev/null; then
        line+=", FAULTS: $(ls "$run/artifacts" | tr '\n' ' ')"
        failed+=("$harness")
    fi
    summary+=("$line")
done

echo "== summary ($seconds s each on $jobs cores) =="
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
    echo "faults found by: ${failed[*]} (inputs in build/fuzz/runs/<harness>/artifacts)" >&2
    exit 1
fi
