#!/usr/bin/env python3
"""The game's CPU in an online match against the same game played locally,
measured in one run.

Each run starts one local game, then an online match of two games on
127.0.0.1 (`--host 0` and `--join 127.0.0.1:PORT`), every game in a session
and an Xvfb of its own of 640 x 480 (tests/e2e/session.py), and measures
each game process in the same two phases:
  idle     a round standing still, nobody touching a key;
  driving  both tanks driving, turning and firing with their keys held
           (xdotool): locally one window holds both tanks' keys, online each
           window holds its own tank's keys only (the host the cursor keys
           and Ctrl, the joiner R, D and A), SPACE too in each so that a
           round's end gives way to the next round at once.
A figure is the user plus system time of the game process (/proc/PID/stat)
over the wall time of the phase, in percent of one core; the X server's
share is printed beside it. The two online games are measured over the same
wall time. After the runs come the medians per phase, the ratio of each
online side to the local game, and whether it is within the phase's target
(TARGETS: 1.3 standing still, 1.5 driving).
The machine's load average is printed before and after.

  bench/online_cpu.py [GAME_BINARY] [--runs N] [--seconds S] [--assets DIR] [--room web/relay.js]

With --room the online match goes through a room of the page's relay
(started here on 127.0.0.1) over the WebRTC data channel: `--room
SITE_URL` and `--join LINK`, as a desktop plays a page.

GAME_BINARY defaults to build/release/game/korvastrum, --runs to 3,
--seconds (each phase) to 10, --assets to assets/ (the games run in it).
Needs Xvfb and xdotool.

Exit status: 0 measured, every ratio within its target; 1 measured, some
ratio above it (the figures say which); 2 nothing to measure (a tool or the
binary missing, a game that did not start or connect).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
from online_replay_test import port_of  # noqa: E402
from session import Failure, Session, game_env, stop, wait_for  # noqa: E402

TARGETS = {"idle": 1.3, "driving": 1.5}
PATIENCE = 30
WIDTH, HEIGHT = 640, 480
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")
# What each window holds while driving (the keys of scripts/measure_cpu.sh).
GREEN_KEYS = ["Up", "Left", "Control_L"]
BLUE_KEYS = ["r", "d", "a"]


def cpu_seconds(pid):
    """User plus system CPU seconds of a process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Window:
    """One game in a session and an Xvfb of its own."""

    def __init__(self, name, game, assets, args):
        self.name = name
        self.session = Session()
        self.process = None
        try:
            self.xvfb, display = self.session.start_xvfb(WIDTH, HEIGHT)
            self.env = dict(self.session.env, DISPLAY=display)
            self.log = self.session.log_path(name)
            with open(self.log, "ab") as log:
                self.process = subprocess.Popen([game, *args], cwd=assets, env=game_env(self.env),
                                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        except BaseException:
            self.close()
            raise
        self.window = None

    def said(self, text):
        with open(self.log, errors="replace") as log:
            return next((line for line in log if text in line), None)

    def wait_said(self, text):
        line = wait_for(lambda: self.said(text) or self.process.poll() is not None, PATIENCE)
        if not isinstance(line, str):
            raise Failure(f"{self.name} never said \"{text}\":\n{self.session.log_tail(self.name)}")
        return line

    def find_window(self):
        def found():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvastrum"],
                                 env=self.env, capture_output=True, text=True, timeout=20).stdout.split()
            return out[0] if out else None
        self.window = wait_for(found, PATIENCE, step=0.1)
        if not self.window:
            raise Failure(f"{self.name}: no game window appeared:\n{self.session.log_tail(self.name)}")

    def keys(self, action, names):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window, action, *names], env=self.env,
                       check=True, capture_output=True, timeout=20)

    def cpu(self):
        return cpu_seconds(self.process.pid), cpu_seconds(self.xvfb.pid)

    def close(self):
        stop(self.process)
        self.session.close()


def measure(windows, seconds):
    """Each window's (game %, X server %) over the same `seconds` of wall time."""
    before = [w.cpu() for w in windows]
    start = time.monotonic()
    time.sleep(seconds)
    after = [w.cpu() for w in windows]
    wall = time.monotonic() - start
    for w in windows:
        if w.process.poll() is not None:
            raise Failure(f"{w.name} ended during the measurement:\n{w.session.log_tail(w.name)}")
    return [tuple(100 * (a - b) / wall for a, b in zip(end, begin)) for begin, end in zip(before, after)]


