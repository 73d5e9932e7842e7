#!/usr/bin/env bash
# Installs the Debian packages Korvane needs; only what is missing, so it is cheap to run again.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git python3
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # the fuzz build (scripts/fuzz.sh): clang with its sanitizer and libFuzzer runtimes
    clang libclang-rt-dev
    # libraries
    libboost-dev libboost-program-options-dev libboost-iostreams-dev libboost-date-time-dev
    libfreeimage-dev libexempi-dev libcurl4-openssl-dev libssl-dev
    qt6-base-dev ruby-dev
    # the window's tests: Qt's offscreen platform, and a virtual X server for the end-to-end run
    qt6-qpa-plugins xvfb xauth
    # the ray engine under the scene's queries (and the benchmarks' peer)
    libembree-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
