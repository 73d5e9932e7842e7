#!/usr/bin/env bash
# Builds everything (optimised) and runs the main job: a Ruby host script starts the headless
# renderer, sends the sample scene and waits for the image, build/sample.png.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build/release -j "$(nproc)"

# The extension starts the renderer it finds on PATH: this build's first, and headless, since it
# starts one with --noui when there is no display.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export PATH="$PWD/build/release/code/app:$PATH"
# The extension's installation folder (its Ruby error classes) lies in the build.
export XDG_DATA_DIRS="$PWD/build/release/share${XDG_DATA_DIRS:+:$XDG_DATA_DIRS}"
ruby -I build/release/lib -I samples/ruby samples/ruby/render_sample_scene.rb build/sample.png
echo "Rendered build/sample.png"
