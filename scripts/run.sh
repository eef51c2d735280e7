#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 machine, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --parallel --target velmora

if [ ! -f "$build_dir/hdl_tools/HDL.EXE" ]; then
  echo "Note: $build_dir/hdl_tools/HDL.EXE is missing. The hard-disk tool is supplied by the" \
       "user; without it the program shows its message and closes." >&2
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display. Run it on a virtual one with:" >&2
  echo "  xvfb-run -a -s '-screen 0 1366x768x24' $build_dir/velmora" >&2
  exit 1
fi
exec "$build_dir/velmora"
