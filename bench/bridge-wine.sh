#!/usr/bin/env bash
# Round trips of getPluginVersion from a Windows program under Wine to the
# native Linux plugin through its loopback bridge, beside the bare
# transport: the same client code against an echo on the same bridge.
# Runs the native vesk_hostsim --api 26 (vesk_linux_amd64.so, connected to a
# server) and the native vesk_bench_gamelink --echo, each with a runtime
# folder of its own, then vesk_bench_gamelink.exe --bridge under wine64.
#
#   bench/bridge-wine.sh [ROUND_TRIPS]     (default 2000)
#
# Needs the native and win64 builds (build/native/bin, build/win64/bin);
# WINEPREFIX as for any Wine run. Figures go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
native=$PWD/build/native/bin
windows=$PWD/build/win64/bin
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
count=${1:-2000}
for needed in "$native/vesk_hostsim" "$native/vesk_bench_gamelink" "$windows/vesk_bench_gamelink.exe"; do
  [ -e "$needed" ] || { echo "bridge-wine.sh: $needed is missing: build the native and win64 presets" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vesk-bridge-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/plugin" "$work/echo"
mkdir "$work/voiceclient"
export WINEDEBUG=-all

# Starts a server with its own runtime folder and reads its output until
# the line that says it serves.
serve() {
  local name=$1 runtime=$2 ready=$3
  shift 3
  mkfifo "$work/$name.pipe"
  (cd "$work/voiceclient" && XDG_RUNTIME_DIR=$runtime exec "$@") >"$work/$name.pipe" 2>&1 &
  pids+=("$!")
  exec {fd}<"$work/$name.pipe"
  while IFS= read -r line <&"$fd"; do
    [[ $line == "$ready"* ]] && break
  done
  cat <&"$fd" >/dev/null &
}
serve hostsim "$work/plugin" "--- connected for" "$native/vesk_hostsim" --api 26 --serve 3600
serve echo "$work/echo" "echo serving" "$native/vesk_bench_gamelink" --echo
XDG_RUNTIME_DIR=$work/plugin "$wine" "$windows/vesk_bench_gamelink.exe" --bridge "$work/echo" "$count" >/dev/null
