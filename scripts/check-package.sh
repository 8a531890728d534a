#!/usr/bin/env bash
# Packages twice with scripts/package.sh, which must give the same bytes,
# then checks dist/: exactly its five files with matching checksums, the
# built programs unchanged, and a plugin package that unpacks to exactly
# package.ini and the three API 26 modules, byte for byte the built ones
# (the Linux one without its debugging information), each exporting the API
# 26 entry points and answering 26 to the client's first question: the Linux
# module loaded here, the 64-bit DLL under Wine, the 32-bit DLL read from
# its code (32-bit Wine needs a machine-wide handler that this check does
# not register).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

status=0
fail() {
  echo "package: $*"
  status=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scripts/package.sh
cp dist/vesk.ts3_plugin "$work/first.ts3_plugin"
sleep 2  # zip times have a resolution of two seconds
scripts/package.sh >/dev/null
cmp -s dist/vesk.ts3_plugin "$work/first.ts3_plugin" || fail "packaging again gives a different vesk.ts3_plugin"

expected_files=$(printf '%s\n' SHA256SUMS vesk.dll vesk.ts3_plugin vesk_copy.exe vesk_x64.dll)
[ "$(ls -A dist | LC_ALL=C sort)" = "$expected_files" ] ||
  fail "dist/ holds $(ls -A dist | tr '\n' ' ')"
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
cmp -s dist/vesk.dll build/win32/bin/vesk.dll || fail "dist/vesk.dll is not the win32 build"
cmp -s dist/vesk_x64.dll build/win64/bin/vesk_x64.dll || fail "dist/vesk_x64.dll is not the win64 build"
cmp -s dist/vesk_copy.exe build/win32/bin/vesk_copy.exe || fail "dist/vesk_copy.exe is not the win32 build"

modules="plugins/vesk_win32.dll plugins/vesk_win64.dll plugins/vesk_linux_amd64.so"
[ "$(unzip -Z1 dist/vesk.ts3_plugin)" = "$(printf '%s\n' package.ini $modules)" ] ||
  fail "the package's entries are $(unzip -Z1 dist/vesk.ts3_plugin | tr '\n' ' ')"
unzip -q dist/vesk.ts3_plugin -d "$work/unpacked"
[ "$(cd "$work/unpacked" && find . -mindepth 1 | LC_ALL=C sort)" = \
  "$(printf '%s\n' ./package.ini ./plugins ./plugins/vesk_linux_amd64.so ./plugins/vesk_win32.dll ./plugins/vesk_win64.dll)" ] ||
  fail "the package unpacks to $(cd "$work/unpacked" && find . -mindepth 1 | tr '\n' ' ')"
cmp -s "$work/unpacked/plugins/vesk_win32.dll" build/win32/bin/vesk_win32.dll ||
  fail "plugins/vesk_win32.dll differs from the build"
cmp -s "$work/unpacked/plugins/vesk_win64.dll" build/win64/bin/vesk_win64.dll ||
  fail "plugins/vesk_win64.dll differs from the build"
objcopy --strip-debug build/native/bin/vesk_linux_amd64.so "$work/linux_amd64.so"
cmp -s "$work/unpacked/plugins/vesk_linux_amd64.so" "$work/linux_amd64.so" ||
  fail "plugins/vesk_linux_amd64.so differs from the build"

# What today's client looks for, exactly (scripts/exports-api26.txt): the
# required entry points, the plugin id under its current name (not API
# 8's), the events and voice frames the plugin works with, the information
# panel.
expected_exports=$(LC_ALL=C sort scripts/exports-api26.txt)
windows_exports() {
  objdump -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(ts3plugin_[A-Za-z0-9_]*\)$/\1/p' |
    LC_ALL=C sort
}
linux_exports() {
  nm -D --defined-only "$1" | awk '$2 == "T" && $3 ~ /^ts3plugin_/ { print $3 }' | LC_ALL=C sort
}
for module in $modules; do
  case $module in
    *.dll) exports=$(windows_exports "$work/unpacked/$module") ;;
    *) exports=$(linux_exports "$work/unpacked/$module") ;;
  esac
  [ "$exports" = "$expected_exports" ] ||
    fail "$module exports $(echo $exports), not $(echo $expected_exports)"
done

# The interface version each module answers.
cmake --build --preset native --target vesk_moduleprobe >/dev/null
cmake --build --preset win64 --target vesk_moduleprobe >/dev/null
answer=$(build/native/bin/vesk_moduleprobe "$work/unpacked/plugins/vesk_linux_amd64.so" 2>&1 | grep '^apiVersion ' || true)
[ "$answer" = "apiVersion 26" ] || fail "vesk_linux_amd64.so answers \"$answer\", not 26"
# Wine's drive Z: is the root folder: the DLL is loaded from the package,
# not found beside the probe.
answer=$(WINEPREFIX=${WINEPREFIX:-$root/build/package-wineprefix} WINEDEBUG=-all /usr/lib/wine/wine64 \
  build/win64/bin/vesk_moduleprobe.exe "Z:$(tr / '\\' <<<"$work/unpacked/plugins/vesk_win64.dll")" 2>&1 |
  tr -d '\r' | grep '^apiVersion ' || true)
[ "$answer" = "apiVersion 26" ] || fail "vesk_win64.dll answers \"$answer\" under Wine, not 26"
# A function that answers a constant is "mov eax, imm32; ret" (b8 imm32 c3).
code=$(i686-w64-mingw32-objdump -d --disassemble=_ts3plugin_apiVersion "$work/unpacked/plugins/vesk_win32.dll" |
  sed -n 's/^ *[0-9a-f]*:\t\(\([0-9a-f][0-9a-f] \)*\).*/\1/p' | tr -d ' \n' | head -c 12)
[ "$code" = "b81a000000c3" ] || fail "vesk_win32.dll's ts3plugin_apiVersion does not answer 26 (code $code)"

# The version the build system carries must be the one the package states.
version=$(sed -n 's/^project(vesk VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
for line in "Name = VESK Plugin" "Type = Plugin" "Version = $version" "Platforms = win32,win64,linux_amd64"; do
  grep -qxF "$line" "$work/unpacked/package.ini" || fail "package.ini lacks the line \"$line\""
done
for field in Author Description; do
  grep -q "^$field = ." "$work/unpacked/package.ini" || fail "package.ini has no $field"
done

[ $status -eq 0 ] && echo "package: dist/ complete, vesk.ts3_plugin unpacks to the built API 26 modules and is reproducible"
exit $status
