#!/usr/bin/env python3
"""The game online in a real window, against the replay tool on 127.0.0.1.

Each case runs the game on an Xvfb of its own (640 x 480, so that the full
screen shows the picture pixel for pixel) in a session of its own:

  esc-while-joining  the game joins a port where nothing answers; ESC on its
                     connecting screen leaves within half a second, and the
                     game ends with status 0 (the screen says it connects
                     and which tank is the player's);
  host-screen        the host's waiting screen says the port and which tank
                     is his, stdout the addresses to join; a replay tool
                     joins, and the first picture of play names the
                     player's tank in green over it;
  display-lost       the X server of a host in a match goes away: the game
                     ends with status 1 and the joined replay tool says at
                     once that the other player left (status 0);
  sigint, sigterm    the signal ends a host in a match by that signal, and
                     the joined replay tool says at once that the other
                     player left (status 0).

usage: online_window_test.py --game PATH --replay PATH --assets DIR [--artifacts DIR]
Exits 77 (skipped) without Xvfb, xdotool or ImageMagick. Only 127.0.0.1 is
used; every wait is bounded.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from session import Failure, Session, game_env, wait_for  # noqa: E402
from window_test import X, centred_x, pixel  # noqa: E402

SKIP = 77
WIDTH, HEIGHT = 640, 480
PATIENCE = 20
# The other side hears of an end "at once": long before the minute after
# which silence would end the match, with room for a slow machine.
TOLD_WITHIN_S = 2.0
ESC_WITHIN_S = 0.5
MESSAGE_Y = 235
GREEN = b"\x00\xff\x00"
WHITE = b"\xff\xff\xff"


def check(condition, message):
    if not condition:
        raise Failure(message)


def text_pixels(rows, text, y, colour, x=None):
    """Pixels of `colour` in the 8-pixel row band of `text` drawn from x
    (centred when None) on row y."""
    x = centred_x(text) if x is None else x
    return sum(pixel(rows, px, py) == colour
               for py in range(y, y + 8) for px in range(max(x - 1, 0), min(x + 8 * len(text), WIDTH)))


def shows_text(rows, text, y, colour=WHITE, x=None):
    return text_pixels(rows, text, y, colour, x) > 4 * len(text.replace(" ", ""))


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.session = Session()
        self.x = None
        self.game = None
        self.replay = None

    def __enter__(self):
        self.xvfb, display = self.session.start_xvfb(WIDTH, HEIGHT)
        self.x = X(display, WIDTH, HEIGHT, self.session)
        return self

    def __exit__(self, *exc):
        self.session.close()

    def start_game(self, *options):
        env = game_env(dict(self.x.env))
        self.game = subprocess.Popen([self.args.game, *options], cwd=self.args.assets, env=env,
                                     stdin=subprocess.DEVNULL, stdout=open(self.session.log_path("game"), "wb"),
                                     stderr=subprocess.STDOUT)
        self.session._started.append(self.game)
        check(wait_for(lambda: self.x.find_window() is not None or self.game.poll() is not None, PATIENCE)
              and self.game.poll() is None, f"{self.name}: no game window: {self.said()}")

    def said(self):
        return self.session.log_tail("game", 30)

    def host_port(self):
        def port():
            for line in self.said().splitlines():
                if "waiting for an opponent on UDP port " in line:
                    return int(line.split("UDP port ")[1].split()[0])
            return None
        found = wait_for(port, PATIENCE)
        check(found, f"{self.name}: the host never said its port: {self.said()}")
        return found

    def join_with_replay(self, port, ticks, wait_match=True):
        script = os.path.join(self.session.folder, "keys")
        with open(script, "w") as f:
            f.write("\n" * ticks)
        self.replay = subprocess.Popen([self.args.replay, script, "--join", f"127.0.0.1:{port}"],
                                       cwd=self.args.assets, stdout=subprocess.PIPE,
                                       stderr=open(self.session.log_path("replay"), "wb"), text=True)
        self.session._started.append(self.replay)
        # The match is on once the first confirmed tick is printed.
        check(not wait_match or self.replay.stdout.readline() != "", f"{self.name}: the match never started: "
              f"{self.session.log_tail('replay')}")

    def shot(self, label):
        path = os.path.join(self.args.artifacts or self.session.folder, f"online-{self.name}-{label}.png")
        return self.x.screenshot(path)

    def wait_shown(self, label, shown):
        rows = wait_for(lambda: (lambda r: r if shown(r) else None)(self.shot(label)), PATIENCE)
        check(rows, f"{self.name}: the {label} screen did not show as expected: {self.said()}")


def quiet_port():
    """A UDP port on 127.0.0.1 that is bound but never answers."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


