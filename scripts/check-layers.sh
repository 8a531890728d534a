#!/usr/bin/env bash
# Checks that includes point down the plugin's layers (see "Layers" in
# docs/architecture.md). Each folder may include only itself and the folders listed for
# it; tests may include anything; tools, stand-ins and benches anything but
# the plugin's shell (of the host bindings, their function tables); the
# simulator only the stand-ins and tools (it runs the built plugin in
# processes of its own); fuzz targets the plugin (its entry points too),
# the installer, tools and stand-ins. The host bindings sit on top of the
# plugin, each in a folder of its own under bindings/; neither includes the
# other.
# The game client library stands alone: it includes nothing of the plugin.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]=""
  [plugin/core]="platform"
  [plugin/gamelink]="platform plugin/core"
  [plugin/voice]="platform plugin/core"
  [plugin/players]="platform plugin/core plugin/gamelink plugin/voice"
  [plugin/exchange]="platform plugin/core plugin/gamelink plugin/voice plugin/players"
  [plugin/pushtotalk]="platform plugin/core plugin/gamelink plugin/voice plugin/players"
  [plugin/shell]="platform plugin/core plugin/gamelink plugin/voice plugin/players plugin/exchange plugin/pushtotalk"
  [bindings/api8]="platform plugin/core plugin/gamelink plugin/voice plugin/players plugin/exchange plugin/pushtotalk plugin/shell"
  [bindings/api26]="platform plugin/core plugin/gamelink plugin/voice plugin/players plugin/exchange plugin/pushtotalk plugin/shell"
  [installer]=""
  [gameclient]=""
  [examples]="gameclient"
  [tools]="platform plugin/core plugin/gamelink plugin/voice plugin/players plugin/exchange plugin/pushtotalk gameclient"
  [standins]="platform plugin/core plugin/gamelink plugin/voice plugin/players plugin/exchange plugin/pushtotalk bindings/api8 bindings/api26 gameclient tools"
  [simulator]="platform gameclient tools standins"
  [bench]="platform plugin/core plugin/gamelink plugin/voice plugin/players plugin/exchange plugin/pushtotalk bindings/api8 bindings/api26 gameclient tools standins"
  [fuzz]="platform plugin/core plugin/gamelink plugin/voice plugin/players plugin/exchange plugin/pushtotalk plugin/shell bindings/api8 installer tools standins"
)

# The layer a path belongs to: its binding's or plugin folder, or its top folder.
layer() {
  case $1 in
    bindings/*) echo "$1" | cut -d/ -f1-2 ;;
    plugin/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "$1" | cut -d/ -f1 ;;
  esac
}

status=0
while IFS=: read -r file _ include; do
  target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$include")
  [ -n "$target" ] || continue
  from=$(layer "$file")
  to=$(layer "$target")
  [ "$from" = "$to" ] && continue
  [ "$from" = tests ] && continue
  if [ -z "${allowed[$from]+set}" ]; then
    echo "$file: folder $from has no place in the layer map of scripts/check-layers.sh"
    status=1
  elif ! [[ " ${allowed[$from]} " == *" $to "* ]]; then
    echo "$file includes $target: $from may not include $to"
    status=1
  fi
done < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.rc' | grep -v '^tests/' | xargs grep -n '#[[:space:]]*include[[:space:]]*"' || true)

[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
