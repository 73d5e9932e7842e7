#!/usr/bin/env bash
# Runs bench/CornellBench.cpp built from this tree (build/release) and built against an earlier
# commit's sources, in turn on the same machine, and prints each light's median times and the
# earlier build's time over ours. With --colours it also compares the colours the two builds give
# a fixed subset of positions (shaded one after the other from one seed), channel by channel.
#
# usage: scripts/compare-cornell.sh [--colours] <commit> [rounds]  (0 rounds: colours alone)
# The earlier build lives in build/peer-<commit>; ccache makes it cheap after the first.
set -euo pipefail

colours=false
if [[ ${1:-} == --colours ]]; then
    colours=true
    shift
fi
if [[ $# -lt 1 ]]; then
    echo "usage: $0 [--colours] <commit> [rounds]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --short "$1")
rounds=${2:-3}
ours=$root/build/release/bench/CornellBench
peer=$root/build/peer-$commit

cmake --build "$root/build/release" --target CornellBench >/dev/null
# Laid out like this tree (sources at the top, build/release below), so that ccache finds the
# objects of every file the commits share.
if [[ ! -f $peer/CMakeLists.txt ]]; then
    mkdir -p "$peer"
    git -C "$root" archive "$commit" | tar -x -C "$peer"
fi
# The bench and the scene it sends are ours in both builds; only the renderer differs.
for file in CornellBench.cpp CornellBoxScene.h; do
    cmp -s "$root/bench/$file" "$peer/bench/$file" || cp "$root/bench/$file" "$peer/bench/$file"
done
(
    export CCACHE_BASEDIR=$peer CCACHE_NOHASHDIR=1
    cmake -S "$peer" -B "$peer/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build "$peer/build/release" --target CornellBench -j6 >/dev/null
)
theirs=$peer/build/release/bench/CornellBench

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Interleaved, so that a change in the machine's load falls on both builds alike.
for ((round = 1; round <= rounds; ++round)); do
    "$theirs" --benchmark_format=json >"$out/theirs-$round.json"
    "$ours" --benchmark_format=json >"$out/ours-$round.json"
done
if $colours; then
    KORVANE_CORNELL_COLOURS=$out/theirs.txt "$theirs" --benchmark_format=json >/dev/null
    KORVANE_CORNELL_COLOURS=$out/ours.txt "$ours" --benchmark_format=json >/dev/null
fi

python3 - "$out" "$rounds" "$commit" "$colours" <<'EOF'
import json, statistics, sys
out, rounds, commit, colours = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "true"
def counters(who):
    runs = {}
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{out}/{who}-{r}.json"))["benchmarks"]:
            runs.setdefault(b["name"], []).append(b)
    return runs
theirs, ours = counters("theirs"), counters("ours")
if rounds:
    print(f"median of {rounds} rounds; ratio = {commit} time / our time")
for name in ours:
    for counter in ("render_ms", "shade_ms"):
        t = statistics.median(b[counter] for b in theirs[name])
        o = statistics.median(b[counter] for b in ours[name])
        print(f"{name:12} {counter:9} {commit} {t:9.1f}  ours {o:9.1f}  ratio {t / o:5.2f}")
if colours:
    a = [list(map(float, l.split())) for l in open(f"{out}/theirs.txt")]
    b = [list(map(float, l.split())) for l in open(f"{out}/ours.txt")]
    assert len(a) == len(b), "the builds shaded different numbers of positions"
    worst, over, total, differing, beyond = 0.0, 0, 0.0, 0, 0
    for x, y in zip(a, b):
        largest = 0.0
        for u, v in zip(x, y):
            scale = max(abs(u), abs(v))
            d = abs(u - v) / scale if scale > 0 else 0.0
            largest = max(largest, d)
            over += d > 1e-5
        worst = max(worst, largest)
        total += largest
        differing += largest > 0
        beyond += largest > 0.02
    print(f"colours: {len(a)} positions, largest relative difference {worst:.3g}, "
          f"{over} channels over 1e-5")
    print(f"colours: mean relative difference per position {total / len(a):.3g}, "
          f"{differing} positions differ at all, {beyond} by more than 2 %")
EOF