def esc_while_joining(args):
    with Case(args, "esc-while-joining") as case, quiet_port() as silent:
        port = silent.getsockname()[1]
        case.start_game("--join", f"127.0.0.1:{port}")
        where = f"Spajam se na 127.0.0.1:{port}..."
        case.wait_shown("connecting", lambda rows: shows_text(rows, where, MESSAGE_Y)
                        and shows_text(rows, "Ti si plavi tenk.", MESSAGE_Y + 20))
        case.x.run("xdotool", "keydown", "Escape")
        pressed = time.monotonic()
        # The session's end (its line on stdout), apart from the window's closing.
        left = wait_for(lambda: "You left the match." in case.said(), PATIENCE, step=0.005)
        took = time.monotonic() - pressed
        case.x.run("xdotool", "keyup", "Escape", check_status=False)
        try:
            status = case.game.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure("ESC while joining did not end the game") from None
        exited = time.monotonic() - pressed
        print(f"esc-while-joining: the match left {took * 1000:.0f} ms after ESC, the game ended after "
              f"{exited * 1000:.0f} ms, status {status}")
        check(left and took <= ESC_WITHIN_S and status == 0,
              f"ESC while joining: left after {took:.2f} s (want {ESC_WITHIN_S} s at most), status {status}: "
              f"{case.said()}")


def host_screen(args):
    with Case(args, "host-screen") as case:
        case.start_game("--host", "0")
        port = case.host_port()
        line = next(l for l in case.said().splitlines() if "UDP port" in l)
        check("(you play green); " in line and ("--join " in line or "no network address" in line),
              f"the host's line does not say how to join: {line}")
        case.wait_shown("waiting", lambda rows: shows_text(rows, f"Cekam protivnika na UDP portu {port}...",
                                                           MESSAGE_Y)
                        and any(shows_text(rows, "Ti si zeleni tenk.", MESSAGE_Y + 20 * n) for n in (1, 2)))
        # Looked for from the start: it shows for the match's first second.
        case.join_with_replay(port, 2000, wait_match=False)
        # Over the green tank (x 488, y 216 at the start), in green.
        text = "Ti si zeleni tenk."
        case.wait_shown("first-second", lambda rows: shows_text(rows, text, 210, GREEN, 488 + 24 - 4 * len(text)))


def ends_in_match(args, name, end_it, game_status):
    with Case(args, name) as case:
        case.start_game("--host", "0")
        case.join_with_replay(case.host_port(), 3000)
        ended = time.monotonic()
        end_it(case)
        try:
            replay_status = case.replay.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure(f"{name}: the replay tool was never told") from None
        took = time.monotonic() - ended
        told = case.session.log_tail("replay", 40)
        print(f"{name}: the other side ended {took * 1000:.0f} ms later")
        check(replay_status == 0 and "The other player left the match." in told and took <= TOLD_WITHIN_S,
              f"{name}: the other side gave status {replay_status} after {took:.2f} s, saying:\n{told}")
        status = case.game.wait(timeout=PATIENCE)
        check(status == game_status, f"{name}: the game gave status {status}, want {game_status}: {case.said()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--artifacts")
    args = parser.parse_args()
    args.game, args.replay, args.assets = (os.path.abspath(p) for p in (args.game, args.replay, args.assets))
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    if args.artifacts:
        os.makedirs(args.artifacts, exist_ok=True)
    cases = [
        ("esc-while-joining", esc_while_joining),
        ("host-screen", host_screen),
        ("display-lost", lambda a: ends_in_match(a, "display-lost", lambda c: c.xvfb.kill(), 1)),
        ("sigint", lambda a: ends_in_match(a, "sigint", lambda c: c.game.send_signal(signal.SIGINT),
                                           -signal.SIGINT)),
        ("sigterm", lambda a: ends_in_match(a, "sigterm", lambda c: c.game.send_signal(signal.SIGTERM),
                                            -signal.SIGTERM)),
    ]
    failures = []
    for name, run in cases:
        try:
            run(args)
        except Failure as failure:
            failures.append(f"{name}: {failure}")
    for f in failures:
        print("FAILED: " + f)
    print("online window: " + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
