#!/usr/bin/env bash
# The main job: builds the native plugin and the multi-user simulator and
# runs the shipped scenario scenarios/patrol.json: four users, each with a
# host process of its own that loads the plugin, whose plugins exchange
# their state; prints who heard whom, how and how long, where the
# timeline and every user's log are, and last the path of the run's page
# (report.html: open it in a browser).
#   scripts/run.sh              the patrol scenario
#   scripts/run.sh --lifecycle  the one-user host simulator instead: start,
#                               connect, a scripted game, disconnect, shut down
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
cmake --preset native >/dev/null
if [ "${1:-}" = --lifecycle ]; then
  cmake --build --preset native -j "$(nproc)" --target vesk_plugin vesk_hostsim vesk_engine_module
  mkdir -p build/run
  cd build/run
  exec ../native/bin/vesk_hostsim --game
fi
cmake --build --preset native -j "$(nproc)" --target vesk_plugin vesk_engine_module vesk_simhost vesk_sim
exec build/native/bin/vesk_sim scenarios/patrol.json
