#!/usr/bin/env bash
# Installs, on Debian 12, every package that building, testing and running need and that is
# missing, without the recommended extras (they double the download). Sourced by the other
# scripts.
# libmicrohttpd-dev serves the catalogue server; python3 draws the demo's pictures;
# qt6-translations-l10n puts Qt's own buttons ("Aceptar", "Cancelar") in Spanish; zlib1g-dev
# compresses the PNGs written for the front-ends.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-image-formats-plugins libgl-dev
          libmicrohttpd-dev python3 xvfb xauth qt6-translations-l10n zlib1g-dev)
# The test command also builds the benchmarks and the Windows cross-builds (32-bit, the one
# users get, and 64-bit; libz-mingw-w64-dev is the zlib of both), runs them under wine and
# packages the program (nsis; xdotool reads the packaged program's window title), and puts
# nginx as a cache in front of the catalogue server; running the program needs none of it. qt6-base-private-dev lets a test queue a click
# as the window system does (qpa/qwindowsysteminterface.h). dosfstools, exfatprogs, fusefat and
# exfat-fuse make and mount the FAT32 and exFAT volumes the art checker's tests run on.
if [ "${VELMORA_SETUP_FOR_TESTS:-0}" = 1 ]; then
  packages+=(libbenchmark-dev qt6-base-private-dev g++-mingw-w64-x86-64-posix
             g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine64 nsis xdotool nginx
             dosfstools exfatprogs fusefat exfat-fuse)
  # 32-bit Windows programs need wine32, which needs a kernel that runs 32-bit programs; where
  # it cannot, wine32 must stay away: its libraries break the 64-bit wine prefixes too.
  source "$(dirname "${BASH_SOURCE[0]}")/windows_common.sh"
  if kernel_runs_32bit; then
    packages+=(wine32:i386)
  else
    echo "== This machine cannot run 32-bit programs: wine32 is left out, and the Windows" \
      "tests run on the 64-bit build (scripts/test_windows.sh)"
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi
