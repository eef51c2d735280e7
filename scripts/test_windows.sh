#!/usr/bin/env bash
# The Windows checks: cross-builds the project with mingw-w64 against a Qt for Windows for
# 32-bit Windows (the program users get, as its name says) and for 64-bit Windows, runs every
# test program under wine through CTest, then packages the program (ZIP and installer) and
# starts it from both as a user would (scripts/check_windows_package.sh).
#
# The tests and the start checks run on the 32-bit build. The 64-bit one is built too (the
# program and the art checker its package holds, to keep the time down), so that both stay
# healthy. Where this machine cannot run 32-bit Windows programs (no wine32, or a kernel without
# 32-bit support, where wine32 cannot work at all), the two swap roles: the 32-bit program is
# still built and packaged, and the tests and start checks run on the 64-bit build. Either way
# the output says which.
#
# The Qt comes as a folder holding qt6-mingw-6.4.2.tar.xz (64-bit), qt6-mingw-i686-6.4.2.tar.xz
# (32-bit), mingw-w64-posix.cmake and wine-run.sh: ../shared/qt6-mingw beside the repository, or
# the folder named by VELMORA_QT_MINGW_DIR. Each Qt is unpacked once into VELMORA_QT_MINGW_CACHE
# (default .cache/windows inside the checkout, which git ignores), which also holds the wine
# prefixes.
# Build folders: build-win (32-bit) and build-win64 (BUILD_DIR_WINDOWS, BUILD_DIR_WINDOWS64).
# When the Qt, mingw-w64 or wine is missing, says so and exits 0: the Linux run still counts.
# Exits non-zero when a cross-build, a test or a package check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/windows_common.sh

qt_dir="${VELMORA_QT_MINGW_DIR:-$repo/../shared/qt6-mingw}"
cache=$(realpath -m "$(windows_cache_dir "$repo")")
toolchain="$qt_dir/mingw-w64-posix.cmake"

skip() {
  echo "== Windows checks SKIPPED: $1"
  echo "== (the Windows cross-build and the tests under wine did not run; the Linux results stand)"
  exit 0
}

# Per architecture: the Qt tarball, the folder it unpacks into, the build folder, the compiler.
declare -A tarball=([i686]="$qt_dir/qt6-mingw-i686-6.4.2.tar.xz"
                    [x86_64]="$qt_dir/qt6-mingw-6.4.2.tar.xz")
declare -A qt_name=([i686]=qt6-mingw-i686 [x86_64]=qt6-mingw)
declare -A build_dir=([i686]="${BUILD_DIR_WINDOWS:-build-win}"
                      [x86_64]="${BUILD_DIR_WINDOWS64:-build-win64}")
declare -A compiler=([i686]=i686-w64-mingw32-g++-posix [x86_64]=x86_64-w64-mingw32-g++-posix)
declare -A package=([i686]=g++-mingw-w64-i686-posix [x86_64]=g++-mingw-w64-x86-64-posix)

[ -f "$toolchain" ] && [ -f "$qt_dir/wine-run.sh" ] ||
  skip "no Qt for Windows in $qt_dir (set VELMORA_QT_MINGW_DIR to the folder with the Qt tarballs, mingw-w64-posix.cmake and wine-run.sh)"
command -v wine >/dev/null || skip "wine is not installed (Debian: wine wine64)"

# Which build runs the tests.
tested=i686
why_not_32=""
if [ ! -f "${tarball[i686]}" ]; then
  why_not_32="there is no 32-bit Qt (${tarball[i686]})"
elif ! command -v "${compiler[i686]}" >/dev/null; then
  why_not_32="the 32-bit mingw-w64 is not installed (Debian: ${package[i686]})"
else
  why_not_32=$(why_no_32bit_windows)
fi
if [ -n "$why_not_32" ]; then
  tested=x86_64
  echo "== NOTE: the Windows tests and start checks run on the 64-bit build: $why_not_32"
fi
other=$([ $tested = i686 ] && echo x86_64 || echo i686)
[ -f "${tarball[$tested]}" ] || skip "no Qt for Windows at ${tarball[$tested]}"
command -v "${compiler[$tested]}" >/dev/null ||
  skip "mingw-w64 is not installed (Debian: ${package[$tested]})"

start=$(date +%s)

