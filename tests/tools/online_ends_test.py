#!/usr/bin/env python3
"""How an online match ends before its time, between replay tools on 127.0.0.1.

A host and a joiner play a long match; then, case by case:
  third-player  a third tool joins the busy host: it is told at once that
                the host already plays (status 1), and the match goes on;
  sigint        SIGINT ends the joiner by that signal, and the host says at
  sigterm,      once that the other player left (status 0); likewise SIGTERM
  sighup        and SIGHUP (the terminal closed).
The host's first line names the addresses to join it at.

usage: online_ends_test.py --replay PATH --assets DIR
Only 127.0.0.1 is used; every run is bounded in time.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from online_replay_test import port_of, stats_in

RUN_TIMEOUT_S = 30
# "At once": long before the minute after which silence would end the match.
TOLD_WITHIN_S = 2.0
LONG_MATCH_TICKS = 3000  # 90 s, never reached


class Tool:
    """One replay tool; its stderr lines collected as they come."""

    def __init__(self, replay, assets, args):
        self.proc = subprocess.Popen([replay] + args, cwd=assets, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.err = []
        self.first_tick = threading.Event()
        self.readers = [threading.Thread(target=self._out), threading.Thread(target=self._err)]
        for r in self.readers:
            r.start()

    def _out(self):
        for _ in self.proc.stdout:
            self.first_tick.set()
        self.first_tick.set()

    def _err(self):
        for line in self.proc.stderr:
            self.err.append(line)

    def said(self):
        return "".join(self.err)

    def end(self):
        """The end's name from the stats line, or None before it."""
        stats = stats_in(list(self.err))
        return stats and stats.get("end")

    def wait_said(self, words, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if words in self.said():
                return True
            time.sleep(0.01)
        return False

    def finish(self, seconds=RUN_TIMEOUT_S):
        try:
            status = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = None
            self.proc.wait()
        for r in self.readers:
            r.join()
        return status


def match(replay, assets, script):
    host = Tool(replay, assets, [script, "--host", "0"])
    if not host.wait_said("port=", RUN_TIMEOUT_S):
        host.proc.kill()
        host.finish()
        raise RuntimeError("the host never said its port: " + host.said())
    port = next(p for p in map(port_of, host.err) if p is not None)
    line = next(l for l in host.err if "UDP port " in l)
    join = Tool(replay, assets, [script, "--join", f"127.0.0.1:{port}"])
    if not join.first_tick.wait(RUN_TIMEOUT_S):
        raise RuntimeError("the match never started: " + join.said())
    return host, join, port, line


def third_player(replay, assets, script):
    host, join, port, line = match(replay, assets, script)
    problems = []
    if "(you play green); " not in line or not ("--join " in line or "no network address" in line):
        problems.append(f"the host's line does not say how to join it: {line.strip()}")
    started = time.monotonic()
    third = Tool(replay, assets, [script, "--join", f"127.0.0.1:{port}"])
    status = third.finish()
    took = time.monotonic() - started
    print(f"third-player: told after {took * 1000:.0f} ms")
    if status != 1 or third.end() != "hostBusy" or took > TOLD_WITHIN_S:
        problems.append(f"third player: status {status} after {took:.2f} s, saying:\n{third.said()}")
    if host.proc.poll() is not None or join.proc.poll() is not None:
        problems.append("the match did not go on after the third player was refused")
    for tool in (host, join):
        tool.proc.kill()
        tool.finish()
    return problems


def signalled(number):
    def case(replay, assets, script):
        host, join, _, _ = match(replay, assets, script)
        sent = time.monotonic()
        join.proc.send_signal(number)
        host_status = host.finish()
        took = time.monotonic() - sent
        join_status = join.finish()
        print(f"{signal.Signals(number).name.lower()}: the host ended {took * 1000:.0f} ms later")
        problems = []
        if host_status != 0 or host.end() != "peerLeft" or took > TOLD_WITHIN_S:
            problems.append(f"the host: status {host_status} after {took:.2f} s, saying:\n{host.said()}")
        if join_status != -number or join.end() != "localLeft":
            problems.append(f"the signalled side: status {join_status}, saying:\n{join.said()}")
        return problems
    return case


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    args = parser.parse_args()
    cases = [
        ("third-player", third_player),
        ("sigint", signalled(signal.SIGINT)),
        ("sigterm", signalled(signal.SIGTERM)),
        ("sighup", signalled(signal.SIGHUP)),
    ]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "still.keys")
        with open(script, "w") as f:
            f.write("\n" * LONG_MATCH_TICKS)
        for name, case in cases:
            try:
                problems += [f"{name}: {p}" for p in case(args.replay, args.assets, script)]
            except RuntimeError as error:
                problems.append(f"{name}: {error}")
    for p in problems:
        print(p)
    print("online ends: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
