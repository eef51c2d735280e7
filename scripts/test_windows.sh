#!/usr/bin/env bash
# Cross-builds the whole project (engine, interface, program, tests) for 64-bit Windows with
# mingw-w64 against a Qt for Windows, and runs every test program under wine through CTest.
#
# The Qt comes as a folder holding qt6-mingw-6.4.2.tar.xz, mingw-w64-posix.cmake and
# wine-run.sh: ../shared/qt6-mingw beside the repository, or the folder named by
# VELMORA_QT_MINGW_DIR. It is unpacked once into VELMORA_QT_MINGW_CACHE (default
# ../qt6-mingw-unpacked beside the repository), which also holds the wine prefix.
# When the Qt, mingw-w64 or wine is missing, says so and exits 0: the Linux run still counts.
# Exits non-zero when the cross-build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

qt_dir="${VELMORA_QT_MINGW_DIR:-$repo/../shared/qt6-mingw}"
cache="${VELMORA_QT_MINGW_CACHE:-$repo/../qt6-mingw-unpacked}"
build_dir="${BUILD_DIR_WINDOWS:-build-win}"
tarball="$qt_dir/qt6-mingw-6.4.2.tar.xz"
toolchain="$qt_dir/mingw-w64-posix.cmake"

skip() {
  echo "== Windows checks SKIPPED: $1"
  echo "== (the Windows cross-build and the tests under wine did not run; the Linux results stand)"
  exit 0
}

[ -f "$tarball" ] && [ -f "$toolchain" ] && [ -f "$qt_dir/wine-run.sh" ] ||
  skip "no Qt for Windows in $qt_dir (set VELMORA_QT_MINGW_DIR to the folder with qt6-mingw-6.4.2.tar.xz, mingw-w64-posix.cmake and wine-run.sh)"
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  skip "mingw-w64 is not installed (Debian: g++-mingw-w64-x86-64-posix)"
command -v wine >/dev/null || skip "wine is not installed (Debian: wine wine64)"

start=$(date +%s)
qt_prefix="$cache/qt6-mingw"
stamp="$cache/.unpacked-from"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(stat -c '%s %Y' "$tarball")" ]; then
  echo "== Unpacking the Qt for Windows into $cache"
  rm -rf "$qt_prefix"
  mkdir -p "$cache"
  tar -C "$cache" -xJf "$tarball"
  stat -c '%s %Y' "$tarball" >"$stamp"
fi

echo "== Cross-building for Windows into $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_MINGW_PREFIX="$qt_prefix" \
  -DVELMORA_BUILD_BENCHMARKS=OFF -DVELMORA_WARNINGS_AS_ERRORS=ON
cmake --build "$build_dir" --parallel 2
built=$(date +%s)

# Qt Test on Windows logs to the debugger channel unless told otherwise; wine hides QT_*
# variables from the program, wine-run.sh (the CTest emulator) passes them on.
export WINEDEBUG=-all WINEPREFIX="$cache/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
export QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 QT_PLUGIN_PATH="$qt_prefix/plugins"
export WINEPATH="$qt_prefix/bin;/usr/lib/gcc/x86_64-w64-mingw32/12-posix;/usr/x86_64-w64-mingw32/lib"
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Setting up the wine prefix $WINEPREFIX (once)"
  wine wineboot.exe --init >/dev/null 2>&1 || true
fi

status=0
ctest --test-dir "$build_dir" --output-on-failure --parallel 2 "$@" || status=$?
wineserver -k >/dev/null 2>&1 || true
end=$(date +%s)
echo "== Windows checks: unpack + configure + build $((built - start)) s, tests under wine $((end - built)) s"
exit $status
