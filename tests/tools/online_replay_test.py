#!/usr/bin/env python3
"""Two replay tools play one online match over UDP on loopback.

Each tool plays one side from its own key script on the real clock; the
host takes any free port (--host 0) and says which on stderr ("port=N"),
the joiner joins it. For every case:
  - both exit with status 0, the one whose script ends first having left
    and the other told so;
  - both print the same trace of confirmed ticks, rounds ended in it;
  - both write the same recording, and the plain replay of that recording
    prints the same trace again;
  - each writes the sound of the ticks it showed (--audio), one tick of
    samples for each, and after a match with rollbacks no shot sounded
    twice: the shots the mixer started, less those a rollback took back,
    are the shots of the confirmed trace, give or take those of the few
    ticks shown past the last confirmed one or hidden while a hit awaited
    its confirmation.

usage: online_replay_test.py --replay PATH --assets DIR
Only 127.0.0.1 is used; every run is bounded in time.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

GREEN_KEYS = [75, 77, 72, 80, 29]
BLUE_KEYS = [32, 34, 19, 33, 30]
SPACE = 57
RUN_TIMEOUT_S = 60
# The lines the programs say for other programs (game/online.h): the host's
# port, and the match's figures at its end.
PORT_LINE = re.compile(r": port=(\d+)$")
STATS_WORD = "stats"
# The mixer's line with --audio (tools/replay.cpp): "sound shots=N ...".
SOUND_WORD = "sound"
# A tick of sound: 240 frames (30 ms at 8000 Hz) of two 16-bit samples.
TICK_BYTES = 240 * 4
# Ticks a side may show past the last confirmed one (the session's
# prediction window) or hide while a hit awaits confirmation; each holds at
# most one shot per tank.
PREDICTION_TICKS = 8


def port_of(line):
    """The port a "port=N" line states, else None."""
    m = PORT_LINE.search(line.rstrip("\n"))
    return int(m.group(1)) if m else None


def stats_in(lines, word=STATS_WORD):
    """The key=value pairs of the last `word` line among `lines` (integers and
    decimals as numbers, the rest as text), or None when there is none."""
    found = None
    for line in lines:
        words = line.split()
        if word not in words[:2]:
            continue
        found = {}
        for pair in words[words.index(word) + 1:]:
            key, _, value = pair.partition("=")
            found[key] = number(value)
    return found


def number(text):
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def key_script(path, keys, ticks, seed):
    """One tank turning and speeding at random and firing every other tick, and
    SPACE now and then, so that rounds end and start again."""
    rng = random.Random(seed)
    held = set()
    with open(path, "w") as f:
        for tick in range(ticks):
            if rng.random() < 0.2:
                held ^= {rng.choice(keys[:4])}
            line = set(held)
            if tick % 2 == 0:
                line.add(keys[4])
            if rng.random() < 0.05:
                line.add(SPACE)
            f.write(" ".join(str(k) for k in sorted(line)) + "\n")


class Side:
    """One replay tool, its stdout and stderr collected as it runs, and when
    each line of stdout arrived (time.monotonic(), in out_at)."""

    def __init__(self, replay, assets, args):
        self.proc = subprocess.Popen([replay] + args, cwd=assets, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.out = []
        self.out_at = []
        self.err = []
        self.port = None
        self.port_known = threading.Event()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.out)),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err, True))]
        for r in self.readers:
            r.start()

    def _read(self, stream, lines, watch_port=False):
        for line in stream:
            if lines is self.out:
                self.out_at.append(time.monotonic())
            lines.append(line)
            if watch_port and port_of(line) is not None:
                self.port = port_of(line)
                self.port_known.set()
        self.port_known.set()

    def finish(self):
        try:
            status = self.proc.wait(timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        for r in self.readers:
            r.join()
        return status


def play_case(name, replay, assets, work, host_ticks, join_ticks, host_args, join_args):
    host_script = os.path.join(work, name + "-host.keys")
    join_script = os.path.join(work, name + "-join.keys")
    key_script(host_script, GREEN_KEYS, host_ticks, seed=1)
    key_script(join_script, BLUE_KEYS, join_ticks, seed=2)
    host_record = os.path.join(work, name + "-host.rec")
    join_record = os.path.join(work, name + "-join.rec")

    host_wav = os.path.join(work, name + "-host.wav")
    join_wav = os.path.join(work, name + "-join.wav")
    host = Side(replay, assets, [host_script, "--host", "0", "--record", host_record, "--audio", host_wav]
                + host_args)
    if not host.port_known.wait(RUN_TIMEOUT_S) or host.port is None:
        host.proc.kill()
        host.finish()
        return [f"{name}: the host never said its port: {''.join(host.err)}"]
    join = Side(replay, assets, [join_script, "--join", f"127.0.0.1:{host.port}", "--record", join_record,
                                 "--audio", join_wav] + join_args)
    statuses = (host.finish(), join.finish())
    problems = []
    said = "".join(host.err) + "".join(join.err)
    if statuses != (0, 0):
        return [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"]

    # The shorter script leaves first: its side left, the other was told.
    leaver, stayer = (host, join) if host_ticks + 1 < join_ticks + 1 else (join, host)
    if host_ticks != join_ticks:
        for side, end, what in ((leaver, "localLeft", "the side whose script ended did not leave"),
                                (stayer, "peerLeft", "the other side was not told that the player left")):
            stats = stats_in(side.err)
            if stats is None or stats.get("end") != end:
                problems.append(f"{name}: {what} (want end={end}):\n{said}")

    if not any('"outcome":{' in l for l in host.out):
        problems.append(f"{name}: no round ended in the match; the case does not reach the round-end screen")
    rollbacks = 0
    for side_name, side, wav in (("host", host, host_wav), ("joiner", join, join_wav)):
        problems += sound_problems(f"{name} {side_name}", side, wav)
        rollbacks += (stats_in(side.err) or {}).get("rollbacks", 0)
    if rollbacks == 0:
        problems.append(f"{name}: no rollback in the match; the sound's case is not reached")
    return problems + sides_alike(name, replay, assets, (host.out, join.out), (host_record, join_record))


def confirmed_shots(trace):
    """Shots in a trace of confirmed frames, by the rules: a slot active in a
    frame that was not in the frame before, every active slot in a round's
    first frame. Also the number of rounds ended."""
    shots, ends, before = 0, 0, None
    for line in trace:
        frame = json.loads(line)
        now = {(colour, b["slot"]) for colour in ("greenBullets", "blueBullets") for b in frame[colour]}
        shots += len(now - before) if before is not None else len(now)
        before = now if frame["outcome"] is None else None
        ends += frame["outcome"] is not None
    return shots, ends


def sound_problems(name, side, wav):
    """What is wrong with the sound one side wrote of the ticks it showed."""
    sound = stats_in(side.err, SOUND_WORD)
    if sound is None:
        return [f"{name}: no sound line on stderr"]
    try:
        with open(wav, "rb") as f:
            data = f.read()
    except OSError as error:
        return [f"{name}: no sound written: {error}"]
    problems = []
    data_bytes = len(data) - 44
    last_tick = max((json.loads(l)["line"] for l in side.out), default=0)
    if data[:4] != b"RIFF" or data_bytes % TICK_BYTES != 0 or data_bytes // TICK_BYTES < last_tick:
        problems.append(f"{name}: the sound is not a whole tick of samples for each of the "
                        f"{last_tick} ticks shown ({data_bytes} bytes of samples)")
    shots, ends = confirmed_shots(side.out)
    heard = sound["shots"] - sound["taken_back"]
    if not shots - PREDICTION_TICKS * 2 * ends <= heard <= shots + PREDICTION_TICKS * 2:
        problems.append(f"{name}: {sound['shots']} shots sounded and {sound['taken_back']} were taken back, "
                        f"for {shots} shots confirmed in {ends} rounds")
    return problems


def sides_alike(name, replay, assets, traces, records, compare_traces=True):
    """The problems with one online match's two sides: their traces (unless
    not `compare_traces`) and their recordings must be the same, and the
    plain replay of the recording must print the host's trace."""
    problems = []
    if compare_traces and traces[0] != traces[1]:
        problems.append(f"{name}: the two traces differ ({len(traces[0])} and {len(traces[1])} lines)")
    with open(records[0], "rb") as a, open(records[1], "rb") as b:
        if a.read() != b.read():
            problems.append(f"{name}: the two recordings differ")
    plain = subprocess.run([replay, records[0]], cwd=assets, capture_output=True, text=True,
                           timeout=RUN_TIMEOUT_S)
    if plain.returncode != 0:
        problems.append(f"{name}: the plain replay of the recording failed: {plain.stderr}")
    elif plain.stdout.splitlines(True) != traces[0]:
        problems.append(f"{name}: the plain replay of the recording differs from the online trace")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    args = parser.parse_args()
    cases = [
        # name, host ticks, joiner ticks, host options, joiner options
        ("automatic-delay", 450, 330, [], []),
        ("delays-0-and-3", 300, 420, ["--delay", "0"], ["--delay", "3"]),
    ]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        for name, host_ticks, join_ticks, host_args, join_args in cases:
            problems += play_case(name, args.replay, args.assets, work, host_ticks, join_ticks, host_args,
                                  join_args)
    for p in problems:
        print(p)
    print("online replay: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
