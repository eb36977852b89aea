#!/usr/bin/env python3
"""Two real game windows play one online match on loopback.

Each `korvastrum` runs in a session of its own (session.py) on an Xvfb of
its own of 640 x 480, where the full-screen picture is the game's picture
pixel for pixel. One hosts on a free UDP port of 127.0.0.1, the other joins
it; both record. xdotool holds keys in each window: the host's tank (arrow
keys) and the joiner's (R and G) drive and turn until both pictures have
changed, then both brake (Down, F) until both screens stand still. Then ESC
in the host's window. Checks:
  - both exit with status 0 (the host left, the joiner was told so);
  - both recordings are the same file;
  - the plain replay of the recording ends with both tanks moved and
    standing, as the windows showed them;
  - each window's last picture of the match equals the replay's capture of
    the recording's last tick.
The last tick is pinned down by the standing tanks: once both stand, every
later tick shows the same picture, so the picture each window showed last
before ESC is that of the recording's last tick, whichever it was.

Every step waits for what it needs to see (a line on stdout, a picture, an
exit) for at most PATIENCE seconds. Exits 77 (skipped) when Xvfb, xdotool or
ImageMagick's import is missing.

usage: two_windows_test.py --game PATH --replay PATH --assets DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from online_replay_test import port_of  # noqa: E402
from session import Failure, Session, game_env, stop, wait_for  # noqa: E402

SKIP = 77
PATIENCE = 30
WIDTH, HEIGHT = 640, 480


def check(condition, message):
    if not condition:
        raise Failure(message)


class Window:
    """One side: a session, its display, the game in it and its log."""

    def __init__(self, name, game, assets, args):
        self.name = name
        self.session = Session()
        _, self.display = self.session.start_xvfb(WIDTH, HEIGHT)
        self.env = dict(self.session.env, DISPLAY=self.display)
        self.shot = os.path.join(self.session.folder, "shot.png")
        self.record = os.path.join(self.session.folder, name + ".rec")
        self.log = self.session.log_path(name)
        self.window = None
        self.process = None
        try:
            with open(self.log, "ab") as log:
                self.process = subprocess.Popen([game, *args, "--record", self.record], cwd=assets,
                                                env=game_env(self.env), stdin=subprocess.DEVNULL,
                                                stdout=log, stderr=log)
        except OSError:
            self.session.close()
            raise

    def said(self, text):
        with open(self.log, errors="replace") as log:
            return next((line for line in log if text in line), None)

    def wait_said(self, text):
        line = wait_for(lambda: self.said(text) or self.process.poll() is not None, PATIENCE)
        check(isinstance(line, str), f"{self.name} never said \"{text}\":\n{self.session.log_tail(self.name)}")
        return line

    def x(self, *args):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            raise Failure(f"{self.name}: {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def find_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvastrum"], env=self.env,
                             capture_output=True, text=True, timeout=20).stdout
        ids = out.split()
        return int(ids[0]) if ids else None

    def keys(self, action, *names):
        self.x("xdotool", "windowfocus", "--sync", str(self.window), action, *names)

    def picture(self):
        """The screen as RGB bytes, 640 x 480."""
        self.x("import", "-window", "root", self.shot)
        raw = subprocess.run(["convert", self.shot, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        check(len(raw) == WIDTH * HEIGHT * 3, f"{self.name}: a screenshot of {len(raw)} bytes")
        return raw

    def close(self):
        stop(self.process)
        self.session.close()


def png_rgb(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout


def still(sides):
    """Each side's picture once two shots in a row agree, else None."""
    pictures = []
    for side in sides:
        first = side.picture()
        if side.picture() != first:
            return None
        pictures.append(first)
    return pictures


def enet_join(host):
    """The joiner's options for the host's port."""
    return ["--join", f"127.0.0.1:{port_of(host.wait_said(': port='))}"]


