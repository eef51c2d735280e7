# Sourced (POSIX sh or bash) by the scripts that build, test, package and time the Windows
# program: what they decide or do the same way lives here once.

# The folder that holds the unpacked Qt for Windows and the wine prefixes: inside the checkout
# (git ignores .cache/), so that a clone leaves nothing outside itself, or the one named by
# VELMORA_QT_MINGW_CACHE. Usage: windows_cache_dir <checkout>
windows_cache_dir() {
  echo "${VELMORA_QT_MINGW_CACHE:-$1/.cache/windows}"
}

# True when the kernel runs 32-bit x86 Linux programs, which wine's 32-bit side is. Some kernels
# are built without IA-32 emulation (common on small virtual machines): there wine32 cannot
# start, and with its libraries installed even 64-bit wine prefixes come out half-made. Checked
# by running the smallest possible 32-bit program (it only calls exit), written on the spot.
kernel_runs_32bit() {
  _probe=$(mktemp) || return 1
  python3 - "$_probe" <<'PY'
import struct, sys
base = 0x08048000
code = bytes([0xB8, 1, 0, 0, 0,   # mov eax, 1 (exit)
              0x31, 0xDB,         # xor ebx, ebx (status 0)
              0xCD, 0x80])        # int 0x80
size = 52 + 32 + len(code)
header = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
header += struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
program = struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)
with open(sys.argv[1], "wb") as f:
    f.write(header + program + code)
PY
  chmod +x "$_probe"
  "$_probe" 2>/dev/null
  _status=$?
  rm -f "$_probe"
  return $_status
}

# True when wine's 32-bit side is installed (Debian: wine32:i386): its Windows libraries.
wine32_installed() {
  [ -d /usr/lib/wine/i386-windows ] || [ -d /usr/lib/i386-linux-gnu/wine/i386-windows ]
}

# Prints why 32-bit Windows programs cannot run here under wine, or nothing when they can.
why_no_32bit_windows() {
  if ! kernel_runs_32bit; then
    echo "this machine's kernel cannot run 32-bit programs, so wine cannot run 32-bit Windows programs"
  elif ! wine32_installed; then
    echo "wine32 is not installed (Debian: dpkg --add-architecture i386, then wine32:i386)"
  fi
}

# Makes <new prefix> a copy of the whole wine prefix <source>, which must not be running: hard
# links where possible (wine never writes into its DLLs once a prefix is made), except the
# registry files, which wine replaces and so are copied.
# Usage: copy_wine_prefix <source> <new prefix>
copy_wine_prefix() {
  rm -rf "$2"
  cp -al "$1" "$2" 2>/dev/null || { rm -rf "$2"; cp -a "$1" "$2"; } || return 1
  for _reg in "$2"/*.reg; do
    rm "$_reg" && cp "$1/$(basename "$_reg")" "$_reg" || return 1
  done
}

# Waits until a visible window titled exactly <title> shows on $DISPLAY (xdotool). Returns 0
# when it does, 1 when the process <pid> ends first, 2 after <seconds>.
# Usage: wait_for_window <title> <pid> <seconds>
wait_for_window() {
  # xdotool takes a regular expression: the title's own brackets and dots stand for themselves.
  _pattern="^$(printf '%s' "$1" | sed 's/[][\\.*^$()+?{}|]/\\&/g')\$"
  _deadline=$(($(date +%s) + $3))
  while :; do
    for _id in $(xdotool search --onlyvisible --name "$_pattern" 2>/dev/null || true); do
      [ "$(xdotool getwindowname "$_id" 2>/dev/null)" = "$1" ] && return 0
    done
    kill -0 "$2" 2>/dev/null || return 1
    [ "$(date +%s)" -lt "$_deadline" ] || return 2
    sleep 0.05
  done
}

# Prints the titles of the visible windows on $DISPLAY, one per line, quoted.
list_windows() {
  for _id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
    echo "   \"$(xdotool getwindowname "$_id" 2>/dev/null)\""
  done
}
