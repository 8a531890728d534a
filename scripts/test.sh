#!/usr/bin/env bash
# Checks that includes point down the layers, then builds every target and
# runs every test: the native suite in a plain build,
# under AddressSanitizer with UBSan and under ThreadSanitizer; the 32-bit
# Windows DLL and installer, checked and their 32-bit set run under 32-bit
# Wine emulated by QEMU (scripts/wine32.sh; the whole 32-bit suite is
# ctest --preset win32); the 64-bit Windows DLL and installer test build
# with the suite run under Wine; every fuzz target run for a short while;
# last the release package in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
jobs=$(nproc)
# QEMU's handler for 32-bit programs slows every new wine64 prefix on the
# machine: it goes when the run ends, however it ends, and so do the suites
# still running in the background when a step fails.
trap 'kill $(jobs -p) 2>/dev/null || true; scripts/wine32.sh --unregister' EXIT
trap 'exit 130' INT TERM

echo "=== layers"
scripts/check-layers.sh

# A build keeps both cores busy; a suite mostly waits (on the plugin's
# timers, on child processes, on Wine). So each suite runs in the background
# beside the builds after it, into build/NAME.log, which is shown when the
# suite is waited for at the end.
suites=()
in_background() {
  local name=$1
  shift
  "$@" >"build/$name.log" 2>&1 &
  suites+=("$name:$!")
}

# The load cycles run apart from the rest of their suite: each load pauses
# half a second as the plugin opens its game link.
cycles='^PluginCyclesTest\.'
# The 128-user crowd runs in the plain build only: under a sanitizer it is
# the same code as the small scenarios, a hundred times over, and was the
# longest test of both suites (TSan 162 s, ASan 76 s; plain 12 s).
crowd='^ScenarioRunTest\.ALargeCrowdRunsToItsEnd$'
linux_build() {
  local skip=$cycles
  [ "$1" = native ] || skip="$cycles|$crowd"
  echo "=== $1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  in_background "$1-ctest" ctest --preset "$1" -j "$jobs" -E "$skip"
  in_background "$1-cycles" ctest --preset "$1" -R "$cycles"
}

linux_build native

# The Windows suites are the longest waits: both start before the
# sanitizer builds. The 64-bit one first, so that a fresh machine makes its
# Wine prefix before the 32-bit set registers QEMU's handler.
echo "=== win64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
scripts/check-dll.sh x86_64-w64-mingw32-objdump build/win64/bin/vesk_x64.dll
scripts/check-dll.sh x86_64-w64-mingw32-objdump build/win64/bin/vesk_win64.dll
# One test at a time: the pipe name is global in a Wine prefix.
in_background win64-ctest ctest --preset win64

echo "=== win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
scripts/check-dll.sh i686-w64-mingw32-objdump build/win32/bin/vesk.dll
scripts/check-dll.sh i686-w64-mingw32-objdump build/win32/bin/vesk_win32.dll
scripts/check-dll.sh i686-w64-mingw32-objdump build/win32/bin/vesk_copy.exe
# In a prefix of its own, whose Wine does not share the 64-bit suite's pipe
# names.
in_background win32-set ctest --preset win32-set

linux_build asan
linux_build tsan

# Every fuzz target for 15 s from its seed corpus with a fixed seed: a
# bounded smoke run that keeps the whole command within its time; longer
# runs are scripts/fuzz.sh SECONDS by hand.
echo "=== fuzz"
scripts/fuzz.sh 15

# A failed suite's log is shown last, and the names of what failed after
# it, so that the end of the output (often all a CI page keeps) says what
# failed and how.
failed=()
for suite in "${suites[@]}"; do
  name=${suite%%:*}
  status=0
  wait "${suite#*:}" || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name:$status")
    continue
  fi
  echo "=== $name"
  cat "build/$name.log"
done
for suite in "${failed[@]}"; do
  echo "=== ${suite%%:*} failed (exit ${suite#*:})"
  cat "build/${suite%%:*}.log"
done
if [ "${#failed[@]}" -ne 0 ]; then
  for suite in "${failed[@]}"; do
    echo "=== failed: ${suite%%:*}"
    sed -n '/^The following tests FAILED:/,$p' "build/${suite%%:*}.log"
  done
  exit 1
fi

echo "=== package"
scripts/check-package.sh
