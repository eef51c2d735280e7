#!/usr/bin/env bash
# Installs, on Debian 12, every package that building, testing and running need and that is
# missing, without the recommended extras (they double the download). Sourced by the other
# scripts.
# libmicrohttpd-dev serves the catalogue server; python3 draws the demo's pictures.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-image-formats-plugins libgl-dev
          libmicrohttpd-dev python3 xvfb xauth)
# The test command also builds the benchmarks and the Windows cross-build, and runs that under
# wine, and puts nginx as a cache in front of the catalogue server; running the program needs
# none of it.
if [ "${VELMORA_SETUP_FOR_TESTS:-0}" = 1 ]; then
  packages+=(libbenchmark-dev g++-mingw-w64-x86-64-posix wine wine64 nginx)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi
