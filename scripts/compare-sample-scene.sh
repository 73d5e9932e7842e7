#!/usr/bin/env bash
# Renders the sample scene at full HD with the host's trace defaults (1 to 16 samples per pixel,
# contrast 0.05, 512 MB of sample memory) and global illumination off, headless, with this tree's
# renderer (build/release) and with an earlier commit's, in turn on the same machine, and prints
# the median render times, the earlier build's time over ours and each renderer's peak resident
# memory. A render's time runs from sending the scene to the saved image, and the renderer logs
# the part from its first pass to its last; each renderer is a process of its own, started for
# the render, so that no render inherits another's heap.
#
# usage: scripts/compare-sample-scene.sh <commit> [rounds]
# The earlier build lives in build/peer-<commit> (only the renderer and the extension are built;
# ccache makes it cheap after the first), or KORVANE_PEER_BUILD names a release build of it.
# KORVANE_PERF=<file> records our renderer's last round with perf record -g into <file>, and
# KORVANE_PEER_PERF=<file> the earlier build's.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <commit> [rounds]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --short "$1")
rounds=${2:-3}
width=${KORVANE_WIDTH:-1920}
height=${KORVANE_HEIGHT:-1080}

cmake --build "$root/build/release" --target Korvane KorvaneRubyExtension >/dev/null
ours=$root/build/release
theirs=${KORVANE_PEER_BUILD:-}
if [[ -z $theirs ]]; then
    peer=$root/build/peer-$commit
    if [[ ! -f $peer/CMakeLists.txt ]]; then
        mkdir -p "$peer"
        git -C "$root" archive "$commit" | tar -x -C "$peer"
    fi
    (
        export CCACHE_BASEDIR=$peer CCACHE_NOHASHDIR=1
        cmake -S "$peer" -B "$peer/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
        cmake --build "$peer/build/release" --target Korvane KorvaneRubyExtension -j3 >/dev/null
    )
    theirs=$peer/build/release
fi

out=$(mktemp -d)
korvane=
cleanup() {
    [[ -n $korvane ]] && kill "$korvane" 2>/dev/null || true
    [[ -n ${KORVANE_KEEP:-} ]] || rm -rf "$out"
}
trap cleanup EXIT

# The scene as samples/ruby sends it, at this size and without global illumination.
cat >"$out/driver.rb" <<'EOF'
require "sample_scene"
include KorvaneRubyExtension

module SceneAtSize
  def send_settings
    super
    KorvaneSetGIOptions(KVGIOptions.new(enabled: false))
  end
end
SampleScene.singleton_class.prepend(SceneAtSize)
%i[WIDTH HEIGHT].each { |name| SampleScene.send(:remove_const, name) }
SampleScene.const_set(:WIDTH, Integer(ENV.fetch("KORVANE_WIDTH")))
SampleScene.const_set(:HEIGHT, Integer(ENV.fetch("KORVANE_HEIGHT")))

KorvaneInitialise()
start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
SampleScene.send_sample_scene(ARGV.fetch(0), true)
# The session ends once the renderer has saved the image.
KorvaneFinishSession()
puts Process.clock_gettime(Process::CLOCK_MONOTONIC) - start
EOF

# One render by the build in $1, named $2: its seconds go to $2.time, the renderer's peak
# resident kilobytes to $2.rss and the image to $2.png. $3, when given, is a perf data file.
render() {
    local build=$1 name=$2 perfData=${3:-}
    local runtime=$out/runtime-$name
    mkdir -m 700 "$runtime"
    # A socket folder and a log of its own, so that no other renderer on the machine answers
    # or writes there.
    export XDG_RUNTIME_DIR=$runtime XDG_DATA_HOME=$runtime KORVANE_WIDTH=$width KORVANE_HEIGHT=$height
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    # A fixed seed, so that every round renders the same samples.
    local command=("$build/code/app/Korvane" --noui --seed 1)
    [[ -n $perfData ]] && command=(perf record -g -q -o "$perfData" -- "${command[@]}")
    XDG_DATA_DIRS=$build/share /usr/bin/time -f %M -o "$out/$name.rss" "${command[@]}" \
        >"$out/$name.log" 2>&1 &
    korvane=$!
    for _ in $(seq 300); do
        [[ -S $runtime/KorvaneClientToServerPipe ]] && break
        kill -0 "$korvane" 2>/dev/null || { echo "Korvane ended before it listened" >&2; exit 1; }
        sleep 0.1
    done
    XDG_DATA_DIRS=$build/share ruby -I "$build/lib" -I "$root/samples/ruby" "$out/driver.rb" \
        "$out/$name.png" >"$out/$name.time"
    wait "$korvane"
    korvane=
    # The renderer's own time, from the first pass to the last, beside the whole round trip.
    sed -n 's/^RenderTime: //p' "$runtime"/*/Korvane/log.txt >"$out/$name.render"
}

echo "load before: $(uptime)"
# Interleaved, so that a change in the machine's load falls on both builds alike.
for ((round = 1; round <= rounds; ++round)); do
    perfData= peerPerfData=
    ((round == rounds)) && perfData=${KORVANE_PERF:-} peerPerfData=${KORVANE_PEER_PERF:-}
    render "$theirs" "theirs-$round" "$peerPerfData"
    render "$ours" "ours-$round" "$perfData"
    echo "round $round: $commit $(cat "$out/theirs-$round.time") s, ours" \
        "$(cat "$out/ours-$round.time") s"
done
echo "load after: $(uptime)"

python3 - "$out" "$rounds" "$commit" "$width" "$height" <<'EOF'
import filecmp, statistics, sys
out, rounds, commit, width, height = sys.argv[1], int(sys.argv[2]), sys.argv[3], *sys.argv[4:]
def read(who, what):
    return [float(open(f"{out}/{who}-{r}.{what}").read().split()[-1])
            for r in range(1, rounds + 1)]
print(f"sample scene {width} x {height}, 1 to 16 samples, GI off; median of {rounds} rounds")
for what, label in (("time", "scene to saved image"), ("render", "the renderer's RenderTime")):
    t, o = read("theirs", what), read("ours", what)
    tm, om = statistics.median(t), statistics.median(o)
    print(f"{label}:")
    print(f"  {commit} {tm:8.2f} s (spread {min(t):.2f}-{max(t):.2f})")
    print(f"  ours    {om:8.2f} s (spread {min(o):.2f}-{max(o):.2f})")
    print(f"  ratio ours / {commit}: {om / tm:.3f}  (per round: "
          + ", ".join(f"{b / a:.3f}" for a, b in zip(t, o)) + ")")
print(f"peak resident memory: {commit} {statistics.median(read('theirs', 'rss')) / 1024:.0f} MB, "
      f"ours {statistics.median(read('ours', 'rss')) / 1024:.0f} MB")
same = all(filecmp.cmp(f"{out}/theirs-{r}.png", f"{out}/ours-{r}.png", shallow=False)
           for r in range(1, rounds + 1))
print("images: " + ("the same" if same else "differ"))
EOF
