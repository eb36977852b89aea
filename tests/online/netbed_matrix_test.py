#!/usr/bin/env python3
"""Two replay tools play online matches across a network bed of two hosts.

The bed (netbed.sh) puts two network namespaces on one bridge: np-a at
10.77.0.1 hosts, np-b joins it. Each host's link delays both directions
through wirefilter, so a one-way trip is twice the delay set on a link; loss
is dropped on the bridge. The matrix: one-way delays of 0, 40 +- 10 and
80 +- 10 ms, each without loss and with 10% loss. In every cell one match of
HOST_TICKS and JOIN_TICKS scripted ticks (the joiner leaves first) must give:
  - both tools ending with status 0;
  - the same trace of confirmed ticks on both sides, and the same again from
    the plain replay of the recording;
  - the same recording on both sides;
  - no tick shown more than LATE_LIMIT_MS after its deadline on either side
    (of the ticks due once the match ran there: the host's schedule starts
    half a round trip back, so the ticks already due at its start are late
    by that much, and are held to that plus LATE_LIMIT_MS);
  - at 80 ms one way, an input delay of 2 ticks.
Each cell's ticks, rollbacks, deepest rollback, rollbacks per minute and
latest tick are printed as a table on stdout.

The bed comes up once per delay and goes down at the end on every path; the
tools are killed if they outlive RUN_TIMEOUT_S. Only the namespaces' own
addresses are used.

Exits 77 (skipped) unless run as root with ip, vde_switch, wirefilter and nft
installed and the bed's script present.

usage: netbed_matrix_test.py --replay PATH --assets DIR --netbed PATH/netbed.sh
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from online_replay_test import BLUE_KEYS, GREEN_KEYS, RUN_TIMEOUT_S, SPACE, Side  # noqa: E402

SKIP = 77
HOST_ADDRESS = "10.77.0.1"
HOST_TICKS, JOIN_TICKS = 380, 340
TICK_MS = 30
LATE_LIMIT_MS = 45
# One-way delay and jitter wanted (ms); each link gets half of them.
DELAYS = [(0, 0), (40, 10), (80, 10)]
LOSSES = [0, 10]
# A one-way time past 60 ms raises the automatic input delay to 2.
LONG_ONE_WAY_MS = 60

STATS = re.compile(r"ticks (\d+), confirmed (\d+), input delay (\d+), round trip (\d+) ms, rollbacks (\d+) "
                   r"\(deepest (\d+)\), stalls (\d+), latest tick shown (\d+\.\d) ms after its deadline "
                   r"\((\d+\.\d) ms of those due at the start\)")


class Bed:
    def __init__(self, script, run_dir):
        self.script = script
        self.env = dict(os.environ, NETBED_RUN=run_dir)

    def __call__(self, *args):
        result = subprocess.run(["bash", self.script, *map(str, args)], env=self.env, capture_output=True,
                                text=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError(f"netbed.sh {' '.join(map(str, args))} failed: {result.stderr.strip()}")


def held_script(path, keys, ticks, seed):
    """A player who holds each choice of his tank's five keys for 1 to 6
    ticks, and taps SPACE now and then so that rounds start again."""
    rng = random.Random(seed)
    with open(path, "w") as f:
        tick = 0
        while tick < ticks:
            held = {k for k in keys if rng.random() < 0.4}
            for _ in range(min(rng.randint(1, 6), ticks - tick)):
                line = held | ({SPACE} if rng.random() < 0.05 else set())
                f.write(" ".join(str(k) for k in sorted(line)) + "\n")
                tick += 1


def in_namespace(namespace, replay):
    """A Side's program run inside a namespace of the bed."""
    return ["ip", "netns", "exec", namespace, replay]


def stats_of(side, name):
    for line in side.err:
        m = STATS.search(line)
        if m:
            keys = ("ticks", "confirmed", "delay", "rtt_ms", "rollbacks", "deepest", "stalls")
            stats = dict(zip(keys, map(int, m.groups()[:7])))
            stats["late_ms"] = float(m.group(8))
            stats["start_late_ms"] = float(m.group(9))
            return stats
    raise RuntimeError(f"{name}: no statistics line on stderr:\n{''.join(side.err)}")