# Unpacks the Qt of an architecture once (again when its tarball changes).
unpack_qt() {
  local arch=$1 stamp="$cache/.unpacked-from-${qt_name[$1]}"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(stat -c '%s %Y' "${tarball[$arch]}")" ]; then
    echo "== Unpacking the Qt for Windows ($arch) into $cache"
    rm -rf "${cache:?}/${qt_name[$arch]}"
    mkdir -p "$cache"
    tar -C "$cache" -xJf "${tarball[$arch]}"
    stat -c '%s %Y' "${tarball[$arch]}" >"$stamp"
  fi
}

configure() {
  local arch=$1 cache_file="${build_dir[$1]}/CMakeCache.txt"
  # The architecture can only be chosen in a fresh folder (build-win used to be 64-bit).
  if [ -f "$cache_file" ] && ! grep -qx "MINGW_TRIPLE:STRING=$arch-w64-mingw32" "$cache_file"; then
    echo "== ${build_dir[$arch]} was configured for another architecture: starting it afresh"
    rm -rf "${build_dir[$arch]:?}"
  fi
  cmake -S . -B "${build_dir[$arch]}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMINGW_TRIPLE="$arch-w64-mingw32" \
    -DQT_MINGW_PREFIX="$cache/${qt_name[$arch]}" -DVELMORA_BUILD_BENCHMARKS=OFF \
    -DVELMORA_WARNINGS_AS_ERRORS=ON >/dev/null
}

status=0
unpack_qt $tested
echo "== Cross-building for Windows ($tested, everything) into ${build_dir[$tested]}"
configure $tested
cmake --build "${build_dir[$tested]}" --parallel 2
other_built=""
if [ -f "${tarball[$other]}" ] && command -v "${compiler[$other]}" >/dev/null; then
  unpack_qt $other
  # What its package installs: the program and the art tools beside it.
  echo "== Cross-building for Windows ($other, the programs only) into ${build_dir[$other]}"
  configure $other
  if cmake --build "${build_dir[$other]}" --parallel 2 --target velmora velmora-art-check velmora-art-fetch; then
    other_built=yes
  else
    status=1
  fi
else
  echo "== NOTE: the $other build is left out: no Qt at ${tarball[$other]} or no" \
    "${compiler[$other]} (Debian: ${package[$other]})"
fi
built=$(date +%s)

# The prefix is made in a clean environment and checked before anything runs in it; only then
# come the variables the tests need. Qt Test on Windows logs to the debugger channel unless
# told otherwise; wine hides QT_* variables from the program, wine-run.sh (the CTest emulator)
# passes them on.
# The package checks copy fresh prefixes from a pristine one; the tests' prefix starts as a copy
# of it too.
prefix="$cache/wineprefix"
bash scripts/wine_prefix.sh "$prefix" win64 "$cache/wineprefix-pristine"
qt_prefix="$cache/${qt_name[$tested]}"
export WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml="
export QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 QT_PLUGIN_PATH="$qt_prefix/plugins"
export WINEPATH="$qt_prefix/bin;/usr/lib/gcc/$tested-w64-mingw32/12-posix;/usr/$tested-w64-mingw32/lib"
# The HTTPS test's servers, and the test CA they trust in this prefix (WINEPREFIX above, the
# only store they touch), go away in CTest's own clean-up; this also catches a run stopped
# before it got there (the stop takes the CA out of the prefix it went into, which it noted).
host_tls_state="${build_dir[$tested]}/tests/net/host_tls"
stop_host_tls() {
  [ ! -d "$host_tls_state" ] || python3 tests/support/host_tls_fixture.py stop "$host_tls_state" ||
    true
}
trap stop_host_tls EXIT
trap 'exit 130' INT TERM
(
  unset DISPLAY
  ctest --test-dir "${build_dir[$tested]}" --output-on-failure --parallel 2 "$@"
) || status=$?
wineserver -k >/dev/null 2>&1 || true
unset WINEPATH WINEPREFIX QT_QPA_PLATFORM QT_FORCE_STDERR_LOGGING QT_PLUGIN_PATH
tested_at=$(date +%s)

# The packages: the one users get (32-bit) always; the tested build's is also started, from the
# ZIP and from the installer.
bash scripts/check_windows_package.sh --start "${build_dir[$tested]}" "$cache" || status=$?
if [ $tested != i686 ] && [ -n "$other_built" ]; then
  bash scripts/check_windows_package.sh "${build_dir[i686]}" "$cache" || status=$?
fi
end=$(date +%s)
echo "== Windows checks ($tested tested, $other built): unpack + configure + build" \
  "$((built - start)) s, tests under wine $((tested_at - built)) s, packages and start checks" \
  "$((end - tested_at)) s"
exit $status
