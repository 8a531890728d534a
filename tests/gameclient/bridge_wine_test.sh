#!/usr/bin/env bash
# Windows games under Wine against the native Linux plugin through its
# loopback bridge: the native vesk_hostsim --api 26 runs vesk_linux_amd64.so
# connected to a server; then the native example game plays over the Unix
# socket, the Windows build of the example under Wine plays through the
# bridge and must see the same, and the library's Windows tests (session,
# a second game, wrong and missing secrets, missing, unreadable and stale
# files) run under Wine. The voice client is then stopped as by Ctrl-C: it
# must end cleanly, remove its bridge file, and have logged the refusals
# without the secret; last, the file it left behind (copied) reads stale.
#
# Usage: bridge_wine_test.sh WINE64 NATIVE_BIN BRIDGE_TESTS_EXE EXAMPLE_GAME_EXE
# NATIVE_BIN is the native build's bin folder (build/native/bin; the test
# command builds the native preset first). Exits 77 (skipped) without it.
set -euo pipefail
wine=$1
native=$(realpath -m "$2")
tests=$(realpath "$3")
example=$(realpath "$4")

for needed in vesk_hostsim vesk_linux_amd64.so vesk_example_game; do
  if [ ! -e "$native/$needed" ]; then
    echo "SKIPPED: $native/$needed is missing; this test runs the native build's programs:" \
         "build the native preset first (cmake --preset native && cmake --build --preset native)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/vesk-bridge-test.XXXXXX)
hostsim=
cleanup() {
  if [ -n "$hostsim" ]; then kill "$hostsim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all
export XDG_RUNTIME_DIR=$work/runtime
export VESK_BRIDGE_TEST_FOLDER=$work/files
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$work/voiceclient" "$work/stale" "$VESK_BRIDGE_TEST_FOLDER"

fail() {
  echo "FAILED: $*"
  echo "--- the voice client's output:"
  cat "$work/hostsim.out" 2>/dev/null || true
  exit 1
}

# The voice client, connected to a server until told to stop; its first
# lines are read until it says it is connected (its game link is up then).
mkfifo "$work/hostsim.pipe"
(cd "$work/voiceclient" && exec "$native/vesk_hostsim" --api 26 --serve 600) >"$work/hostsim.pipe" 2>&1 &
hostsim=$!
exec 3<"$work/hostsim.pipe"
while IFS= read -r line <&3; do
  echo "$line" >>"$work/hostsim.out"
  [[ $line == "--- connected for"* ]] && break
done
cat <&3 >>"$work/hostsim.out" &
[ -f "$XDG_RUNTIME_DIR/vesk_comm_bridge" ] || fail "the plugin wrote no bridge file"
cp "$XDG_RUNTIME_DIR/vesk_comm_bridge" "$work/stale/"
secret=$(sed -n 's/^secret=//p' "$work/stale/vesk_comm_bridge")

# The same session over the Unix socket and through the bridge: the same
# texts come back (their order aside: the plugin's answers and the game's
# own lines are printed by two threads).
"$native/vesk_example_game" 2 >"$work/native.txt" || fail "the native example game"
"$wine" "$example" 2 >"$work/wine.txt" || fail "the Windows example game under Wine: $(cat "$work/wine.txt")"
grep -q '^< handleGetPluginVersion \[1.0.14\]' "$work/wine.txt" || fail "no answer through the bridge: $(cat "$work/wine.txt")"
if ! diff <(sed 1d "$work/native.txt" | tr -d '\r' | sort) <(sed 1d "$work/wine.txt" | tr -d '\r' | sort); then
  fail "the Windows example under Wine saw another session than the native one"
fi

"$wine" "$tests" --gtest_filter='BridgeWineTest.*' || fail "the library's Windows tests through the bridge"

# Stopped as by Ctrl-C: disconnects, shuts the plugin down, exits 0.
kill -TERM "$hostsim"
status=0
wait "$hostsim" || status=$?
hostsim=
[ "$status" -eq 0 ] || fail "the voice client exited with $status"
[ ! -e "$XDG_RUNTIME_DIR/vesk_comm_bridge" ] || fail "the bridge file outlived the plugin"
log=$work/voiceclient/vesk.log
games=$(grep -c -- '--- chat tab: VESK: the game is connected' "$work/hostsim.out" || true)
[ "$games" -ge 4 ] || fail "the chat tab told of $games games, not 4 or more"
grep -q 'Refused a game link bridge connection: wrong secret' "$log" || fail "no refusal logged"
if grep -qF "$secret" "$log" "$work/hostsim.out"; then fail "the secret is in the log"; fi

XDG_RUNTIME_DIR=$work/stale "$wine" "$tests" --gtest_filter='BridgeWineStaleTest.*' ||
  fail "the file of a plugin that is gone"
echo "the example game and the library's tests under Wine played through the bridge"
