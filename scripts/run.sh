#!/usr/bin/env bash
# Builds everything (optimised) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build/release -j "$(nproc)"

echo "Built everything in build/release. The renderer cannot render a scene yet:"
echo "so far it holds the libraries up to the frame buffer, the Korvane executable (headless"
echo "sessions are answered without rendering), their tests and benchmarks."
