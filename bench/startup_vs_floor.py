#!/usr/bin/env python3
"""Start-up time of the program, from process start to its first window (the mode selector)
being mapped, side by side with a Qt widgets program that shows one empty window (the floor) and
the same program showing one label and one button (what the first text on screen costs). Runs on
an X display (use xvfb-run), runs the three in turn and prints the medians.

  xvfb-run -a -s '-screen 0 1366x768x24' python3 bench/startup_vs_floor.py \\
      --program build/velmora --floor build/bench/startup_floor [--runs 21]

The program runs from a temporary copy with the demo stand-in for the hard-disk tool, so its
start-up checks pass; it needs root or group disk like the program itself."""
import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class Display:
    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            sys.exit("No X display: run under xvfb-run (package xvfb).")
        self.x.XSelectInput(self.d, self.x.XDefaultRootWindow(self.d), SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XFlush(self.d)
        self.fd = self.x.XConnectionNumber(self.d)
        self.event = (ctypes.c_long * 24)()

    def drain(self):
        while self.x.XPending(self.d):
            self.x.XNextEvent(self.d, self.event)

    def wait_for_map(self, process, timeout=30.0):
        """Time at which a top-level window is mapped, or None when the process ends first."""
        import select
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while self.x.XPending(self.d):
                self.x.XNextEvent(self.d, self.event)
                if self.event[0] & 0xffffffff == MAP_NOTIFY:
                    return time.monotonic()
            if process.poll() is not None:
                return None
            select.select([self.fd], [], [], 0.05)
        return None


def one_run(display, command, cwd):
    display.drain()
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    shown = display.wait_for_map(process)
    process.kill()
    process.wait()
    time.sleep(0.2)
    display.drain()
    if shown is None:
        sys.exit(f"{command[0]} showed no window (start-up check failed? run as root)")
    return (shown - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "programa")
        os.makedirs(copy)
        shutil.copy2(args.program, copy)
        # Beside the program, where the build and the installation put them and where it looks
        # for them: in a folder of their own it would start without its logo and icon.
        shutil.copytree(os.path.join(repo, "resources"), copy, dirs_exist_ok=True)
        subprocess.run([sys.executable, os.path.join(repo, "scripts", "demo", "make_demo_set.py"),
                        os.path.join(folder, "set"), copy], check=True)
        program = os.path.join(copy, os.path.basename(args.program))
        floor = os.path.abspath(args.floor)
        display = Display()
        runs = {"floor": [floor], "text": [floor, "--text"], "program": [program]}
        places = {"floor": folder, "text": folder, "program": copy}
        # One unmeasured run each: the first start reads libraries and fonts from disk.
        for name, command in runs.items():
            one_run(display, command, places[name])
        times = {name: [] for name in runs}
        for _ in range(args.runs):
            for name, command in runs.items():
                times[name].append(one_run(display, command, places[name]))
    medians = {name: statistics.median(values) for name, values in times.items()}
    labels = {"floor": "floor (one empty Qt window)", "text": "same with one label and button",
              "program": "program to mode selector"}
    print(f"runs: {args.runs} each, interleaved")
    for name, values in times.items():
        print(f"{labels[name] + ':':32s} median {medians[name]:6.1f} ms  "
              f"(min {min(values):.1f}, max {max(values):.1f})  "
              f"{medians[name] / medians['floor']:.2f}x the floor")


if __name__ == "__main__":
    main()
