#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 machine, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --parallel
if [ ! -x "$build_dir/velmora" ]; then
  echo "The window program (velmora) is not part of the build yet: so far the engine and its tests are." >&2
  exit 1
fi
exec "$build_dir/velmora"
