#!/usr/bin/env bash
# Runs the window tests of a Windows test program under Wine with a display:
# an X server of their own (xvfb-run) and a Wine prefix of their own, so
# that no Wine session started without a display serves them. The prefix is
# removed at the end.
# Usage: window_tests_wine.sh <wine64> <vesk_tests.exe> <gtest filter>
set -euo pipefail
wine=$1
program=$2
filter=$3
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

work=$(mktemp -d /tmp/vesk-window-test.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" VESK_WINDOW_TESTS=1
cleanup() {
  "$wineserver" -k || true
  rm -rf "$work"
}
trap cleanup EXIT

xvfb-run -a "$wine" "$program" --gtest_filter="$filter"
