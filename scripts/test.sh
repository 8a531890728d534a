#!/usr/bin/env bash
# Checks that includes point down the layers, then builds every target and
# runs every test: the native suite in a plain build,
# under AddressSanitizer with UBSan and under ThreadSanitizer; the 32-bit
# Windows DLL and installer, checked and their 32-bit set run under 32-bit
# Wine emulated by QEMU (scripts/wine32.sh; the whole 32-bit suite is
# ctest --preset win32); the 64-bit Windows DLL and installer test build
# with the suite run under Wine, beside every fuzz target run for a short
# while; last the release package in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
jobs=$(nproc)
# QEMU's handler for 32-bit programs slows every new wine64 prefix on the
# machine: it goes when the run ends, however it ends.
trap 'scripts/wine32.sh --unregister' EXIT
trap 'exit 130' INT TERM

echo "=== layers"
scripts/check-layers.sh

# The load cycles mostly wait (each load pauses half a second as the plugin
# opens its game link): each build's run of them goes on in the background,
# beside the rest of its suite and the next build.
cycles='^PluginCyclesTest\.'
cycle_runs=()
for preset in native asan tsan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -R "$cycles" >"build/$preset-cycles.log" 2>&1 &
  cycle_runs+=("$preset:$!")
  ctest --preset "$preset" -j "$jobs" -E "$cycles"
done

echo "=== win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
scripts/check-dll.sh i686-w64-mingw32-objdump build/win32/bin/vesk.dll
scripts/check-dll.sh i686-w64-mingw32-objdump build/win32/bin/vesk_win32.dll
scripts/check-dll.sh i686-w64-mingw32-objdump build/win32/bin/vesk_copy.exe
# The 32-bit set mostly waits on emulated Wine, in a prefix of its own: it
# runs beside the win64 build and ends before any wine64 prefix is made,
# which its binfmt handler would slow.
ctest --preset win32-set >build/win32-set-ctest.log 2>&1 &
win32_tests=$!

echo "=== win64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
scripts/check-dll.sh x86_64-w64-mingw32-objdump build/win64/bin/vesk_x64.dll
scripts/check-dll.sh x86_64-w64-mingw32-objdump build/win64/bin/vesk_win64.dll

echo "=== win32 set"
win32_status=0
wait "$win32_tests" || win32_status=$?
cat build/win32-set-ctest.log
[ "$win32_status" -eq 0 ] || exit "$win32_status"

for run in "${cycle_runs[@]}"; do
  preset=${run%%:*}
  echo "=== $preset load cycles"
  status=0
  wait "${run#*:}" || status=$?
  cat "build/$preset-cycles.log"
  [ "$status" -eq 0 ] || exit "$status"
done

# The Windows suites run one at a time (the pipe name is global in a Wine
# prefix) and mostly wait on Wine: they run beside the fuzz stage, whose
# targets use one core.
ctest --preset win64 >build/win64-ctest.log 2>&1 &
win64_tests=$!

# Every fuzz target for 15 s from its seed corpus with a fixed seed: a
# bounded smoke run that keeps the whole command within its time; longer
# runs are scripts/fuzz.sh SECONDS by hand.
echo "=== fuzz"
scripts/fuzz.sh 15

echo "=== win64 tests"
win64_status=0
wait "$win64_tests" || win64_status=$?
cat build/win64-ctest.log
[ "$win64_status" -eq 0 ] || exit "$win64_status"

echo "=== package"
scripts/check-package.sh
