#!/usr/bin/env python3
"""What the window tests start their programs in, so that no run depends on
what the machine happens to have: no caller's display, D-Bus session, home
or runtime folder, and no display number another test holds.

  Session      a temporary folder that is HOME, XDG_CONFIG_HOME,
               XDG_CACHE_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR for every
               program started in it; close() ends what it started and
               removes the folder.
  start_xvfb   an Xvfb of its own on a display number the server picks
               itself (-displayfd), never reset when its last client leaves.
  desktop      a window manager or compositor under a D-Bus session bus of
               its own (dbus-run-session).
  game_env     the sanitizer settings of every program of ours that starts
               SDL, the one place they are made.

As a command it runs one program in a fresh session, on an Xvfb of its own
or with no display at all:

  session.py --screen WxHxDEPTH -- PROGRAM [ARGS...]
  session.py --no-display -- PROGRAM [ARGS...]

and ends with the program's status, or 77 (skipped) when Xvfb is missing.
"""
import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
# The leaks LeakSanitizer is told to pass over in programs that start SDL.
LSAN_SUPPRESSIONS = os.path.join(HERE, "lsan.supp")
# What a caller's session would otherwise hand down.
CALLERS_SESSION = ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                   "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                   "SESSION_MANAGER")


class Failure(Exception):
    """A step that did not come about; its message says what was seen."""


def _die_with_parent():
    """In a child before exec: SIGKILL when the test that started it dies
    (a timeout ends it without cleaning up), and SIGINT as a terminal would
    deliver it even where the test's own parent ignores it."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def _option_list(current, *added):
    return ":".join(filter(None, [current, *added]))


def game_env(env, leaks=True):
    """`env` with the sanitizer settings for a program of ours that starts
    SDL: the message-bus library SDL loads keeps a buffer nothing of ours can
    free, so its leaks are suppressed; leaks=False turns the leak check off
    for runs whose leaks no stack names (see the callers). SDL's audio
    driver is the dummy one unless `env` names another."""
    env = dict(env)
    env["LSAN_OPTIONS"] = _option_list(env.get("LSAN_OPTIONS"), f"suppressions={LSAN_SUPPRESSIONS}")
    # SDL's dummy audio driver unless the caller names one: no run depends
    # on the machine's sound devices (without one the game says so on stderr).
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    if not leaks:
        env["ASAN_OPTIONS"] = _option_list(env.get("ASAN_OPTIONS"), "detect_leaks=0")
    return env


def wait_for(predicate, seconds, step=0.05):
    """predicate()'s first true value within `seconds`, else its last value."""
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def stop(process, seconds=5):
    """Ends `process` and, when it leads a process group, the whole group."""
    if process is None or process.poll() is not None:
        return
    try:
        group = os.getpgid(process.pid) == process.pid
    except ProcessLookupError:
        group = False

    def send(number):
        try:
            os.killpg(process.pid, number) if group else process.send_signal(number)
        except ProcessLookupError:
            pass

    send(signal.SIGTERM)
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        process.wait()


def start_xvfb(width, height, depth=24, env=None, log=subprocess.DEVNULL):
    """Starts Xvfb on a display number it picks itself, never reset when its
    last client leaves; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    try:
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x{depth}",
             "-nolisten", "tcp", "-noreset"],
            env=env, pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=log, preexec_fn=_die_with_parent)
    finally:
        os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        stop(xvfb)
        raise Failure(f"Xvfb did not report its display (exited {xvfb.poll()})")
    return xvfb, ":" + number.decode().strip()


class Session:
    """A fresh home and runtime folder, and the programs started in them."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="korvastrum-session-")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in CALLERS_SESSION and not k.startswith("XDG_")}
        for variable, name in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                               ("XDG_CACHE_HOME", "home/.cache"),
                               ("XDG_DATA_HOME", "home/.local/share"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.folder, name)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[variable] = path
        self.runtime = self.env["XDG_RUNTIME_DIR"]
        self._started = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        while self._started:
            stop(self._started.pop())
        shutil.rmtree(self.folder, ignore_errors=True)

    def log_path(self, name):
        return os.path.join(self.folder, f"{name}.log")

    def log_tail(self, name, lines=15):
        try:
            with open(self.log_path(name), errors="replace") as log:
                return "".join(log.readlines()[-lines:])
        except OSError:
            return ""

    def popen(self, command, name, env=None, new_group=True):
        """Starts `command` with output to the session's NAME.log."""
        with open(self.log_path(name), "ab") as log:
            process = subprocess.Popen(command, env=env if env is not None else self.env,
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       start_new_session=new_group, preexec_fn=_die_with_parent)
        self._started.append(process)
        return process

    def start_xvfb(self, width, height, depth=24):
        """An Xvfb of the session's (see start_xvfb); returns (process, ':N')."""
        try:
            with open(self.log_path("xvfb"), "ab") as log:
                xvfb, display = start_xvfb(width, height, depth, self.env, log)
        except Failure as failure:
            raise Failure(f"{failure}: {self.log_tail('xvfb')}") from None
        self._started.append(xvfb)
        return xvfb, display

    def desktop(self, command, name, env):
        """Starts a window manager or compositor in a process group of its
        own, under a session bus of its own."""
        return self.popen(["dbus-run-session", "--", *command], name, env)


def main():
    parser = argparse.ArgumentParser(description="Runs a program on an Xvfb of its own in a fresh session.")
    parser.add_argument("--screen", default="1024x768x24")
    parser.add_argument("--no-display", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")
    if not args.no_display and shutil.which("Xvfb") is None:
        print("skipped: Xvfb not installed")
        return SKIP
    with Session() as session:
        env = session.env
        if not args.no_display:
            width, height, depth = (int(n) for n in args.screen.split("x"))
            try:
                _, display = session.start_xvfb(width, height, depth)
            except Failure as error:
                print(f"FAILED: {error}", file=sys.stderr)
                return 1
            env = game_env(dict(env, DISPLAY=display))
        status = subprocess.run(command, env=env, preexec_fn=_die_with_parent).returncode
        return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main())
