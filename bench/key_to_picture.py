#!/usr/bin/env python3
"""How long a key takes to reach the picture: local play against online play
on 127.0.0.1 at the automatic input delay, measured in one run.

Every game runs in a session and an Xvfb of its own of 640 x 480
(tests/e2e/session.py): first one local game, then an online match of two
games (`--host 0` and `--join 127.0.0.1:PORT`, `--delay N` with --delay).
In the window of the green tank (the local game's, the host's) it presses
the green tank's turn-left key through XTest, at a random moment of the
frame, and reads the window's picture around the green tank through
XGetImage as fast as it can until the picture there changes: the time from
the key (the X server having taken it) to the changed picture is one
sample. It lets the key go, waits until the picture stands still, and
takes the next sample. The online host's input delay is read from its
stats line at the end (delay=N).

Prints each kind's median, mean and range over its samples, and the ratios
online / local of the medians and of the means. The target: online no later
than local play. A key lands anywhere in a 30 ms frame, so a sample spreads
over 30 ms and a mean of 60 over about +-1.1 ms: the online mean must be at
most the local mean plus twice the standard error of their difference (with
the default samples, about 3 ms, a ratio of about 1.2 at a local mean of
15 ms); a tick of input delay adds 30 ms.

  bench/key_to_picture.py [GAME_BINARY] [--samples N] [--assets DIR] [--delay N]

GAME_BINARY defaults to build/release/game/korvastrum, --samples to 60 per
kind, --assets to assets/. Needs Xvfb and xdotool (to find and focus the
window), libX11 and libXtst.

Exit status: 0 measured and within the target; 1 measured, above it; 2
nothing to measure (a tool or the binary missing, a game that did not
start, connect or answer).
"""
import argparse
import ctypes
import ctypes.util
import math
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
from online_cpu import Window, game_and_assets  # noqa: E402
from online_replay_test import port_of, stats_in  # noqa: E402
from session import Failure, stop  # noqa: E402

FRAME_S = 0.030
# Around the green tank at its start (x 488, y 216, 48 x 48), with the words
# the online game writes above it while it stands there.
AREA = (440, 190, 144, 90)
ANSWER_S = 2.0    # a key the picture has not answered after this: no answer
STILL_S = 0.15    # the picture unchanged this long: standing still
TURN_KEY = "Left"

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def libraries():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x11, xtst


class Screen:
    """A connection of our own to a window's X server: XTest keys and the
    picture of AREA."""

    def __init__(self, display, window):
        self.x11, self.xtst = libraries()
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure(f"cannot open display {display}")
        self.window = int(window)
        self.keycode = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(TURN_KEY.encode()))

    def picture(self):
        x, y, w, h = AREA
        image = self.x11.XGetImage(self.dpy, self.window, x, y, w, h, ALL_PLANES, ZPIXMAP)
        if not image:
            raise Failure("XGetImage gave nothing: the window is gone")
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h)
        self.x11.XFree(image.contents.data)
        self.x11.XFree(image)
        return data

    def key(self, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, self.keycode, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)  # the server has it once this returns

    def still(self):
        """Waits until the picture stood still for STILL_S; returns it."""
        shown, since = self.picture(), time.monotonic()
        end = since + 10
        while time.monotonic() < end:
            now = self.picture()
            if now != shown:
                shown, since = now, time.monotonic()
            elif time.monotonic() - since >= STILL_S:
                return shown
            time.sleep(0.002)
        raise Failure("the picture never stood still")

    def sample(self, rng):
        """Seconds from the key to a changed picture."""
        before = self.still()
        time.sleep(rng.uniform(0, 2 * FRAME_S))  # anywhere in the frame
        self.key(True)
        pressed = time.monotonic()
        try:
            while time.monotonic() - pressed < ANSWER_S:
                if self.picture() != before:
                    return time.monotonic() - pressed
            raise Failure(f"the picture did not answer the key within {ANSWER_S} s")
        finally:
            self.key(False)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def samples_in(window, count, seed):
    window.find_window()
    window.keys("mousemove", ["0", "0"])  # focus; the pointer out of the way
    time.sleep(1)  # start-up over
    screen = Screen(window.env["DISPLAY"], window.window)
    try:
        rng = random.Random(seed)
        return [screen.sample(rng) for _ in range(count)]
    finally:
        screen.close()


def local_samples(game, assets, count):
    window = Window("local", game, assets, [])
    try:
        return samples_in(window, count, seed=1)
    finally:
        window.close()


def online_samples(game, assets, count, delay):
    extra = [] if delay is None else ["--delay", str(delay)]
    host = Window("host", game, assets, ["--host", "0", *extra])
    join = None
    try:
        port = port_of(host.wait_said(": port="))
        join = Window("join", game, assets, ["--join", f"127.0.0.1:{port}", *extra])
        for side in (host, join):
            side.wait_said("connected: you play")
        samples = samples_in(host, count, seed=2)
        stop(join.process)
        stop(host.process)  # it says its stats line as it ends
        with open(host.log, errors="replace") as log:
            stats = stats_in(log.readlines()) or {}
    finally:
        for side in (join, host):
            if side is not None:
                side.close()
    return samples, stats.get("delay", "?"), stats.get("rollbacks", "?"), stats.get("deepest", "?")


def describe(name, samples):
    ms = [1000 * s for s in samples]
    print(f"  {name:28} median {statistics.median(ms):5.1f} ms, mean {statistics.mean(ms):5.1f} ms, "
          f"{min(ms):5.1f} to {max(ms):5.1f} ms over {len(ms)} keys", flush=True)
    return ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("game", nargs="?", default=os.path.join(ROOT, "build", "release", "game", "korvastrum"))
    parser.add_argument("--samples", type=int, default=60)
    parser.add_argument("--assets", default=os.path.join(ROOT, "assets"))
    parser.add_argument("--delay", type=int, help="a fixed input delay online (else automatic)")
    args = parser.parse_args()
    found = game_and_assets("key_to_picture", args)
    if found is None:
        return 2
    game, assets = found
    try:
        local = describe("local play", local_samples(game, assets, args.samples))
        online, delay, rollbacks, deepest = online_samples(game, assets, args.samples, args.delay)
        online = describe(f"online, loopback, delay {delay}", online)
    except Failure as failure:
        print(f"key_to_picture: {failure}", file=sys.stderr)
        return 2
    later = statistics.mean(online) - statistics.mean(local)
    error = math.sqrt(statistics.variance(online) / len(online) + statistics.variance(local) / len(local))
    within = later <= 2 * error
    print(f"  online / local: {statistics.median(online) / statistics.median(local):.2f} (medians), "
          f"{statistics.mean(online) / statistics.mean(local):.2f} (means); online {later:+.1f} ms on the mean, "
          f"{'within' if within else 'ABOVE'} +{2 * error:.1f} ms (twice its standard error); "
          f"the host's rollbacks {rollbacks}, deepest {deepest}")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
