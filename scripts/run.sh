#!/usr/bin/env bash
# The main job: builds the native plugin and runs it in the host simulator,
# which starts it, connects, disconnects and shuts it down like the voice
# client; while connected, a scripted game drives it through the game client
# library (every text both ways is printed). Then it prints what the plugin
# reported and where its log is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target vesk_plugin vesk_hostsim vesk_engine_module
mkdir -p build/run
cd build/run
../native/bin/vesk_hostsim --game
