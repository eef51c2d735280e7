#!/usr/bin/env bash
# Start-up of the packaged Windows program under wine: seconds from starting velmora.exe out of
# the unpacked ZIP until the mode selector shows, beside the same for the floor (startup_floor.cpp,
# an empty Qt widgets window) put into the same folder, so that it loads the same Qt, runtime
# and plugins. Runs on an Xvfb display in a fresh copy of the pristine wine prefix; one
# untimed start of each first (wine's own first-start work), then alternating timed starts.
# Usage: bench/packaged_startup_under_wine.sh [Windows build folder] [runs]
#   (the build folder is packaged first when it has no ZIP; VELMORA_QT_MINGW_CACHE as in
#   scripts/test_windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/xvfb.sh
source scripts/windows_common.sh
build=$(realpath "${1:-build-win}")
runs=${2:-5}
cache=$(realpath -m "$(windows_cache_dir "$repo")")

name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
triple=$(sed -n 's/^MINGW_TRIPLE:STRING=//p' "$build/CMakeCache.txt")
qt=$(sed -n 's/^QT_MINGW_PREFIX:UNINITIALIZED=//p;s/^QT_MINGW_PREFIX:PATH=//p' "$build/CMakeCache.txt" | head -1)
[ -f "$build/packages/$name.zip" ] || bash scripts/check_windows_package.sh "$build" "$cache"

# Beside the pristine prefix, so that a copy of it can be hard links.
mkdir -p "$cache"
work=$(mktemp -d "$cache/package-check.XXXXXX")
trap 'WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true; stop_xvfb; rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$build/packages/$name.zip")
folder="$work/$name"
"$triple-g++-posix" -std=c++20 -O2 -w -DUNICODE -D_UNICODE -DQT_NO_DEBUG -I"$qt/include" -I"$qt/include/QtCore" -I"$qt/include/QtGui" \
  -I"$qt/include/QtWidgets" bench/startup_floor.cpp -L"$qt/lib" -lQt6Widgets -lQt6Gui -lQt6Core \
  -o "$folder/startup_floor.exe"
"$triple-strip" "$folder/startup_floor.exe"
cp "$build/tests/support/hdl_stand_in.exe" "$folder/hdl_tools/HDL.EXE" 2>/dev/null ||
  touch "$folder/hdl_tools/HDL.EXE"

pristine="$cache/wineprefix-pristine"
bash scripts/wine_prefix.sh "$pristine" win64
copy_wine_prefix "$pristine" "$work/prefix"

measure() {
  # measure <exe> <exact window title>: prints seconds until that window shows
  local t0 t1 pid
  t0=$(date +%s.%N)
  (cd "$work" && env -i HOME="$HOME" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
    WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine "$1" >/dev/null 2>&1) &
  pid=$!
  if ! wait_for_window "$2" $pid 120; then
    WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
    echo "failed"
    return
  fi
  t1=$(date +%s.%N)
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  wait $pid 2>/dev/null || true
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

bench() {
  local program="Velmora For PS2 2.1 (32 Bits) - Selector de Modo" floor="Selector de Modo"
  local p=() f=()
  measure "$folder/velmora.exe" "$program" >/dev/null
  measure "$folder/startup_floor.exe" "$floor" >/dev/null
  for _ in $(seq 1 "$runs"); do
    p+=("$(measure "$folder/velmora.exe" "$program")")
    f+=("$(measure "$folder/startup_floor.exe" "$floor")")
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "$name under wine, start to first window (s), $runs runs after one warm-up each:"
  echo "  velmora.exe (mode selector): median $(median "${p[@]}")  [${p[*]}]"
  echo "  floor (empty Qt window):     median $(median "${f[@]}")  [${f[*]}]"
}
start_xvfb "$work"
bench
