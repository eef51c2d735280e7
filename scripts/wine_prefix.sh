#!/bin/sh
# Makes sure a wine prefix is whole before anything runs in it, and makes it (again) when not.
# Usage: wine_prefix.sh <prefix folder> [win64|win32 [<whole prefix to copy>]]
#   win64, the default, also runs 32-bit programs when wine32 is installed. With a prefix to
#   copy (of the same kind), a missing or broken prefix is made as a copy of it, which takes
#   seconds where setting one up takes a minute or more.
# Exits 0 when the prefix is ready, non-zero with a message when it could not be made.
#
# Why so careful: a prefix set up while WINEPATH (or another variable of the caller) names
# other folders, or used before wineboot has finished writing it, can come out half-made
# (system.reg about half its size); every program then fails in it with "could not load
# kernel32.dll, status c0000135". So the prefix is made in a clean environment, waited for
# with `wineserver -w`, checked by running cmd in it, and made again once if the check fails.
# Only after this do callers set what their programs need (WINEPATH, QT_* variables).
set -u
. "$(dirname "$0")/windows_common.sh"
prefix=$1
arch=${2:-win64}
source_prefix=${3:-}

in_prefix() {
  env -i HOME="${HOME:-/root}" PATH=/usr/local/bin:/usr/bin:/bin ${USER:+USER="$USER"} \
    ${TMPDIR:+TMPDIR="$TMPDIR"} WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}

whole() {
  [ -f "$prefix/system.reg" ] && [ -f "$prefix/.update-timestamp" ] || return 1
  [ -f "$prefix/drive_c/windows/system32/kernel32.dll" ] || return 1
  [ "$(in_prefix wine cmd.exe /c echo ok 2>/dev/null | tr -d '\r')" = ok ] || return 1
  # The 32-bit side of a 64-bit prefix exists when wine32 is installed.
  if [ "$arch" = win64 ] && wine32_installed; then
    [ -f "$prefix/drive_c/windows/syswow64/kernel32.dll" ] || return 1
    [ "$(in_prefix wine 'C:\windows\syswow64\cmd.exe' /c echo ok 2>/dev/null | tr -d '\r')" = ok ] ||
      return 1
  fi
  return 0
}

make_prefix() {
  in_prefix wineserver -k >/dev/null 2>&1
  rm -rf "$prefix"
  mkdir -p "$prefix"
  in_prefix wine wineboot.exe --init >/dev/null 2>&1
  in_prefix wineserver -w
}

mkdir -p "$(dirname "$prefix")"
# Several test programs may ask for the same prefix at once: one makes it, the others wait.
exec 9>"$prefix.lock"
flock 9

whole && exit 0
if [ -n "$source_prefix" ] && sh "$0" "$source_prefix" "$arch"; then
  echo "== Making the wine prefix $prefix as a copy of $source_prefix"
  in_prefix wineserver -k >/dev/null 2>&1
  copy_wine_prefix "$source_prefix" "$prefix" && whole && exit 0
fi
for attempt in 1 2; do
  echo "== Setting up the wine prefix $prefix ($arch, attempt $attempt)"
  make_prefix
  if whole; then
    in_prefix wineserver -w
    exit 0
  fi
  echo "== The wine prefix $prefix came out incomplete" \
    "(system.reg: $(stat -c %s "$prefix/system.reg" 2>/dev/null || echo missing) bytes)"
done
echo "== Could not set up a working wine prefix in $prefix" >&2
exit 1
