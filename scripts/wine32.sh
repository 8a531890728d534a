#!/usr/bin/env bash
# Runs 32-bit Windows programs on this Linux machine, as root: 32-bit Wine,
# whose i386 code runs under QEMU's user-mode emulator (these kernels cannot
# execute 32-bit x86 code themselves).
#
# Usage: scripts/wine32.sh PROGRAM [ARGS ...]   runs PROGRAM in the 32-bit prefix, setting up first what is missing
#        scripts/wine32.sh --setup              installs what is missing, registers the handler, makes the prefix
#        scripts/wine32.sh --unregister         removes the handler again
#
# What it changes on the machine: the i386 architecture, wine32:i386 and
# qemu-user from bookworm-backports (scripts/install-deps.sh wine32), and a
# binfmt_misc handler "vesk-qemu-i386" that hands every 32-bit x86 program to
# qemu-i386, so that Wine's own helper processes start too. While the handler
# is registered, every new wine64 prefix takes about three times as long to
# make (its 32-bit half now runs): --unregister when done.
# The prefix (WINEARCH=win32, without the Mono and Gecko installers) is
# $VESK_WINE32_PREFIX, by default build/wine32-prefix in the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binfmt=/proc/sys/fs/binfmt_misc
handler=$binfmt/vesk-qemu-i386
loader=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX=${VESK_WINE32_PREFIX:-$root/build/wine32-prefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Written once the prefix is whole: a run cut short leaves none.
ready=$WINEPREFIX/.vesk-ready

register() {
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  [ -e "$handler" ] && return
  # QEMU's own pattern for i386 ELF executables. O: QEMU gets the program
  # opened, so that unreadable programs run too; F: QEMU is opened now, so
  # that the handler works in every mount namespace.
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  # Another run may register it at the same moment: only its absence after
  # the write is a failure.
  if ! printf ':vesk-qemu-i386:M::%s:%s:/usr/bin/qemu-i386:OF' "$magic" "$mask" >"$binfmt/register" 2>/dev/null &&
    [ ! -e "$handler" ]; then
    echo "wine32.sh: cannot register the binfmt handler for qemu-i386 (as root?)" >&2
    return 1
  fi
}

unregister() {
  if [ -e "$handler" ]; then
    echo -1 >"$handler" 2>/dev/null || [ ! -e "$handler" ]
  fi
}

# Makes the prefix once; runs that start together wait for the first.
make_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    rm -rf "$WINEPREFIX"
    if ! "$loader" wineboot --init >"$WINEPREFIX.log" 2>&1 || ! "$wineserver" -w; then
      cat "$WINEPREFIX.log" >&2
      rm -rf "$WINEPREFIX"
      echo "wine32.sh: could not make the 32-bit prefix $WINEPREFIX" >&2
      return 1
    fi
    touch "$ready"
  fi
  exec 9>&-
}

setup() {
  "$root/scripts/install-deps.sh" wine32
  register
  make_prefix
}

usage() {
  echo "usage: scripts/wine32.sh PROGRAM [ARGS ...] | --setup | --unregister"
}

case "${1:-}" in
  "") usage >&2; exit 2 ;;
  -h | --help) usage ;;
  --setup) setup ;;
  --unregister) unregister ;;
  *)
    if [ ! -e "$handler" ] || [ ! -f "$ready" ]; then
      setup >&2
    fi
    # The first program of a Wine session also starts Wine's own services,
    # which under emulation takes seconds: the session outlives each
    # program by half a minute, so that the next one finds it running.
    "$wineserver" -p30 2>/dev/null || true
    exec "$loader" "$@"
    ;;
esac