def play_cell(name, replay, assets, work, one_way_ms):
    host_script = os.path.join(work, "host.keys")
    join_script = os.path.join(work, "join.keys")
    held_script(host_script, GREEN_KEYS, HOST_TICKS, seed=1)
    held_script(join_script, BLUE_KEYS, JOIN_TICKS, seed=2)
    host_record = os.path.join(work, name + "-host.rec")
    join_record = os.path.join(work, name + "-join.rec")
    host = Side(in_namespace("np-a", replay)[0], assets,
                in_namespace("np-a", replay)[1:] + [host_script, "--host", "0", "--record", host_record])
    if not host.port_known.wait(RUN_TIMEOUT_S) or host.port is None:
        host.proc.kill()
        host.finish()
        return [f"{name}: the host never said its port: {''.join(host.err)}"], None
    join = Side("ip", assets, in_namespace("np-b", replay)[1:] +
                [join_script, "--join", f"{HOST_ADDRESS}:{host.port}", "--record", join_record])
    statuses = (host.finish(), join.finish())
    said = "".join(host.err) + "".join(join.err)
    if statuses != (0, 0):
        return [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"], None

    problems = []
    if host.out != join.out:
        problems.append(f"{name}: the two traces differ ({len(host.out)} and {len(join.out)} lines)")
    with open(host_record, "rb") as a, open(join_record, "rb") as b:
        if a.read() != b.read():
            problems.append(f"{name}: the two recordings differ")
    plain = subprocess.run([replay, host_record], cwd=assets, capture_output=True, text=True,
                           timeout=RUN_TIMEOUT_S)
    if plain.returncode != 0 or plain.stdout.splitlines(True) != host.out:
        problems.append(f"{name}: the plain replay of the recording differs from the online trace "
                        f"(status {plain.returncode}) {plain.stderr}")
    sides = {"host": stats_of(host, name + " host"), "join": stats_of(join, name + " joiner")}
    for who, st in sides.items():
        if st["late_ms"] > LATE_LIMIT_MS:
            problems.append(f"{name}: the {who} showed a tick {st['late_ms']} ms after its deadline "
                            f"(at most {LATE_LIMIT_MS})")
        # The host starts its schedule half a round trip back, with the
        # joiner's: the ticks already due then are late by that much.
        if st["start_late_ms"] > st["rtt_ms"] / 2 + LATE_LIMIT_MS:
            problems.append(f"{name}: the {who} showed a tick due at its start {st['start_late_ms']} ms late, "
                            f"more than half the round trip ({st['rtt_ms']} ms) and {LATE_LIMIT_MS} ms")
        if one_way_ms > LONG_ONE_WAY_MS and st["delay"] != 2:
            problems.append(f"{name}: the {who}'s input delay is {st['delay']}, want 2 at {one_way_ms} ms one way")
    return problems, sides


def row(name, sides):
    minutes = sides["host"]["confirmed"] * TICK_MS / 60000
    cells = [name, str(sides["host"]["confirmed"])]
    for key in ("delay", "rtt_ms", "rollbacks", "deepest"):
        cells.append(f"{sides['host'][key]} / {sides['join'][key]}")
    cells.append(" / ".join(f"{sides[w]['rollbacks'] / minutes:.0f}" for w in ("host", "join")))
    cells.append(f"{sides['host']['stalls']} / {sides['join']['stalls']}")
    cells.append(" / ".join(f"{sides[w]['late_ms']:.1f}" for w in ("host", "join")))
    cells.append(" / ".join(f"{sides[w]['start_late_ms']:.1f}" for w in ("host", "join")))
    return "| " + " | ".join(cells) + " |"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--netbed", required=True)
    args = parser.parse_args()
    missing = [tool for tool in ("ip", "vde_switch", "wirefilter", "nft") if shutil.which(tool) is None]
    if os.geteuid() != 0:
        print("skipped: the network bed needs root")
        return SKIP
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    if not os.path.isfile(args.netbed):
        print(f"skipped: no network bed script at {args.netbed}")
        return SKIP
    replay, assets = os.path.abspath(args.replay), os.path.abspath(args.assets)

    problems = []
    table = ["| link, one way | ticks | input delay | round trip ms | rollbacks | deepest | "
             "rollbacks per minute | stalls | latest tick ms | latest at the start ms |", "|---" * 10 + "|"]
    with tempfile.TemporaryDirectory() as work:
        bed = Bed(args.netbed, os.path.join(work, "bed"))
        try:
            for one_way, jitter in DELAYS:
                bed("up", one_way // 2, jitter // 2)
                for loss in LOSSES:
                    bed("loss", loss)
                    name = f"{one_way} ms" + (f" +- {jitter}" if jitter else "") + (f", {loss}% loss" if loss else "")
                    found, sides = play_cell(name.replace(" ", "_").replace("%", ""), replay, assets, work, one_way)
                    problems += found
                    if sides:
                        table.append(row(name, sides))
                        print(table[-1], flush=True)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            problems.append(str(error))
        finally:
            try:
                bed("down")
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                problems.append(f"the bed did not come down: {error}")
    print("\n".join(table))
    for p in problems:
        print(p)
    print("network matrix (host / joiner): " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
