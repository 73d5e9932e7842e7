#!/usr/bin/env bash
# Builds the renderer and the Ruby extension (optimised; the test command builds the tests and
# benchmarks) and runs the main job: a Ruby host script starts the headless renderer, sends the
# sample scene and waits for the image, build/sample.png.
# With --window the renderer runs with its window instead (a desktop session, or xvfb-run -a):
# the script renders the sample scene into it, and the window stays open until it is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

window=false
case "${1:-}" in
    "") ;;
    --window) window=true ;;
    *) echo "usage: $0 [--window]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

# KORVANE_JOBS lets several builds share one machine.
jobs=${KORVANE_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Paths relative to the checkout, so clones and worktrees share cache entries.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
# Only what the main job runs; the extension's share folder is written when CMake configures.
cmake --build build/release -j "$jobs" --target Korvane KorvaneRubyExtension

export PATH="$PWD/build/release/code/app:$PATH"
# The extension's installation folder (its Ruby error classes) lies in the build.
export XDG_DATA_DIRS="$PWD/build/release/share${XDG_DATA_DIRS:+:$XDG_DATA_DIRS}"

if ! $window; then
    # The extension starts the renderer it finds on PATH: this build's first, and headless,
    # since it starts one with --noui when there is no display.
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    ruby -I build/release/lib -I samples/ruby samples/ruby/render_sample_scene.rb build/sample.png
    echo "Rendered build/sample.png"
    exit 0
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "--window needs a desktop session; or run: xvfb-run -a $0 --window" >&2
    exit 1
fi
# The renderer's socket, where the extension will look for it (see AppPathsPlatformSupport).
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ]; then
    socket="$XDG_RUNTIME_DIR/KorvaneClientToServerPipe"
else
    socket="${TMPDIR:-/tmp}/Tembrook-$(id -u)/Korvane/KorvaneClientToServerPipe"
fi
Korvane &
korvane=$!
# Started here rather than by the extension, the renderer keeps its window after the render.
for _ in $(seq 300); do
    [ -S "$socket" ] && break
    kill -0 "$korvane" 2>/dev/null || { echo "Korvane ended before it listened" >&2; exit 1; }
    sleep 0.1
done
ruby -I build/release/lib -I samples/ruby samples/ruby/render_sample_scene.rb build/sample.png
echo "Rendered build/sample.png in the window; close the window to quit."
wait "$korvane"
