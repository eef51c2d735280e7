#!/usr/bin/env python3
"""Times our cover thumbnails next to Pillow's, on the same JPEG bytes, in one run.

    bench/thumbnail_vs_pillow.py --bench build-bench/bench/bench_picture_scaling

or, from a build configured with -DVELMORA_BUILD_BENCHMARKS=ON:

    cmake --build build-bench --target thumbnail_vs_pillow

The benchmark program writes its 1200x1700 cover (quality 90) to a temporary file, unless
--jpeg names another picture. Pillow's side is `Image.open(...)` on those bytes followed by
`im.thumbnail(box, Image.LANCZOS)`, which decodes in JPEG draft mode; ours is
miniatura_desde_bytes() run by the benchmark program in its --time-thumbnail mode, and, for
reference, the road before it (decodificar_imagen then reducir_para_caber). All start from the
bytes in memory and end with the thumbnail, decoding included. The batches take turns, so that
whatever else the machine is doing weighs on all alike, and each figure is the median of all its
runs. Our thumbnail is also compared with Pillow's pixel by pixel.

Needs Pillow (Debian: python3-pil) in the Python that runs this script.
"""

import argparse
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image, ImageChops
except ImportError:
    sys.exit(f"Pillow is not installed for {sys.executable}; install it (Debian: apt-get install "
             "python3-pil) and run this script with that Python, e.g. /usr/bin/python3")

PILLOW = "pillow"
OURS = "--time-thumbnail"  # miniatura_desde_bytes
PLAIN = "--time-plain-thumbnail"  # decodificar_imagen + reducir_para_caber, for reference
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BENCH = os.path.join(HERE, os.pardir, "build-bench", "bench", "bench_picture_scaling")


def parse_box(text):
    try:
        width, height = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a box: {text!r} (expected WxH)")
    if width <= 0 or height <= 0:
        raise argparse.ArgumentTypeError(f"empty box: {text!r}")
    return width, height


def pillow_thumbnail(data, box):
    image = Image.open(io.BytesIO(data))
    image.thumbnail(box, Image.LANCZOS)
    return image


def time_pillow(data, box, runs):
    samples = []
    for _ in range(runs):
        cpu = time.process_time_ns()
        wall = time.perf_counter_ns()
        pillow_thumbnail(data, box)
        samples.append((time.perf_counter_ns() - wall, time.process_time_ns() - cpu))
    return samples


def time_ours(bench, mode, jpeg, box, runs, out_png=None):
    command = [bench, mode, jpeg, str(box[0]), str(box[1]), str(runs)]
    if out_png:
        command.append(out_png)
    result = subprocess.run(command, check=True, capture_output=True, text=True)
    return [tuple(int(v) for v in line.split()) for line in result.stdout.splitlines()]


def compare(ours_png, theirs):
    ours = Image.open(ours_png).convert("RGB")
    theirs = theirs.convert("RGB")
    if ours.size != theirs.size:
        return (f"sizes differ: ours {ours.size[0]}x{ours.size[1]}, "
                f"Pillow's {theirs.size[0]}x{theirs.size[1]}")
    # The three channels' histograms of the absolute differences, one after another.
    histogram = ImageChops.difference(ours, theirs).histogram()
    total = sum((i % 256) * count for i, count in enumerate(histogram))
    largest = max((i % 256 for i, count in enumerate(histogram) if count), default=0)
    samples = 3 * ours.size[0] * ours.size[1]
    return (f"{ours.size[0]}x{ours.size[1]} both, channel difference mean "
            f"{total / samples:.3f}, max {largest}")


def milliseconds(samples, column):
    return statistics.median(s[column] for s in samples) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", default=DEFAULT_BENCH,
                        help="the bench_picture_scaling program (default: %(default)s)")
    parser.add_argument("--jpeg", help="time this JPEG instead of the benchmark's cover")
    parser.add_argument("--box", dest="boxes", type=parse_box, action="append",
                        help="a thumbnail box WxH; may be repeated (default: 130x130 and 180x180)")
    parser.add_argument("--runs", type=int, default=15, help="runs per batch (default: 15)")
    parser.add_argument("--rounds", type=int, default=6,
                        help="batches of each, taking turns (default: 6)")
    args = parser.parse_args()
    boxes = args.boxes or [(130, 130), (180, 180)]
    if not os.access(args.bench, os.X_OK):
        sys.exit(f"{args.bench} is not a program; build it with "
                 "cmake --build <build> --target bench_picture_scaling")

    with tempfile.TemporaryDirectory() as folder:
        jpeg = args.jpeg
        if not jpeg:
            jpeg = os.path.join(folder, "cover.jpg")
            subprocess.run([args.bench, "--write-cover", jpeg], check=True)
        with open(jpeg, "rb") as f:
            data = f.read()
        with Image.open(io.BytesIO(data)) as image:
            size = image.size
        print(f"{os.path.basename(jpeg) if args.jpeg else 'benchmark cover'}: "
              f"{size[0]}x{size[1]} JPEG, {len(data)} bytes; Pillow {Image.__version__}; "
              f"{args.rounds} rounds of {args.runs} runs of each")
        for box in boxes:
            ours_png = os.path.join(folder, f"ours_{box[0]}x{box[1]}.png")
            # Warm both sides up: Qt's plugins and Pillow's codecs load on first use.
            time_ours(args.bench, OURS, jpeg, box, 1, ours_png)
            theirs = pillow_thumbnail(data, box)
            runners = {
                PILLOW: lambda: time_pillow(data, box, args.runs),
                OURS: lambda: time_ours(args.bench, OURS, jpeg, box, args.runs),
                PLAIN: lambda: time_ours(args.bench, PLAIN, jpeg, box, args.runs),
            }
            names = list(runners)
            samples = {name: [] for name in names}
            for round_ in range(args.rounds):
                # Each round in another order, so that none always runs right after the same one.
                shift = round_ % len(names)
                for name in names[shift:] + names[:shift]:
                    samples[name] += runners[name]()
            wall_p = milliseconds(samples[PILLOW], 0)
            print(f"\nbox {box[0]}x{box[1]}:{'wall ms':>23} {'CPU ms':>8}  {'wall vs Pillow':>14}")
            for name, label in ((PILLOW, "Pillow's thumbnail"), (OURS, "miniatura_desde_bytes"),
                                (PLAIN, "decode whole + shrink")):
                wall, cpu = milliseconds(samples[name], 0), milliseconds(samples[name], 1)
                print(f"  {label:<24}{wall:8.2f} {cpu:8.2f}  {wall / wall_p:13.2f}x")
            print(f"  thumbnails: {compare(ours_png, theirs)}")


if __name__ == "__main__":
    main()
