#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Usage: scripts/install-deps.sh [native|wine32|all]   (default: all)
# native: the Linux build and its tools. wine32: 64-bit Wine and the 32-bit
# Windows runtime of scripts/wine32.sh: the i386 architecture, wine32:i386,
# and qemu-user from bookworm-backports, whose sources entry and pin this
# script adds. all: both, with the Windows cross compilers.
set -euo pipefail
mode=${1:-all}
case "$mode" in
  native | wine32 | all) ;;
  *) echo "usage: scripts/install-deps.sh [native|wine32|all]" >&2; exit 2 ;;
esac

packages=()
if [ "$mode" != wine32 ]; then
  # xvfb and xdotool: the keyboard reader's test presses keys on a real X server;
  # libxi6: the Linux keyboard reader's key events; libxtst6: the push-to-talk bench presses keys.
  # xauth: xvfb-run, which gives the Windows window tests a display under Wine.
  packages+=(cmake ninja-build make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool libxi6 libxtst6)
  # nlohmann-json3-dev: the simulator's control protocol between its coordinator and hosts.
  packages+=(nlohmann-json3-dev)
  # The simulator's listeners: WAV files (libsndfile), speakers' voices (espeak-ng), plots (gnuplot).
  packages+=(libsndfile1-dev espeak-ng gnuplot-nox)
  # clang-14 and libclang-rt-14-dev: the fuzz targets (libFuzzer with ASan and UBSan).
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "$mode" = all ]; then
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64)
  packages+=(zip unzip)  # the release package
  # chromium: the test of the simulator's report page loads it in a real (headless) browser.
  packages+=(chromium)
fi
if [ "$mode" != native ]; then
  # 32-bit Windows programs (vesk.dll's tests, vesk_copy.exe) run in 32-bit
  # Wine, whose i386 code runs under QEMU's user-mode emulator (these
  # kernels cannot execute 32-bit x86 code); 64-bit ones in wine64.
  packages+=(wine64 wine32:i386 qemu-user)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  # Debian 12's own QEMU 7.2 spends about 50 s of CPU starting each Wine
  # process; 9.1 and later from bookworm-backports start one in about a
  # second. The pin takes QEMU from backports and nothing else unasked.
  backports_sources=/etc/apt/sources.list.d/bookworm-backports.sources
  [ -f "$backports_sources" ] || cat >"$backports_sources" <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  backports_pin=/etc/apt/preferences.d/bookworm-backports
  [ -f "$backports_pin" ] || cat >"$backports_pin" <<'PIN'
Package: *
Pin: release n=bookworm-backports
Pin-Priority: 100

Package: qemu-user
Pin: release n=bookworm-backports
Pin-Priority: 500
PIN
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# An older QEMU (Debian 12's own) is upgraded from backports.
qemu_version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
if [ "$mode" != native ] && [ -n "$qemu_version" ] && dpkg --compare-versions "$qemu_version" lt 1:9.1; then
  missing+=(qemu-user)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