def phases(windows, held, seconds):
    """{phase: [(game %, X %) per window]}: a round standing still, then
    every window holding its keys in `held`."""
    time.sleep(1)  # start-up over
    figures = {"idle": measure(windows, seconds)}
    for w, keys in zip(windows, held):
        w.keys("keydown", keys)
    try:
        figures["driving"] = measure(windows, seconds)
    finally:
        for w, keys in zip(windows, held):
            w.keys("keyup", keys)
    return figures


def local_run(game, assets, seconds):
    window = Window("local", game, assets, [])
    try:
        window.find_window()
        figures = phases([window], [GREEN_KEYS + BLUE_KEYS + ["space"]], seconds)
        return {phase: values[0] for phase, values in figures.items()}
    finally:
        window.close()


def online_run(game, assets, seconds, site=None):
    """Over ENet; with `site` (a relay's address), through a room there."""
    host = Window("host", game, assets, ["--room", site] if site else ["--host", "0"])
    join = None
    try:
        if site:
            link = wait_for(lambda: next((l.strip() for l in open(host.log) if "#room=" in l
                                          and l.startswith("http")), None), PATIENCE)
            if not link:
                raise Failure("the host gave no room link")
            join = Window("join", game, assets, ["--join", link])
        else:
            port = port_of(host.wait_said(": port="))
            join = Window("join", game, assets, ["--join", f"127.0.0.1:{port}"])
        sides = [host, join]
        for side in sides:
            side.wait_said("connected: you play")
            side.find_window()
        figures = phases(sides, [GREEN_KEYS + ["space"], BLUE_KEYS + ["space"]], seconds)
        return {phase: {"host": values[0], "join": values[1]} for phase, values in figures.items()}
    finally:
        for side in (join, host):
            if side is not None:
                side.close()


def game_and_assets(name, args):
    """(game, assets) as real paths from args.game and args.assets, or None
    (said on stderr, as `name`) when Xvfb, xdotool or the binary is missing."""
    missing = [tool for tool in ("Xvfb", "xdotool") if shutil.which(tool) is None]
    if missing:
        print(f"{name}: not installed: " + ", ".join(missing), file=sys.stderr)
        return None
    game = os.path.realpath(args.game)
    if not os.access(game, os.X_OK):
        print(f"{name}: no game binary at {game}", file=sys.stderr)
        return None
    return game, os.path.realpath(args.assets)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("game", nargs="?", default=os.path.join(ROOT, "build", "release", "game", "korvastrum"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--assets", default=os.path.join(ROOT, "assets"))
    parser.add_argument("--room", metavar="RELAY_JS",
                        help="play online through a room of this relay (web/relay.js, on 127.0.0.1), not over ENet")
    args = parser.parse_args()
    found = game_and_assets("online_cpu", args)
    if found is None:
        return 2
    game, assets = found
    relay = None
    if args.room:
        from room_replay_test import Relay
        relay = Relay(os.path.abspath(args.room))

    print(f"load average before: {load()}  ({os.cpu_count()} cores)")
    runs = []
    try:
        for run in range(1, args.runs + 1):
            local = local_run(game, assets, args.seconds)
            online = online_run(game, assets, args.seconds, relay.url if relay else None)
            runs.append((local, online))
            for phase in ("idle", "driving"):
                (l, lx), (h, hx), (j, jx) = local[phase], online[phase]["host"], online[phase]["join"]
                print(f"run {run} {phase:8} local {l:6.2f} %  host {h:6.2f} %  joiner {j:6.2f} %   "
                      f"(X servers {lx:.2f} / {hx:.2f} / {jx:.2f} %)", flush=True)
    except Failure as failure:
        print(f"online_cpu: {failure}", file=sys.stderr)
        return 2
    finally:
        if relay:
            relay.close()
    print(f"load average after: {load()}")

    print(f"medians of {len(runs)} runs of {args.seconds:g} s per phase, % of one core:")
    missed = False
    for phase in ("idle", "driving"):
        local = statistics.median(r[0][phase][0] for r in runs)
        sides = {side: statistics.median(r[1][phase][side][0] for r in runs) for side in ("host", "join")}
        verdicts = []
        for side, share in sides.items():
            ratio = share / local if local > 0 else float("inf")
            within = ratio <= TARGETS[phase]
            missed |= not within
            verdicts.append(f"{'joiner' if side == 'join' else side} {share:6.2f} % = {ratio:5.2f} x local "
                            f"({'within' if within else 'ABOVE'} {TARGETS[phase]})")
        print(f"  {phase:8} local {local:6.2f} %   " + "   ".join(verdicts))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
