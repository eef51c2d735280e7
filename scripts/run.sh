#!/usr/bin/env bash
# The demo, one command on a fresh Debian 12 machine: installs what is missing, builds the
# program against a local catalogue, makes a demo set (disc images, art drawn for them and a
# stand-in for the hard-disk tool) in a temporary folder, starts the catalogue server and the
# program. Stops only what it started, and removes the temporary folder, however it ends.
#
#   scripts/run.sh            the demo
#   scripts/run.sh --program  builds the plain program (BUILD_DIR, default build) and starts it
set -euo pipefail
cd "$(dirname "$0")/.."

need_display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display. Run it on a virtual one with:" >&2
    echo "  xvfb-run -a -s '-screen 0 1366x768x24' $*" >&2
    exit 1
  fi
}

need_disk_rights() {
  # The program's start-up check: administrator on Windows, here root or group disk.
  if [ "$(id -u)" -ne 0 ] && ! id -nG | tr ' ' '\n' | grep -qx disk; then
    echo "The program starts only as root or as a member of the group 'disk' (it reads hard" >&2
    echo "disks). Run it with sudo, or: sudo usermod -aG disk \"$USER\", then log in again." >&2
    exit 1
  fi
}

if [ "${1:-}" = "--program" ]; then
  source scripts/setup.sh
  need_disk_rights
  need_display scripts/run.sh --program
  build_dir="${BUILD_DIR:-build}"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build_dir" --parallel --target velmora
  if [ ! -f "$build_dir/hdl_tools/hdl_dump" ] && [ ! -f "$build_dir/hdl_tools/HDL.EXE" ]; then
    echo "Note: $build_dir/hdl_tools/hdl_dump is missing. The hard-disk tool (its Linux build," \
         "hdl_dump) is supplied by the user; without it the program shows its message and" \
         "closes." >&2
  fi
  exec "$build_dir/velmora"
fi

source scripts/setup.sh
need_display scripts/run.sh
need_disk_rights

port="${DEMO_PORT:-8642}"
build_dir="${DEMO_BUILD_DIR:-build-demo}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
      -DVELMORA_API_BASE="http://127.0.0.1:$port" > /dev/null
cmake --build "$build_dir" --parallel --target velmora velmora-catalogue

demo="$(mktemp -d -t velmora-demo.XXXXXX)"
server_pid=""
program_pid=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$program_pid" ] && wait "$program_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The program looks for hdl_tools beside itself, so the demo runs a copy of it: the build
# folder's hdl_tools stays for the real tool.
program="$demo/programa"
mkdir -p "$program"
cp "$build_dir/velmora" "$program/"
cp -r resources/. "$program/"
python3 scripts/demo/make_demo_set.py "$demo" "$program"

"$build_dir/tools/catalogue_server/velmora-catalogue" "$demo/art" --port "$port" &
server_pid=$!
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    server_pid=""
    echo "The catalogue server did not start (port $port taken? choose another: DEMO_PORT=...)." >&2
    exit 1
  fi
  sleep 0.1
done

cat <<TEXT

Velmora demo
  Disco duro: the demo stand-in for the hard-disk tool reports one PS2 hard disk with two
              games, one of them with combined flags (the real tool is supplied by the user).
  USB/carpeta: choose the folder $demo/usb
              (its DVD folder holds three images: two named with their code, one with the
              code only inside).
  Art for every game and category is served by velmora-catalogue at http://127.0.0.1:$port.
  Close the program (or press Ctrl+C here) to end the demo.

TEXT

"$program/velmora" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
exit "$status"