def play(game, replay, assets, host_args=("--host", "0"), join_args=enet_join):
    """The match; `host_args` start the host, join_args(host) the joiner."""
    host = Window("host", game, assets, list(host_args))
    join = None
    try:
        join = Window("join", game, assets, join_args(host))
        sides = (host, join)
        for side in sides:
            side.wait_said("connected: you play")
            side.window = wait_for(side.find_window, PATIENCE)
            check(side.window, f"{side.name}: no game window appeared")
        start = [side.picture() for side in sides]

        # Drive and turn until both pictures changed, then brake until both stand.
        host.keys("keydown", "Up", "Left")
        join.keys("keydown", "r", "g")
        moved = wait_for(lambda: all(s.picture() != p for s, p in zip(sides, start)), PATIENCE, step=0.2)
        host.keys("keyup", "Up", "Left")
        join.keys("keyup", "r", "g")
        check(moved, "the tanks did not move in both windows")
        host.keys("keydown", "Down")
        join.keys("keydown", "f")
        last = wait_for(lambda: still(sides), PATIENCE, step=0.2)
        host.keys("keyup", "Down")
        join.keys("keyup", "f")
        check(last, "the screens never stood still")

        host.keys("keydown", "Escape")
        try:
            host_status = host.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            host_status = None
        host.x("xdotool", "keyup", "Escape")
        join.wait_said(" end=peerLeft")
        join.keys("key", "space")  # the end's words go at a key
        try:
            join_status = join.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            join_status = None
        logs = host.session.log_tail("host") + join.session.log_tail("join")
        check((host_status, join_status) == (0, 0), f"exit statuses {(host_status, join_status)}:\n{logs}")

        with open(host.record, "rb") as a, open(join.record, "rb") as b:
            recording = a.read()
            check(recording == b.read(), "the two recordings differ")
        lines = [l for l in recording.decode().splitlines() if not l.startswith("#")]
        # The last line is the tick that holds ESC, played by neither side.
        check(lines and "1" in lines[-1].split(), f"the recording does not end with ESC: {lines[-1:]}")
        ticks = len(lines) - 1
        work = host.session.folder
        capture = os.path.join(work, "last.png")
        plain = subprocess.run([replay, host.record, "--capture", str(ticks), capture], cwd=assets,
                               capture_output=True, text=True, timeout=PATIENCE)
        check(plain.returncode == 0, f"the replay of the recording failed: {plain.stderr}")
        trace = plain.stdout.splitlines()
        check(len(trace) == ticks, f"the replay printed {len(trace)} frames for {ticks} ticks")
        first, final = json.loads(trace[0]), json.loads(trace[-1])
        for tank in ("green", "blue"):
            check(final[tank]["speed"] == 0, f"the replay's {tank} tank still moves at the end: {final[tank]}")
            check((final[tank]["x"], final[tank]["y"]) != (first[tank]["x"], first[tank]["y"]),
                  f"the replay's {tank} tank never moved")
        expected = png_rgb(capture)
        for side, picture in zip(sides, last):
            if picture != expected:
                keep = os.path.join(tempfile.gettempdir(), f"korvastrum-online-{side.name}.png")
                shutil.copy(side.shot, keep)
                raise Failure(f"{side.name}: the window's last picture differs from the replay's capture of "
                              f"tick {ticks} (kept as {keep})")
        print(f"two windows: {ticks} ticks, both recordings alike, both last pictures equal the replay's "
              f"capture of tick {ticks}; green at ({final['green']['x']:.1f}, {final['green']['y']:.1f}), "
              f"blue at ({final['blue']['x']:.1f}, {final['blue']['y']:.1f})")
    finally:
        for side in (host, join):
            if side is not None:
                side.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    args = parser.parse_args()
    missing = [t for t in ("Xvfb", "xdotool", "import", "convert") if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    try:
        play(os.path.abspath(args.game), os.path.abspath(args.replay), os.path.abspath(args.assets))
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
