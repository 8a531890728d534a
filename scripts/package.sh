#!/usr/bin/env bash
# Builds the release into dist/: the API 8 Windows plugins and the installer
# vesk_copy that installs them, the plugin package vesk.ts3_plugin with the
# API 26 modules for today's client (win32, win64, linux_amd64; the win32,
# win64 and native presets, rebuilt where out of date) and SHA256SUMS.
# The package is reproducible: fixed entry order, no extra fields, and every
# entry dated SOURCE_DATE_EPOCH (default: the time of the last commit).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh all
jobs=$(nproc)

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target vesk_plugin vesk_plugin26 vesk_copy
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs" --target vesk_plugin vesk_plugin26
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target vesk_plugin26

# The package names the plugin as the plugin names itself.
identity() {
  local value
  value=$(sed -n "s/^constexpr const char\* $1 = \"\(.*\)\";$/\1/p" plugin/core/PluginIdentity.h)
  [ -n "$value" ] || { echo "package: $1 not found in plugin/core/PluginIdentity.h" >&2; exit 1; }
  echo "$value"
}
name=$(identity kPluginName)
author=$(identity kPluginAuthor)
version=$(identity kPluginVersion)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/plugins"
cat >"$stage/package.ini" <<INI
Name = $name
Type = Plugin
Author = $author
Version = $version
Platforms = win32,win64,linux_amd64
Description = "Radio and direct speech for Fenrast: voices by distance, radios with their own sound."
INI
cp build/win32/bin/vesk_win32.dll build/win64/bin/vesk_win64.dll "$stage/plugins/"
# The native preset keeps debugging information, which a user has no use for.
objcopy --strip-debug build/native/bin/vesk_linux_amd64.so "$stage/plugins/vesk_linux_amd64.so"
chmod 644 "$stage/package.ini" "$stage/plugins/"*
touch -d "@$epoch" "$stage/package.ini" "$stage/plugins/"*

rm -rf dist
mkdir dist
# Zip stores local times: UTC keeps them the same on every machine.
(cd "$stage" && TZ=UTC zip -q -X -D "$root/dist/vesk.ts3_plugin" package.ini plugins/vesk_win32.dll \
  plugins/vesk_win64.dll plugins/vesk_linux_amd64.so)
cp build/win32/bin/vesk.dll build/win64/bin/vesk_x64.dll build/win32/bin/vesk_copy.exe dist/
(cd dist && sha256sum vesk.dll vesk_x64.dll vesk_copy.exe vesk.ts3_plugin >SHA256SUMS)
echo "dist/: vesk.dll vesk_x64.dll vesk_copy.exe vesk.ts3_plugin SHA256SUMS (version $version)"
