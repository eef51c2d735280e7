#!/usr/bin/python3
"""Makes the reference pictures that the Lanczos resampler is checked against.

Run once with Pillow (Debian: python3-pil) and commit the output:

    tools/make_lanczos_fixtures.py tests/picture/fixtures

It writes two small source pictures, origen_rgb.png and origen_rgba.png, and Pillow's
Image.LANCZOS resize of each to several sizes as lanczos_<rgb|rgba>_<W>x<H>.png. The tests
resize the source with our code to every size found in the folder and compare each channel.
The pictures are generated from a fixed formula and a fixed pseudo-random sequence, so running
the script again gives the same files.
"""

import os
import sys

from PIL import Image

WIDTH, HEIGHT = 40, 30

# Down by an integer and by non-integer factors, up by a non-integer factor, one axis only, and
# one axis down with the other up: each takes a different path through the filter's support.
RGB_SIZES = [(13, 10), (20, 15), (40, 7), (11, 30), (57, 43), (23, 50), (1, 1)]
RGBA_SIZES = [(13, 10), (57, 43), (40, 11)]


class Lcg:
    """A tiny generator of our own, so that the pictures never depend on Python's version."""

    def __init__(self, seed):
        self.state = seed

    def next_byte(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 16) & 0xFF


def source_rgb():
    rng = Lcg(20261217)
    pixels = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if 8 <= x < 18 and 6 <= y < 20:
                # A hard-edged block: black next to white makes the negative lobes overshoot,
                # which exercises the clamping of both passes.
                value = 255 if (x // 2 + y // 2) % 2 else 0
                pixels.append((value, value, value))
            elif x >= 28:
                pixels.append((rng.next_byte(), rng.next_byte(), rng.next_byte()))
            else:
                pixels.append(((x * 255) // (WIDTH - 1), (y * 255) // (HEIGHT - 1),
                               ((x + y) * 4) & 0xFF))
    image = Image.new("RGB", (WIDTH, HEIGHT))
    image.putdata(pixels)
    return image


def source_rgba():
    rng = Lcg(1217)
    pixels = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if x < 10:
                # Fully transparent, but hiding a loud colour that must not bleed into the
                # visible pixels beside it.
                alpha = 0
                colour = (255, 0, 255)
            elif x < 20:
                alpha = (y * 255) // (HEIGHT - 1)
                colour = (20, 200, 90)
            elif x < 30:
                alpha = (1, 2, 3, 5, 8, 13)[(x + y) % 6]
                colour = (rng.next_byte(), rng.next_byte(), rng.next_byte())
            else:
                alpha = rng.next_byte()
                colour = (rng.next_byte(), rng.next_byte(), rng.next_byte())
            pixels.append(colour + (alpha,))
    image = Image.new("RGBA", (WIDTH, HEIGHT))
    image.putdata(pixels)
    return image


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/picture/fixtures"
    os.makedirs(out_dir, exist_ok=True)
    for kind, source, sizes in (("rgb", source_rgb(), RGB_SIZES),
                                ("rgba", source_rgba(), RGBA_SIZES)):
        source.save(os.path.join(out_dir, f"origen_{kind}.png"), optimize=True)
        for width, height in sizes:
            result = source.resize((width, height), Image.LANCZOS)
            result.save(os.path.join(out_dir, f"lanczos_{kind}_{width}x{height}.png"),
                        optimize=True)


if __name__ == "__main__":
    main()
