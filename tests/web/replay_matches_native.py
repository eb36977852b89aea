#!/usr/bin/env python3
"""The replay tool built for node prints what the native one prints.

Runs both tools in the sprite folder on the same key scripts and compares
stdout and stderr byte for byte, the exit status, the PNG each captures
of one presentation and the WAV of the run's sound (--audio). The scripts: random two-player play (every tank key,
SPACE to leave round-end screens, pads' buttons and axes, now and then ESC), drawn from a fixed seed
so that a failure can be run again, some of them with the computer driving
one tank (--computer, --level, --seed), and a few fixed ones for the error
paths.

  replay_matches_native.py --native REPLAY --node NODE --web REPLAY.js
                           --assets DIR [--scripts N] [--seed S]
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

GREEN = [75, 77, 72, 80, 29]
BLUE = [32, 34, 19, 33, 30]
ESC, SPACE = 1, 57
PAD_BUTTONS = ["a", "b", "x", "dpup", "dpdown", "dpleft", "dpright", "start", "back"]
PAD_AXES = [("leftx", -32768, 32767), ("lefty", -32768, 32767), ("righttrigger", 0, 32767)]

# Scripts whose runs end in the tool's errors or edge cases.
FIXED = {
    "empty": "",
    "comments only": "# nothing\n# at all\n",
    "bad code": "72\n72 abc\n",
    "code out of range": "72 128\n",
    "escape at once": "1\n",
    "tabs and CR": "72\t29\r\n\t\r\n1\r\n",
    "pad buttons and axes": "pad1:dpup pad1:a\npad2:leftx=-32768 pad2:righttrigger=32767\n\n1\n",
    "unknown pad": "pad3:a\n",
    "axis out of range": "pad1:leftx=40000\n",
}


def random_pads(rng):
    """Now and then a pad's button or axis, as the script writes them."""
    tokens = []
    for pad in ("pad1", "pad2"):
        if rng.random() < 0.2:
            tokens.append(f"{pad}:{rng.choice(PAD_BUTTONS)}")
        if rng.random() < 0.2:
            name, low, high = rng.choice(PAD_AXES)
            tokens.append(f"{pad}:{name}={rng.randint(low, high)}")
    return tokens


def random_script(rng):
    """A few hundred ticks of held keys, as players hold them: runs of ticks."""
    lines = []
    held = set()
    length = rng.randint(60, 500)
    while len(lines) < length:
        for key in GREEN + BLUE:
            if rng.random() < 0.15:
                held ^= {key}
        extra = set()
        if rng.random() < 0.05:
            extra.add(SPACE)
        line = " ".join([str(k) for k in sorted(held | extra)] + random_pads(rng))
        lines.extend([line] * rng.randint(1, 12))
    if rng.random() < 0.5:
        lines.append(str(ESC))
    return "\n".join(lines) + "\n"


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def compare(name, text, capture, args, work, must_play, extra=()):
    """None when both tools agree on `text` (and, with must_play, the native
    one played it to the end), else what differs."""
    script = os.path.join(work, "keys")
    with open(script, "w", newline="") as f:
        f.write(text)
    if callable(capture):
        # One of the pictures the run shows: every frame that no hit ended is
        # presented (round-end screens come on top of these).
        _, out, _ = run([args.native, script, *extra], args.assets)
        capture = capture(max(1, out.count(b'"outcome":null')))
    results = []
    for tool, prefix in (("native", [args.native]), ("node", [args.node, args.web])):
        png = os.path.join(work, tool + ".png")
        wav = os.path.join(work, tool + ".wav")
        command = prefix + [script, *extra, "--audio", wav] + (["--capture", str(capture), png] if capture else [])
        # Both name the capture file the same way in their messages.
        status, out, err = run(command, args.assets)
        err = err.replace(png.encode(), b"FILE").replace(wav.encode(), b"SOUND")
        results.append((status, out, err, read(png), read(wav)))
    (ns, no, ne, npng, nwav), (ws, wo, we, wpng, wwav) = results
    differences = []
    if must_play and ns != 0:
        differences.append(f"the native tool ended with status {ns}: {ne[:200]!r}")
    if ns != ws:
        differences.append(f"exit status {ns} native, {ws} node")
    if no != wo:
        differences.append("stdout differs: " + first_difference(no, wo))
    if ne != we:
        differences.append(f"stderr differs: native {ne!r}, node {we!r}")
    if npng != wpng:
        differences.append("captured pictures differ")
    if must_play and nwav is None:
        differences.append("the native tool wrote no sound")
    if nwav != wwav:
        differences.append("the sound differs: " + ("one of them wrote none" if None in (nwav, wwav) else
                                                   first_byte_difference(nwav, wwav)))
    if not differences:
        return None
    with open(os.path.join(args.keep, name.replace(" ", "_") + ".keys"), "w", newline="") as f:
        f.write(text)
    return f"{name} (capture {capture}): " + "; ".join(differences)


def first_byte_difference(a, b):
    for at, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"byte {at}: native {x}, node {y}"
    return f"native {len(a)} bytes, node {len(b)} bytes"


def first_difference(a, b):
    for number, (x, y) in enumerate(zip(a.split(b"\n"), b.split(b"\n")), 1):
        if x != y:
            return f"line {number}: native {x[:200]!r}, node {y[:200]!r}"
    return f"native {len(a)} bytes, node {len(b)} bytes"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--scripts", type=int, default=40)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--keep", default=tempfile.gettempdir(),
                        help="where the scripts of failing cases are written")
    args = parser.parse_args()
    # The tools run in the sprite folder.
    args.native, args.web = os.path.abspath(args.native), os.path.abspath(args.web)

    rng = random.Random(args.seed)
    cases = [(name, text, 1, False, ()) for name, text in FIXED.items()]
    for i in range(args.scripts):
        text = random_script(rng)
        pick = random.Random(args.seed * 1000 + i).randint
        cases.append((f"random {i} (seed {args.seed})", text, lambda presented, pick=pick: pick(1, presented), True,
                      ()))
    # The computer drives one tank: its choices are the same under node.
    for i, (tank, level) in enumerate([("blue", "hard"), ("green", "normal"), ("blue", "easy"),
                                       ("green", "hard"), ("blue", "normal"), ("green", "easy")]):
        text = random_script(rng)
        extra = ("--computer", tank, "--level", level, "--seed", str(args.seed + i))
        cases.append((f"computer {tank} {level} {i} (seed {args.seed})", text, 1, True, extra))
    # A presentation that never happens: both fail the same way.
    cases.append(("capture past the end", "\n\n1\n", 50, False, ()))

    with tempfile.TemporaryDirectory() as top, \
            concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        def one(index_case):
            index, (name, text, capture, must_play, extra) = index_case
            work = os.path.join(top, str(index))
            os.mkdir(work)
            return compare(name, text, capture, args, work, must_play, extra)

        failures = [f for f in pool.map(one, enumerate(cases)) if f]
    for failure in failures:
        print("MISMATCH", failure)
    print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
