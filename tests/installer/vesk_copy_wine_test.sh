#!/usr/bin/env bash
# Runs a Windows build of vesk_copy under Wine against real registry keys in
# both views and hives and real files. Everything lives in a fresh folder
# with a Wine prefix of its own, removed at the end. With WINEARCH=win32
# (and 32-bit Wine) the prefix is a 32-bit Windows, which has one view.
# Usage: vesk_copy_wine_test.sh <wine64|wine> <vesk_copy.exe>
set -euo pipefail
wine=$1
program=$2
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

work=$(mktemp -d /tmp/vesk-copy-test.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -w || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine maps the Unix root to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

key='SOFTWARE\TeamSpeak 3 Client'
source_root=$work/Mods
client32="$work/TeamSpeak 3 Client x86"
client64="$work/TeamSpeak 3 Client"
user_client="$work/User TeamSpeak"
bare_client="$work/No Plugins Folder"
mkdir -p "$source_root/@vesk/plugin" "$client32/plugins" "$client64/plugins" "$user_client/plugins" "$bare_client"
printf '32-bit plugin\n' >"$source_root/@vesk/plugin/vesk.dll"
printf '64-bit plugin\n' >"$source_root/@vesk/plugin/vesk_x64.dll"
source_arg=$(winpath "$source_root")
source_dir="$source_arg\\@vesk\\plugin\\"

if ! "$wine" wineboot --init >"$work/boot.log" 2>&1; then
  cat "$work/boot.log"
  exit 1
fi

# Each case starts without the key in any view or hive and without plugin files.
reset() {
  local hive view
  for hive in HKLM HKCU; do
    for view in 32 64; do
      "$wine" reg delete "$hive\\$key" /f /reg:$view >/dev/null 2>&1 || true
    done
  done
  rm -f "$client32"/plugins/* "$client64"/plugins/* "$user_client"/plugins/*
}
# set_key HIVE VIEW FOLDER: the key's default value in one view.
set_key() { "$wine" reg add "$1\\$key" /ve /d "$(winpath "$3")" /reg:"$2" /f >/dev/null; }

code=0
run() {
  code=0
  "$wine" "$program" "$@" >"$work/stdout" 2>"$work/stderr" || code=$?
  out=$(tr -d '\r' <"$work/stdout")
}

failures=0
failed() {
  echo "FAIL [$case_name] $*"
  failures=$((failures + 1))
}
expect_code() { [ "$code" -eq "$1" ] || failed "exit code $code, expected $1"; }
expect_output() {
  local expected
  expected=$(printf '%s\n' "$@")
  if [ "$out" != "$expected" ]; then
    failed "output differs:"
    diff <(echo "$expected") <(echo "$out") || true
  fi
}
expect_copied() { cmp -s "$1" "$2" || failed "$2 is not a copy of $1"; }
expect_absent() { [ ! -e "$1" ] || failed "$1 exists"; }
ending=("Copying complete." "Press any key to exit.")

finish() {
  [ $failures -eq 0 ] || exit 1
  echo "vesk_copy under Wine: every case passed"
  exit 0
}

case_name="32-bit view only"
reset
set_key HKLM 32 "$client32"
run "$source_arg"
expect_code 0
expect_output "32-Bit: [$(winpath "$client32")]" "64-Bit: []" "Copying from...[$source_dir]" "${ending[@]}"
expect_copied "$source_root/@vesk/plugin/vesk.dll" "$client32/plugins/vesk.dll"
expect_absent "$client32/plugins/vesk_x64.dll"
# 32-bit Windows has one view, which also answers reads of the 64-bit one:
# the case above is the one that applies there.
[ "${WINEARCH:-}" != win32 ] || finish

case_name="64-bit view only, replacing an existing file"
reset
set_key HKLM 64 "$client64"
printf 'an older plugin, longer than the new one\n' >"$client64/plugins/vesk_x64.dll"
run "$source_arg"
expect_code 0
expect_output "32-Bit: []" "64-Bit: [$(winpath "$client64")]" "Copying from...[$source_dir]" "${ending[@]}"
expect_copied "$source_root/@vesk/plugin/vesk_x64.dll" "$client64/plugins/vesk_x64.dll"
expect_absent "$client64/plugins/vesk.dll"

# The user's hive holds one key for both views, as on Windows.
case_name="user's hive where the machine hive has no key"
reset
set_key HKLM 32 "$client32"
set_key HKCU 64 "$user_client"
run "$source_arg"
expect_code 0
expect_output "32-Bit: [$(winpath "$client32")]" "64-Bit: [$(winpath "$user_client")]" \
  "Copying from...[$source_dir]" "${ending[@]}"
expect_copied "$source_root/@vesk/plugin/vesk.dll" "$client32/plugins/vesk.dll"
expect_copied "$source_root/@vesk/plugin/vesk_x64.dll" "$user_client/plugins/vesk_x64.dll"
expect_absent "$user_client/plugins/vesk.dll"

case_name="missing plugins folder"
reset
set_key HKLM 32 "$client32"
set_key HKLM 64 "$bare_client"
run "$source_arg"
expect_code 1
destination="$(winpath "$bare_client")\\plugins\\vesk_x64.dll"
mapfile -t lines <<<"$out"
[[ ${lines[3]} == "Could not copy to [$destination]: "?* ]] || failed "no failure line naming $destination: ${lines[3]}"
[[ ${lines[3]} == *"(error 3)" ]] || failed "failure line without the path-not-found error: ${lines[3]}"
unset 'lines[3]'
out=$(printf '%s\n' "${lines[@]}")
expect_output "32-Bit: [$(winpath "$client32")]" "64-Bit: [$(winpath "$bare_client")]" \
  "Copying from...[$source_dir]" "${ending[@]}"
expect_copied "$source_root/@vesk/plugin/vesk.dll" "$client32/plugins/vesk.dll"
expect_absent "$bare_client/plugins"

case_name="no installation"
reset
run "$source_arg"
expect_code 1
expect_output "32-Bit: []" "64-Bit: []" "Copying from...[$source_dir]" \
  "No TeamSpeak 3 Client installation found." "${ending[@]}"

case_name="no argument"
reset
set_key HKLM 32 "$client32"
run
expect_code 2
[[ $out == "Usage: vesk_copy FOLDER"* ]] || failed "no usage line: $out"
expect_absent "$client32/plugins/vesk.dll"

finish
