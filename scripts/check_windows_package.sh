#!/usr/bin/env bash
# Packages a Windows cross-build as users get it (cpack: ZIP and NSIS installer) and prints the
# sizes. With --start, also uses the packages as a user would, under wine on an Xvfb display
# with the real windows platform plugin:
#   1. unpacks the ZIP into an empty folder and starts the program from there, with nothing
#      else: a fresh wine prefix, no WINEPATH, no QT_* variables;
#   2. installs with the installer (silent, /S) into another fresh prefix, checks the Program
#      Files folder, the Start-menu and desktop shortcuts and the entry in the list of installed
#      programs, and starts the installed program the same way;
#   3. uninstalls it (silent) and checks that what it installed is gone and the user's HDL.EXE
#      is not.
# Each start has a stand-in HDL.EXE (the Windows build of the tests' stand-in) in hdl_tools/,
# and counts as good when the mode selector shows with its exact title (read with xdotool).
# Usage: check_windows_package.sh [--start] <Windows build folder> <cache folder>
# The cache folder keeps a pristine wine prefix that the fresh ones are copied from.
# Says so and skips what cannot run (no makensis, Xvfb or xdotool); exits non-zero on a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/xvfb.sh
source scripts/windows_common.sh
start_it=""
if [ "${1:-}" = --start ]; then
  start_it=yes
  shift
fi
build=$(realpath "$1")
cache=$(realpath -m "$2")

