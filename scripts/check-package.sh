#!/usr/bin/env bash
# Packages twice with scripts/package.sh, which must give the same bytes,
# then checks dist/: exactly its five files with matching checksums, the
# built programs unchanged, and a plugin package that unpacks to exactly
# package.ini and the two DLLs, byte for byte the built ones.
set -euo pipefail
cd "$(dirname "$0")/.."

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

[ "$(unzip -Z1 dist/vesk.ts3_plugin)" = "$(printf '%s\n' package.ini plugins/vesk.dll plugins/vesk_x64.dll)" ] ||
  fail "the package's entries are $(unzip -Z1 dist/vesk.ts3_plugin | tr '\n' ' ')"
unzip -q dist/vesk.ts3_plugin -d "$work/unpacked"
[ "$(cd "$work/unpacked" && find . -mindepth 1 | LC_ALL=C sort)" = \
  "$(printf '%s\n' ./package.ini ./plugins ./plugins/vesk.dll ./plugins/vesk_x64.dll)" ] ||
  fail "the package unpacks to $(cd "$work/unpacked" && find . -mindepth 1 | tr '\n' ' ')"
cmp -s "$work/unpacked/plugins/vesk.dll" build/win32/bin/vesk.dll || fail "plugins/vesk.dll differs from the build"
cmp -s "$work/unpacked/plugins/vesk_x64.dll" build/win64/bin/vesk_x64.dll ||
  fail "plugins/vesk_x64.dll differs from the build"

# The version the build system carries must be the one the package states.
version=$(sed -n 's/^project(vesk VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
for line in "Name = VESK Plugin" "Type = Plugin" "Version = $version" "Platforms = win32,win64"; do
  grep -qxF "$line" "$work/unpacked/package.ini" || fail "package.ini lacks the line \"$line\""
done
for field in Author Description; do
  grep -q "^$field = ." "$work/unpacked/package.ini" || fail "package.ini has no $field"
done

[ $status -eq 0 ] && echo "package: dist/ complete, vesk.ts3_plugin unpacks to the built DLLs and is reproducible"
exit $status
