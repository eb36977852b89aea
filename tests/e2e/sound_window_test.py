#!/usr/bin/env python3
"""The game's sound in a window on an Xvfb of its own, driven by xdotool.

The game says how its sound stands on stdout after every M ("korvastrum:
sound on", "... muted"); that is what this watches. For each case the game
starts, plays (the green tank drives into the bird, so that a round ends),
and ends with ESC, status 0:
  - SDL's dummy audio driver: the sound is on, M mutes it in play and turns
    it on again on the round-end screen; nothing on stderr;
  - --mute under the dummy driver: the sound is off, M turns it on; nothing
    on stderr;
  - an audio driver that does not exist (no device at all): M changes
    nothing, and stderr holds exactly one line, the game's own, saying that
    the sound is off.

  sound_window_test.py --game PATH --assets DIR
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys

from session import SKIP, Failure, Session, game_env, wait_for

PATIENCE = 30
UP, FIRE = "Up", "Control_L"


def check(condition, message):
    if not condition:
        raise Failure(message)


class Game:
    def __init__(self, session, args, display, driver, extra):
        self.session, self.display = session, display
        self.out = session.log_path(f"game-{driver}-out")
        self.err = session.log_path(f"game-{driver}-err")
        self.record = os.path.join(session.folder, f"{driver}.keys")
        env = game_env(dict(session.env, DISPLAY=display, SDL_AUDIODRIVER=driver))
        # Under the sanitizers stderr is the game's alone: no list of suppressions.
        env["LSAN_OPTIONS"] += ":print_suppressions=0"
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen([args.game, "--record", self.record, *extra], cwd=args.assets, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        session._started.append(self.process)
        # It plays once the recording holds a tick (a line that is no comment).
        running = wait_for(lambda: os.path.exists(self.record) and
                           any(not l.startswith("#") for l in self.read(self.record).splitlines()), PATIENCE)
        check(running, f"the game did not start playing: {self.read(self.err)!r}")

    def read(self, path):
        with open(path, errors="replace") as f:
            return f.read()

    def said(self):
        return self.read(self.out)

    def wait_said(self, lines, why):
        """Waits until stdout's sound lines are `lines` (in order)."""
        sound = lambda: [l for l in self.said().splitlines() if l.startswith("korvastrum: sound ")]
        got = wait_for(lambda: sound() == lines, PATIENCE)
        check(got, f"{why}: stdout's sound lines were {sound()}, want {lines}; stderr {self.read(self.err)!r}")

    def xdotool(self, *words):
        subprocess.run(["xdotool", *words], env=dict(self.session.env, DISPLAY=self.display), check=True,
                       timeout=PATIENCE)

    def wait_round_end(self):
        ended = wait_for(lambda: os.path.exists(self.record) and "# round 1:" in self.read(self.record), PATIENCE)
        check(ended, "the round never ended")

    def finish(self):
        self.xdotool("key", "Escape")
        try:
            status = self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure("the game did not end on ESC") from None
        check(status == 0, f"the game ended with status {status}: {self.read(self.err)!r}")
        return self.read(self.err)


def drive_into_the_bird(game):
    """Green heads left from its start, the bird in its way: speed up, fire."""
    game.xdotool("keydown", UP, "keydown", FIRE)
    try:
        game.wait_round_end()
    finally:
        game.xdotool("keyup", UP, "keyup", FIRE)


def dummy_driver(session, args, display):
    game = Game(session, args, display, "dummy", [])
    game.xdotool("key", "m")
    game.wait_said(["korvastrum: sound muted"], "M in play")
    drive_into_the_bird(game)
    game.xdotool("key", "m")
    game.wait_said(["korvastrum: sound muted", "korvastrum: sound on"], "M on the round-end screen")
    err = game.finish()
    check(err == "", f"dummy driver: stderr was {err!r}")


def muted(session, args, display):
    game = Game(session, args, display, "dummy", ["--mute"])
    drive_into_the_bird(game)
    game.xdotool("key", "m")
    game.wait_said(["korvastrum: sound on"], "M after --mute")
    err = game.finish()
    check(err == "", f"--mute: stderr was {err!r}")


def no_device(session, args, display):
    game = Game(session, args, display, "korvastrum-no-such-driver", [])
    game.xdotool("key", "m")
    # The round's end comes after the tick that read M.
    drive_into_the_bird(game)
    check("sound" not in game.said(), f"no device: M said {game.said()!r}")
    err = game.finish()
    check(err.startswith("korvastrum: sound is off: ") and err.count("\n") == 1,
          f"no device: stderr was {err!r}, not one line of the game's")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--assets", required=True)
    args = parser.parse_args()
    args.game = os.path.abspath(args.game)
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} not installed")
            return SKIP
    failures = []
    for case in (dummy_driver, muted, no_device):
        with Session() as session:
            try:
                _, display = session.start_xvfb(1024, 768)
                case(session, args, display)
                print(f"ok: {case.__name__}")
            except Failure as failure:
                failures.append(f"{case.__name__}: {failure}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