title="Velmora For PS2 2.1 (32 Bits) - Selector de Modo"
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=${name##*-}
packages="$build/packages"

generators="ZIP"
if command -v makensis >/dev/null; then
  generators="ZIP;NSIS"
else
  echo "== Windows installer SKIPPED: makensis is not installed (Debian: nsis); the ZIP is made"
fi
t0=$(date +%s)
rm -rf "$packages"
if ! cpack --config "$build/CPackConfig.cmake" -G "$generators" -B "$packages" >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log"
  echo "== Packaging FAILED ($build)"
  exit 1
fi
packaged=$(date +%s)

# Beside the pristine prefix, so that a copy of it can be hard links.
mkdir -p "$cache"
work=$(mktemp -d "$cache/package-check.XXXXXX")
cleanup() {
  for p in "$work"/prefix*; do
    [ -d "$p" ] && WINEPREFIX="$p" wineserver -k >/dev/null 2>&1 || true
  done
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

# The folder users get, from the ZIP itself.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$packages/$name.zip")
folder="$work/zip/$name"
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }
sizes="folder $(mb "$(du -sb "$folder" | cut -f1)"), ZIP $(mb "$(stat -c %s "$packages/$name.zip")")"
[ -f "$packages/$name.exe" ] && sizes+=", installer $(mb "$(stat -c %s "$packages/$name.exe")")"
echo "== Package $name: $sizes (packaging took $((packaged - t0)) s)"

[ -n "$start_it" ] || exit 0
for tool in Xvfb xdotool wine; do
  if ! command -v $tool >/dev/null; then
    echo "== Start checks of the Windows package SKIPPED: $tool is not installed" \
      "(Debian: xvfb, xdotool, wine)"
    exit 0
  fi
done

stand_in="$build/tests/support/hdl_stand_in.exe"
cmake --build "$build" --target hdl_stand_in >/dev/null

# A fresh prefix per check, copied from a pristine one (made once, never run in).
pristine="$cache/wineprefix-pristine"
bash scripts/wine_prefix.sh "$pristine" win64
fresh_prefix() {
  copy_wine_prefix "$pristine" "$1"
}

# Runs wine in a prefix with nothing of this shell's environment; winemenubuilder would copy the
# installer's shortcuts into this machine's own menus.
wine_in() {
  local p=$1
  shift
  env -i HOME="${HOME:-/root}" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" \
    WINEPREFIX="$p" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" "$@"
}

# Starts the program and waits for the mode selector; prints how long it took.
selector_after=""
start_program() {
  local p=$1 exe=$2 what=$3 log="$work/$3.log"
  local t_start t_end found=""
  t_start=$(date +%s.%N)
  (cd "$work" && wine_in "$p" wine "$exe" >"$log" 2>&1) &
  local pid=$!
  wait_for_window "$title" $pid 120 && found=yes
  t_end=$(date +%s.%N)
  wine_in "$p" wineserver -k >/dev/null 2>&1 || true
  wait $pid 2>/dev/null || true
  if [ -z "$found" ]; then
    echo "== FAILED: the $what program showed no window titled \"$title\"; windows seen:"
    list_windows
    echo "   its output:"
    sed 's/^/   /' "$log"
    return 1
  fi
  selector_after=$(awk -v a="$t_start" -v b="$t_end" 'BEGIN { printf "%.1f", b - a }')
  echo "== The $what program shows \"$title\" after $selector_after s"
}

checks() {
  local status=0
  # 1. From the ZIP.
  cp "$stand_in" "$folder/hdl_tools/HDL.EXE"
  fresh_prefix "$work/prefix-zip"
  start_program "$work/prefix-zip" "$folder/velmora.exe" "unpacked" || status=1

  [ -f "$packages/$name.exe" ] || return $status
  # 2. From the installer. A 32-bit program goes where 64-bit Windows puts 32-bit programs.
  local p="$work/prefix-installer" dir menu desktop
  fresh_prefix "$p"
  if ! wine_in "$p" wine "$packages/$name.exe" /S; then
    echo "== FAILED: the installer $name.exe did not run"
    return 1
  fi
  wine_in "$p" wineserver -w
  if [ "$arch" = win32 ]; then dir="$p/drive_c/Program Files (x86)/Velmora For PS2"
  else dir="$p/drive_c/Program Files/Velmora For PS2"; fi
  menu="$p/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora For PS2"
  desktop="$p/drive_c/users/Public/Desktop/Velmora For PS2.lnk"
  local missing=()
  for f in "$dir/velmora.exe" "$dir/velmora-art-check.exe" "$dir/velmora-art-fetch.exe" "$dir/platforms/qwindows.dll" "$dir/translations/qtbase_es.qm" \
    "$dir/hdl_tools/LEEME.txt" "$dir/Desinstalar.exe" "$menu/Velmora For PS2.lnk" "$desktop"; do
    [ -f "$f" ] || missing+=("${f#"$p/"}")
  done
  grep -q '"DisplayName"="Velmora For PS2' "$p/system.reg" || missing+=("the entry in the list of installed programs")
  [ -f "$dir/hdl_tools/HDL.EXE" ] && missing+=("(none: HDL.EXE must not be installed)")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== FAILED: after the silent install, missing: ${missing[*]}"
    return 1
  fi
  echo "== The installer put the program into ${dir#"$p/drive_c/"}, with its shortcuts and its entry in the installed programs"
  cp "$stand_in" "$dir/hdl_tools/HDL.EXE"
  start_program "$p" "$dir/velmora.exe" "installed" || status=1

  # 3. Uninstalling: the uninstaller runs a copy of itself from the temporary folder, so wait
  # for every program of the prefix.
  if ! wine_in "$p" wine "$dir/Desinstalar.exe" /S; then
    echo "== FAILED: the uninstaller did not run"
    return 1
  fi
  wine_in "$p" wineserver -w
  local left=()
  for f in "$dir/velmora.exe" "$dir/velmora-art-check.exe" "$dir/velmora-art-fetch.exe" "$dir/Qt6Core.dll" "$dir/platforms/qwindows.dll" \
    "$menu/Velmora For PS2.lnk" "$desktop"; do
    [ -e "$f" ] && left+=("${f#"$p/"}")
  done
  grep -q '"DisplayName"="Velmora For PS2' "$p/system.reg" && left+=("the entry in the installed programs")
  if [ ${#left[@]} -gt 0 ] || [ ! -f "$dir/hdl_tools/HDL.EXE" ]; then
    echo "== FAILED: after the silent uninstall, still there: ${left[*]:-nothing};" \
      "the user's hdl_tools/HDL.EXE: $([ -f "$dir/hdl_tools/HDL.EXE" ] && echo kept || echo removed)"
    return 1
  fi
  echo "== The uninstaller removed the program and kept the user's HDL.EXE"
  return $status
}

start_xvfb "$work"
checks
