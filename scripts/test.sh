#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 machine, builds (benchmarks included, so they keep
# compiling), and runs every test through CTest. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCHMARKS=ON
cmake --build "$build_dir" --parallel
cmake --build "$build_dir" --parallel --target benchmarks
ctest --test-dir "$build_dir" --output-on-failure --timeout 600 "$@"
