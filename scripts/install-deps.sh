#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Usage: scripts/install-deps.sh [native|all]   (default: all)
set -euo pipefail

# xvfb and xdotool: the keyboard reader's test presses keys on a real X server;
# libxi6: the Linux keyboard reader's key events; libxtst6: the push-to-talk bench presses keys.
# xauth: xvfb-run, which gives the Windows window tests a display under Wine.
packages=(cmake ninja-build make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool libxi6 libxtst6)
# nlohmann-json3-dev: the simulator's control protocol between its coordinator and hosts.
packages+=(nlohmann-json3-dev)
# The simulator's listeners: WAV files (libsndfile), speakers' voices (espeak-ng), plots (gnuplot).
packages+=(libsndfile1-dev espeak-ng gnuplot-nox)
# clang-14 and libclang-rt-14-dev: the fuzz targets (libFuzzer with ASan and UBSan).
packages+=(clang-14 libclang-rt-14-dev)
if [ "${1:-all}" = all ]; then
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64)
  packages+=(zip unzip)  # the release package
  # chromium: the test of the simulator's report page loads it in a real (headless) browser.
  packages+=(chromium)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
