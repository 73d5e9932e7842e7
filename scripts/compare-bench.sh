#!/usr/bin/env bash
# Runs a benchmark program of bench/ built from this tree (build/release) and the same source file
# built against an earlier commit's sources, in turn on the same machine, and prints each row's
# median time in both builds and the earlier build's time over ours.
#
# usage: scripts/compare-bench.sh <Bench> <commit> [rounds]   (e.g. SceneEditBench 84bcd87)
# The earlier build lives in build/peer-<commit>, shared with compare-cornell.sh.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 <Bench> <commit> [rounds]" >&2
    exit 2
fi
bench=$1
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --short "$2")
rounds=${3:-3}
peer=$root/build/peer-$commit

cmake --build "$root/build/release" --target "$bench" >/dev/null
if [[ ! -f $peer/CMakeLists.txt ]]; then
    mkdir -p "$peer"
    git -C "$root" archive "$commit" | tar -x -C "$peer"
fi
# The bench and the scene files it includes are ours in both builds; only the renderer differs.
for file in "$bench.cpp" CornellBoxScene.h; do
    cmp -s "$root/bench/$file" "$peer/bench/$file" || cp "$root/bench/$file" "$peer/bench/$file"
done
(
    export CCACHE_BASEDIR=$peer CCACHE_NOHASHDIR=1
    cmake -S "$peer" -B "$peer/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build "$peer/build/release" --target "$bench" -j4 >/dev/null
)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Interleaved, so that a change in the machine's load falls on both builds alike.
for ((round = 1; round <= rounds; ++round)); do
    "$peer/build/release/bench/$bench" --benchmark_format=json >"$out/theirs-$round.json"
    "$root/build/release/bench/$bench" --benchmark_format=json >"$out/ours-$round.json"
done

python3 - "$out" "$rounds" "$commit" <<'PY'
import json, statistics, sys
out, rounds, commit = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def times(who):
    runs = {}
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{out}/{who}-{r}.json"))["benchmarks"]:
            runs.setdefault(b["name"], []).append((b["real_time"], b["time_unit"]))
    return runs
theirs, ours = times("theirs"), times("ours")
print(f"median of {rounds} rounds; ratio = {commit} time / our time")
for name in ours:
    t = statistics.median(v for v, _ in theirs[name])
    o = statistics.median(v for v, _ in ours[name])
    unit = ours[name][0][1]
    print(f"{name:16} {commit} {t:10.1f} {unit}  ours {o:10.1f} {unit}  ratio {t / o:6.2f}")
PY
