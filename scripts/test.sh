#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 machine, builds (benchmarks included, so they keep
# compiling), and runs every test through CTest: first the Linux build, then the Windows
# cross-build under wine, and the Windows packages started as users get them
# (scripts/test_windows.sh; it says plainly when it cannot run here).
# Arguments go to both ctest runs (say `-R test_shell` to run some tests only). Exits non-zero
# when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
VELMORA_SETUP_FOR_TESTS=1 source scripts/setup.sh
installed=$(date +%s)

build_dir="${BUILD_DIR:-build}"
# Warnings are errors here, so that a new one fails the run.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCHMARKS=ON \
  -DVELMORA_WARNINGS_AS_ERRORS=ON
cmake --build "$build_dir" --parallel
cmake --build "$build_dir" --parallel --target benchmarks
built=$(date +%s)

status=0
# The tests spend most of their time waiting on servers, tools and timers, so two run at once
# per core.
jobs=$(($(nproc) * 2))
ctest --test-dir "$build_dir" --output-on-failure --timeout 600 --parallel "$jobs" "$@" ||
  status=$?
tested=$(date +%s)
echo "== Linux: set-up $((installed - start)) s, build $((built - installed)) s," \
  "tests $((tested - built)) s"

bash scripts/test_windows.sh "$@" || status=$?
echo "== All checks: $(($(date +%s) - start)) s"
exit $status
