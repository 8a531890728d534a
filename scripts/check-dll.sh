#!/usr/bin/env bash
# Checks a Windows build: it imports only system DLLs; the plugin exports
# every entry point under its plain name, the installer (an .exe) is a
# console program.
# The API 26 modules (vesk_win32.dll, vesk_win64.dll) export the entry
# points of scripts/exports-api26.txt.
# Usage: scripts/check-dll.sh <objdump> <vesk.dll|vesk_x64.dll|vesk_win32.dll|vesk_win64.dll|vesk_copy.exe>
set -euo pipefail
objdump=$1
dll=$2

if [[ $(basename "$dll") == vesk_win*.dll ]]; then
  mapfile -t exports <"$(dirname "$0")/exports-api26.txt"
else
  exports=(
    ts3plugin_name ts3plugin_version ts3plugin_apiVersion ts3plugin_author ts3plugin_description
    ts3plugin_setFunctionPointers ts3plugin_init ts3plugin_shutdown
    ts3plugin_commandKeyword ts3plugin_requestAutoload ts3plugin_infoTitle ts3plugin_infoData
    ts3plugin_freeMemory ts3plugin_currentServerConnectionChanged ts3plugin_onConnectStatusChangeEvent
    ts3plugin_registerPluginCommandID ts3plugin_onPluginCommandEvent
    ts3plugin_onPlaybackShutdownCompleteEvent ts3plugin_onFMODChannelCreatedEvent ts3plugin_onTalkStatusChangeEvent
  )
fi
system_dlls='^(KERNEL32|USER32|ADVAPI32|msvcrt|WS2_32|GDI32|ole32|OLEAUT32|SHELL32|dinput8)\.dll$'

dump=$("$objdump" -p "$dll")
status=0
# Windows compares DLL names without case; import libraries differ in theirs
# (libdinput8.a names DINPUT8.dll).
shopt -s nocasematch
while read -r name; do
  if ! [[ $name =~ $system_dlls ]]; then
    echo "$dll imports $name, which is not a system DLL"
    status=1
  fi
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")

if [[ $dll == *.exe ]]; then
  if ! grep -q '^Subsystem.*(Windows CUI)' <<<"$dump"; then
    echo "$dll is not a console program"
    status=1
  fi
  [ $status -eq 0 ] && echo "$dll: system imports only, console program"
  exit $status
fi

names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,$p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] \([A-Za-z_@0-9]*\)$/\1/p')
for name in "${exports[@]}"; do
  if ! grep -qx "$name" <<<"$names"; then
    echo "$dll does not export $name under its plain name"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$dll: system imports only, ${#exports[@]} entry points exported by plain name"
exit $status
