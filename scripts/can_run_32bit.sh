#!/bin/sh
# Exits 0 when this machine can run 32-bit x86 Linux programs, which 32-bit Windows programs
# under wine need (wine's 32-bit loader is one). Some kernels are built without IA-32 emulation
# (common on small virtual machines): there wine32 cannot start, and with its libraries
# installed even 64-bit wine prefixes come out half-made. Checked by running the smallest
# possible 32-bit program (it only calls exit), written on the spot.
set -u
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
python3 - "$probe" <<'PY'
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
chmod +x "$probe"
"$probe" 2>/dev/null
