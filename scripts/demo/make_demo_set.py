#!/usr/bin/env python3
"""Makes the demo set: a USB-like folder with a DVD folder of small disc images, a folder of
art pictures drawn here for every category of every demo game, and the demo stand-in for the
hard-disk tool. Standard library only: the PNG files are written by hand."""
import os
import stat
import struct
import sys
import zlib

# Code, title, where the game is found, base colour.
GAMES = [
    ("SLUS_200.62", "Juego de Prueba Uno", "hdd", (200, 60, 40)),
    ("SCES_500.01", "Carrera Demo", "hdd", (40, 110, 200)),
    ("SLES_523.45", "Aventura", "name", (60, 160, 80)),
    ("SLPM_650.01", "Puzzle", "inside", (170, 80, 190)),
    ("SCUS_971.13", "Plataformas", "name_zso", (220, 170, 40)),
]

# Category: size, and which shape marks it.
CATEGORIES = {
    "BG": (640, 360), "COV": (256, 364), "COV2": (256, 364), "ICO": (64, 64),
    "LAB": (128, 256), "LGO": (300, 125), "SCR_01": (320, 240), "SCR_02": (320, 240),
}


def png(path, width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def draw(path, width, height, colour, category, seed):
    """A vertical gradient of the game's colour, diagonal stripes for the category and a disc
    in the middle, so every picture of the set looks different."""
    r0, g0, b0 = colour
    stripe = 8 + 6 * (sum(map(ord, category)) % 5)
    cx, cy, radius = width // 2, height // 2, min(width, height) // 3
    rows = []
    for y in range(height):
        shade = 0.35 + 0.65 * (1 - y / max(1, height - 1))
        base = bytes((int(r0 * shade), int(g0 * shade), int(b0 * shade)))
        light = bytes((min(255, int(r0 * shade) + 60), min(255, int(g0 * shade) + 60),
                       min(255, int(b0 * shade) + 60)))
        row = bytearray(base * width)
        for x in range(width):
            if ((x + y + seed) // stripe) % 4 == 0:
                row[3 * x:3 * x + 3] = light
        dy = y - cy
        if abs(dy) < radius:
            half = int((radius * radius - dy * dy) ** 0.5)
            inner = radius // 4
            for x in range(max(0, cx - half), min(width, cx + half)):
                dx = x - cx
                if dx * dx + dy * dy < inner * inner:
                    row[3 * x:3 * x + 3] = base
                else:
                    row[3 * x:3 * x + 3] = b"\xf0\xf0\xf0" if (dx + dy) % 2 else b"\xe0\xe0\xe8"
        rows.append(bytes(row))
    png(path, width, height, rows)


def disc_image(path, code):
    """A small stand-in disc image: 64 KiB with the boot line naming its code, when given."""
    data = bytearray(64 * 1024)
    if code:
        line = f"BOOT2 = cdrom0:\\{code};1\r\nVER = 1.00\r\nVMODE = NTSC\r\n".encode()
        data[0x8000:0x8000 + len(line)] = line
    with open(path, "wb") as f:
        f.write(data)


HDL = """#!/bin/sh
# Demo stand-in for the hard-disk tool: one PS2 hard disk with two games, printed the way the
# real tool prints them. The real tool is supplied by the user.
case "$1" in
  query)
    printf 'Hard drives:\\n\\thdd0: 250000 MB\\n\\thdd1: 500107 MB, formatted Playstation 2 HDD\\n\\n'
    ;;
  hdl_toc)
    cat <<'TOC'
{toc}
TOC
    ;;
  *)
    echo "demo stand-in: $1 is not part of the demo" >&2
    exit 1
    ;;
esac
"""


def toc_text(games):
    """The tool's hdl_toc output: heading, one line per game in its columns, totals."""
    lines = ["type     size flags           dma startup      name"]
    for code, title, flags in games:
        lines.append(f"{'DVD':<3} {4194304:7d}KB {flags:>15} {'*u4':<3} {code:<12} {title}")
    used = len(games) * 4096
    lines.append(f"total 476940MB, used {used}MB, available {476940 - used}MB")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_demo_set.py <demo folder> <program folder>")
    demo, program = sys.argv[1], sys.argv[2]
    art = os.path.join(demo, "art")
    dvd = os.path.join(demo, "usb", "DVD")
    os.makedirs(art, exist_ok=True)
    os.makedirs(dvd, exist_ok=True)
    for seed, (code, title, where, colour) in enumerate(GAMES):
        for category, (w, h) in CATEGORIES.items():
            draw(os.path.join(art, f"{code}_{category}.png"), w, h, colour, category, seed * 7)
        if where == "name":
            disc_image(os.path.join(dvd, f"{code}.{title}.iso"), code)
        elif where == "name_zso":
            disc_image(os.path.join(dvd, f"{code}.{title}.zso"), code)
        elif where == "inside":
            disc_image(os.path.join(dvd, f"{title}.iso"), code)
    hdd = [g for g in GAMES if g[2] == "hdd"]
    # The second game carries several compatibility flags, as users often set them.
    toc = toc_text([(code, title, "0" if i == 0 else "1+3")
                    for i, (code, title, _, _) in enumerate(hdd)])
    tools = os.path.join(program, "hdl_tools")
    os.makedirs(tools, exist_ok=True)
    # The Linux build's own name, which the program looks for first here.
    tool = os.path.join(tools, "hdl_dump")
    with open(tool, "w") as f:
        f.write(HDL.replace("{toc}", toc))
    os.chmod(tool, os.stat(tool).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


if __name__ == "__main__":
    main()
