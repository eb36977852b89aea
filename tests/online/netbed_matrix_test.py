#!/usr/bin/env python3
"""Two replay tools play online matches across a network bed of two hosts:
the matrix of delays and losses (--part matrix) or the faults (--part faults).

The bed is the project's network lab (tests/lab/netlab.sh) with both
players on its public segment, no NAT between them: np-a at 10.77.0.1
hosts, np-b at 10.77.0.2 joins it. Each player's link delays both
directions through wirefilter, so a one-way trip is twice the delay set on
a link; loss is dropped on the segment's bridge. The matrix: one-way delays of 0, 40 +- 10 and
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
  - the automatic input delay of the link (net/time_sync.h: the one-way
    time plus the round trip's jitter within delay + 1 ticks of 30 ms): 0 at
    0 ms one way, 1 at 40 +- 10 ms, 2 at 80 +- 10 ms;
  - at 0 ms one way without loss, no rollback deeper than DEEPEST_AT_0_MS
    ticks (the delay of 0 predicts the peer a tick, now and then two).
Each cell's ticks, rollbacks, deepest rollback, rollbacks per minute and
latest tick are printed as a table on stdout. So is each cell's traffic:
the bytes a second each way on the wire, IP and UDP headers included (what
each side's ENet sent, as the replay tool's "wire:" line says, over the time
from its first tick to its end), each at most WIRE_LIMIT_BPS; and each
side's CPU seconds over the match (its resource usage once reaped), as a
figure only.

The faults, on a link without delay: the link cut (nftables on the
segment's bridge) for 2 s
once the match runs, after which it goes on with both sides alike, having
waited at the prediction cap; cut for 10 s, during which both sides, told to
wait DROP_LIMIT_S for a player who dropped (--drop-limit), end with the
peer silent (end=peerSilent) and status 1, one trace the other's beginning;
the joiner's tool killed, after which the host ends the same way within
SILENCE_END_LIMIT_S; a stranger in np-b sending JUNK_DATAGRAMS of random
bytes (half of them starting 'K' 'N') to the host's port, and then a flood of
FLOOD_RATE a second for FLOOD_SECONDS, after each of which the match has gone
on to its end with both sides alike; and an ENet stranger at np-b's address
connecting to the host and sending session packets, every connection refused
as a second peer, the match going on alike; and a forging joiner
(forging_peer) in np-b that plays the whole match through its own connection
and sends forged datagrams of every kind beside its real ones: the host ends
with status 0, its trace the plain replay of its recording, both recordings
the same, its session refusing at least every malformed one, its input delay
still 0 (the link's: old datagrams again must not make it look long).

The bed comes up once per delay and goes down at the end on every path; the
tools are killed if they outlive RUN_TIMEOUT_S. Only the namespaces' own
addresses are used.

Exits 77 (skipped) unless run as root with the lab's programs installed
(under CI=true that is a failure).

usage: netbed_matrix_test.py --replay PATH --assets DIR --stranger PATH --forger PATH
"""
import argparse
import os
import random
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tools"), os.path.join(HERE, "..", "lab")]
import netlab  # noqa: E402
from online_replay_test import BLUE_KEYS, GREEN_KEYS, RUN_TIMEOUT_S, SPACE, Side, sides_alike, stats_in  # noqa: E402

HOST_ADDRESS = netlab.Lab().where["A"]
HOST_TICKS, JOIN_TICKS = 380, 340
TICK_MS = 30
LATE_LIMIT_MS = 45
# One-way delay and jitter wanted (ms), each link getting half of them, and
# the automatic input delay they give.
DELAYS = [(0, 0, 0), (40, 10, 1), (80, 10, 2)]
LOSSES = [0, 10]
DEEPEST_AT_0_MS = 2

WIRE = re.compile(r"wire: sent (\d+) datagrams of (\d+) bytes, received (\d+) datagrams of (\d+) bytes "
                  r"\(IP and UDP headers included\) in (\d+\.\d+) s of match")
# The most each way, IP and UDP headers included.
WIRE_LIMIT_BPS = 3000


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


def in_namespace(namespace, replay, wrapper=()):
    """A replay tool run inside a namespace of the bed, as a Side, through
    `wrapper` (a command that runs the rest) when given."""
    return ["netns", "exec", namespace, *wrapper, replay]


def stats_of(side, name):
    """The side's stats line as a dict (online_replay_test.stats_in)."""
    stats = stats_in(side.err)
    if stats is not None:
        return stats
    raise RuntimeError(f"{name}: no statistics line on stderr:\n{''.join(side.err)}")


# Every tool started, so that none outlives the test.
STARTED = []


class Match:
    """One match of the two scripted players, host in np-a, joiner in np-b,
    of `ticks` (the host's, the joiner's) scripted ticks, each side's tool
    run through its wrapper; `joiner` is the program that joins (the replay
    tool when None), with the replay tool's online arguments."""

    def __init__(self, name, replay, assets, work, ticks=(HOST_TICKS, JOIN_TICKS), wrappers=((), ()), joiner=None,
                 extra=()):
        self.name = name
        host_script = os.path.join(work, "host.keys")
        join_script = os.path.join(work, "join.keys")
        held_script(host_script, GREEN_KEYS, ticks[0], seed=1)
        held_script(join_script, BLUE_KEYS, ticks[1], seed=2)
        self.records = (os.path.join(work, name + "-host.rec"), os.path.join(work, name + "-join.rec"))
        self.join = None
        self.host = Side("ip", assets, in_namespace("np-a", replay, wrappers[0]) +
                         [host_script, "--host", "0", "--record", self.records[0], *extra])
        STARTED.append(self.host)
        if not self.host.port_known.wait(RUN_TIMEOUT_S) or self.host.port is None:
            self.host.proc.kill()
            self.host.finish()
            raise RuntimeError(f"{name}: the host never said its port: {''.join(self.host.err)}")
        self.join = Side("ip", assets, in_namespace("np-b", joiner or replay, wrappers[1]) +
                         [join_script, "--join", f"{HOST_ADDRESS}:{self.host.port}", "--record", self.records[1],
                          *extra])
        STARTED.append(self.join)

    def running(self, ticks):
        """Waits until the host's trace has `ticks` lines (or it ended)."""
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while len(self.host.out) < ticks and self.host.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        return len(self.host.out) >= ticks

    def finish(self):
        statuses = (self.host.finish(), self.join.finish())
        return statuses, "".join(self.host.err) + "".join(self.join.err)

    def finish_measured(self):
        """As finish, and self.cpu_s: each side's CPU seconds, user and
        system, from the resource usage of the children reaped meanwhile
        (`ip netns exec` runs the tool in its own process)."""
        statuses, self.cpu_s = [], []
        for side in (self.host, self.join):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            statuses.append(side.finish())
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            self.cpu_s.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
        return tuple(statuses), "".join(self.host.err) + "".join(self.join.err)


def check_alike(name, match, replay, assets, traces=True):
    """Both traces (unless not `traces`), both recordings and the plain
    replay of the recording alike."""
    return sides_alike(name, replay, assets, (match.host.out, match.join.out), match.records, traces)


def play_cell(name, replay, assets, work, one_way_ms, loss, delay):
    match = Match(name, replay, assets, work)
    statuses, said = match.finish_measured()
    if statuses != (0, 0):
        return [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"], None
    problems = check_alike(name, match, replay, assets)
    host, join = match.host, match.join
    sides = {"host": stats_of(host, name + " host"), "join": stats_of(join, name + " joiner")}
    for (who, st), side, cpu_s in zip(sides.items(), (host, join), match.cpu_s):
        st["wire_bps"] = wire_of(side, f"{name} {who}")
        st["cpu_s"] = cpu_s
        if st["wire_bps"] > WIRE_LIMIT_BPS:
            problems.append(f"{name}: the {who} sent {st['wire_bps']:.0f} bytes a second on the wire, "
                            f"at most {WIRE_LIMIT_BPS}")
    for who, st in sides.items():
        if st["late_ms"] > LATE_LIMIT_MS:
            problems.append(f"{name}: the {who} showed a tick {st['late_ms']} ms after its deadline "
                            f"(at most {LATE_LIMIT_MS})")
        if st["start_late_ms"] > LATE_LIMIT_MS:
            problems.append(f"{name}: the {who} showed a tick due at its start {st['start_late_ms']} ms "
                            f"after its deadline (at most {LATE_LIMIT_MS})")
        if st["delay"] != delay:
            problems.append(f"{name}: the {who}'s input delay is {st['delay']}, want {delay} at {one_way_ms} ms "
                            "one way")
        if one_way_ms == 0 and loss == 0 and st["deepest"] > DEEPEST_AT_0_MS:
            problems.append(f"{name}: the {who} rolled back {st['deepest']} ticks at once, at most "
                            f"{DEEPEST_AT_0_MS} on a link without delay")
    return problems, sides


def wire_of(side, name):
    """The bytes a second a side sent on the wire, IP and UDP headers
    included, from its first tick to its end."""
    for line in side.err:
        m = WIRE.search(line)
        if m:
            seconds = float(m.group(5))
            if seconds <= 0:
                raise RuntimeError(f"{name}: the match took no time: {line}")
            return int(m.group(2)) / seconds
    raise RuntimeError(f"{name}: no wire line on stderr:\n{''.join(side.err)}")


def traffic_row(name, sides):
    cells = [name] + [f"{sides[w]['wire_bps']:.0f}" for w in ("host", "join")]
    cells.append(" / ".join(f"{sides[w]['cpu_s']:.2f}" for w in ("host", "join")))
    return "| " + " | ".join(cells) + " |"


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


# ---- Faults on a link without delay ------------------------------------------

FAULT_AT_TICK = 100
# A stranger in np-b sends datagrams of random bytes (half of them starting
# 'K' 'N') to the host's port, from a port of its own, `rate` a second on a
# schedule, and says how long the sending took. The junk: JUNK_DATAGRAMS at
# 500 a second; the flood: FLOOD_RATE a second for FLOOD_SECONDS.
JUNK_DATAGRAMS, JUNK_RATE = 500, 500
FLOOD_RATE, FLOOD_SECONDS = 1000, 2
JUNK_SENDER = """
import random, socket, sys, time
rng = random.Random(7)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
count, rate = int(sys.argv[3]), float(sys.argv[4])
start = time.monotonic()
for i in range(count):
    n = rng.randint(1, 600)
    head = b"KN" if i % 2 else b""
    s.sendto((head + rng.randbytes(n))[:n], (sys.argv[1], int(sys.argv[2])))
    wait = start + (i + 1) / rate - time.monotonic()
    if wait > 0:
        time.sleep(wait)
print(f"{time.monotonic() - start:.2f}")
"""


def ended_within(procs, seconds):
    """Waits until every process has ended, for at most `seconds`; the
    seconds each took (None for one still running)."""
    start = time.monotonic()
    took = [None] * len(procs)
    while time.monotonic() - start < seconds and None in took:
        for i, proc in enumerate(procs):
            if took[i] is None and proc.poll() is not None:
                took[i] = time.monotonic() - start
        time.sleep(0.01)
    return took


def partition(bed, name, seconds, replay, assets, work):
    """The link cut for `seconds` once the match runs, the sides waiting
    DROP_LIMIT_S for each other. A cut past that is lifted early once both
    sides have ended: they must end while it lasts."""
    match = Match(name, replay, assets, work, extra=DROP_LIMIT)
    took = None
    try:
        if match.running(FAULT_AT_TICK):
            bed.cut(True)
            if seconds < DROP_LIMIT_S:
                threading.Event().wait(seconds)  # the cut's length, not a wait for something
            else:
                took = ended_within((match.host.proc, match.join.proc), seconds)
    finally:
        bed.cut(False)
    statuses, said = match.finish()
    host, join = match.host, match.join
    if seconds < DROP_LIMIT_S:
        if statuses != (0, 0):
            return [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"], None
        problems = check_alike(name, match, replay, assets)
        stats = stats_of(host, name + " host"), stats_of(join, name + " joiner")
        if not all(st["stalls"] > 0 for st in stats):
            problems.append(f"{name}: a side never waited at the prediction cap: the cut did not show")
        return problems, f"{name}: the match went on, {stats[0]['confirmed']} ticks, stalls " \
                         f"{stats[0]['stalls']} / {stats[1]['stalls']}, both sides alike"
    problems = silenced(name, statuses, said, (("host", host), ("joiner", join)))
    if took is None or None in took:
        problems.append(f"{name}: a side was still running when the {seconds} s cut ended")
    shorter, longer = sorted((host.out, join.out), key=len)
    if longer[:len(shorter)] != shorter or len(shorter) < FAULT_AT_TICK:
        problems.append(f"{name}: the traces ({len(host.out)} and {len(join.out)} lines) are not one the "
                        "other's beginning")
    return problems, f"{name}: both ended with the peer silent, status 1, " + \
                     (f"{took[0]:.1f} / {took[1]:.1f} s into the cut, " if took and None not in took else "") + \
                     f"after {len(host.out)} / {len(join.out)} lines of trace"


def silenced(name, statuses, said, sides):
    """Every side ended with status 1, the peer silent."""
    problems = []
    if statuses != (1,) * len(sides):
        problems.append(f"{name}: exit statuses {statuses}, want {(1,) * len(sides)}:\n{said}")
    for who, side in sides:
        if (stats_in(side.err) or {}).get("end") != "peerSilent":
            problems.append(f"{name}: the {who} did not end with the peer silent (end=peerSilent):\n"
                            f"{''.join(side.err)}")
    return problems


# The faults' sides wait this long for a player who dropped (the game's 60 s
# is the reconnect test's, reconnect_test.py), and the host must have ended
# within SILENCE_END_LIMIT_S of the peer's death.
DROP_LIMIT_S = 5
DROP_LIMIT = ("--drop-limit", str(DROP_LIMIT_S))
SILENCE_END_LIMIT_S = 7


def killed_peer(name, replay, assets, work):
    """The joiner's tool killed (SIGKILL) once the match runs."""
    match = Match(name, replay, assets, work, extra=DROP_LIMIT)
    took = None
    if match.running(FAULT_AT_TICK):
        match.join.proc.kill()
        took = ended_within((match.host.proc,), SILENCE_END_LIMIT_S)[0]
    host_status = match.host.finish()
    match.join.finish()
    problems = silenced(name, (host_status,), "".join(match.host.err), (("host", match.host),))
    if took is None:
        problems.append(f"{name}: the host had not ended {SILENCE_END_LIMIT_S} s after the joiner was killed")
        return problems, None
    return problems, f"{name}: the host ended with the peer silent, status 1, {took:.1f} s after the " \
                     f"joiner was killed, after {len(match.host.out)} lines of trace"


def hostile(name, replay, assets, work, count, rate):
    """A stranger's junk at the host's port while the match runs: `count`
    datagrams, `rate` a second."""
    match = Match(name, replay, assets, work)
    sent = None
    if match.running(FAULT_AT_TICK // 2):
        sent = subprocess.run(["ip", "netns", "exec", "np-b", sys.executable, "-c", JUNK_SENDER, HOST_ADDRESS,
                               str(match.host.port), str(count), str(rate)], capture_output=True, text=True,
                              timeout=RUN_TIMEOUT_S)
    statuses, said = match.finish()
    if sent is None or sent.returncode != 0:
        return [f"{name}: the junk was not sent: {sent and sent.stderr}"], None
    if statuses != (0, 0):
        return [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"], None
    problems = check_alike(name, match, replay, assets)
    st = stats_of(match.host, name + " host")
    if st["confirmed"] < JOIN_TICKS:
        problems.append(f"{name}: the match ended early, after {st['confirmed']} ticks")
    took = float(sent.stdout)
    # The sender must have kept up, or it was no flood.
    if took > count / rate * 1.25:
        problems.append(f"{name}: {count} datagrams took {took:.2f} s to send, want {count / rate:.1f}")
    return problems, f"{name}: {count} junk datagrams in {took:.2f} s, the match went on to {st['confirmed']} " \
                     f"ticks, both sides alike, stalls {st['stalls']}, latest tick {st['late_ms']} ms; the host's session " \
                     f"refused {st['refused']} of them"


# A third party in np-b (the joiner's address, a port of its own) connects to
# the host through ENet for this long and sends it well-formed session
# packets while connected.
STRANGER_SECONDS = 3
REFUSED = re.compile(r"other peers refused: (\d+) \(last: ([^)]*)\), their datagrams dropped: (\d+)")
STRANGER = re.compile(r"connected (\d+) times, sent (\d+) packets")


def stranger(name, replay, assets, work, tool):
    """An ENet stranger at the host's port while the match runs."""
    match = Match(name, replay, assets, work)
    ran = None
    if match.running(FAULT_AT_TICK // 2):
        ran = subprocess.run(["ip", "netns", "exec", "np-b", tool, HOST_ADDRESS, str(match.host.port),
                              str(STRANGER_SECONDS)], capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    statuses, said = match.finish()
    went = STRANGER.search(ran.stdout) if ran and ran.returncode == 0 else None
    if not went:
        return [f"{name}: the stranger did not run: {ran and (ran.stdout + ran.stderr)}"], None
    if statuses != (0, 0):
        return [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"], None
    problems = check_alike(name, match, replay, assets)
    refused = next((m for m in map(REFUSED.search, match.host.err) if m), None)
    connections, sent = int(went.group(1)), int(went.group(2))
    if refused is None:
        return problems + [f"{name}: the host did not say what it refused:\n{''.join(match.host.err)}"], None
    # Each of the stranger's connections reached the host while its peer was
    # there, so each was refused as a second peer.
    if connections < 1 or int(refused.group(1)) < connections or \
            refused.group(2) != "a second peer while the first is connected":
        problems.append(f"{name}: the stranger connected {connections} times, the host refused "
                        f"{refused.group(1)} ({refused.group(2)})")
    return problems, f"{name}: an ENet stranger connected {connections} times in {STRANGER_SECONDS} s and sent " \
                     f"{sent} session packets; the host refused {refused.group(1)} connections as a second " \
                     f"peer, dropped {refused.group(3)} of its datagrams, and the match went on, both sides alike"


# The forging_peer program (--forger).
FORGER = None
# The forging joiner's report: how many of each kind it sent.
FORGED = re.compile(r"forged: (.*)")
# The kinds no session can read: each must be refused.
MALFORMED_KINDS = ("garbage", "oversized", "truncated")


def forged(name, replay, assets, work, forger):
    """A whole match against a joiner that sends forged datagrams through
    its own connection beside its real ones."""
    match = Match(name, replay, assets, work, joiner=forger)
    statuses, said = match.finish()
    sent = next((m for m in map(FORGED.search, match.join.out) if m), None)
    if statuses != (0, 0) or sent is None:
        return [f"{name}: exit statuses {statuses}, want (0, 0), and the forger's counts:\n{said}"
                f"{''.join(match.join.out)}"], None
    counts = {kind: int(n) for kind, n in (item.rsplit(" ", 1) for item in sent.group(1).split(", "))}
    problems = check_alike(name, match, replay, assets, traces=False)
    st = stats_of(match.host, name + " host")
    malformed = sum(counts[k] for k in MALFORMED_KINDS)
    if min(counts.values()) == 0:
        problems.append(f"{name}: the forger did not send every kind: {sent.group(1)}")
    if st["refused"] < malformed:
        problems.append(f"{name}: the host's session refused {st['refused']}, fewer than the {malformed} "
                        f"malformed datagrams sent ({', '.join(MALFORMED_KINDS)})")
    if st["confirmed"] < JOIN_TICKS:
        problems.append(f"{name}: the match ended early, after {st['confirmed']} ticks")
    # On a link without delay the round trip is a few ms: old datagrams
    # again must not make it look long.
    if st["delay"] != 0:
        problems.append(f"{name}: the host's input delay rose to {st['delay']} on a link without delay")
    return problems, f"{name}: the forger sent {sent.group(1)}; the host's session refused {st['refused']} " \
                     f"({malformed} malformed sent), input delay {st['delay']}, round trip {st['rtt_ms']} ms, " \
                     f"rollbacks {st['rollbacks']}, stalls {st['stalls']}, latest tick {st['late_ms']} ms, " \
                     f"{st['confirmed']} ticks, its trace the recording's replay, both recordings the same"


def run_faults(bed, replay, assets, work, tool):
    problems, said = [], []
    bed.up()
    for found, line in (partition(bed, "cut_2_s", 2, replay, assets, work),
                        partition(bed, "cut_10_s", 10, replay, assets, work),
                        killed_peer("peer_killed", replay, assets, work),
                        hostile("junk", replay, assets, work, JUNK_DATAGRAMS, JUNK_RATE),
                        hostile("flood", replay, assets, work, FLOOD_RATE * FLOOD_SECONDS, FLOOD_RATE),
                        stranger("stranger", replay, assets, work, tool),
                        forged("forged", replay, assets, work, FORGER)):
        problems += found
        if line:
            said.append(line)
            print(line, flush=True)
    return problems, said


def run_matrix(bed, replay, assets, work, tool):
    problems = []
    table = ["| link, one way | ticks | input delay | round trip ms | rollbacks | deepest | "
             "rollbacks per minute | stalls | latest tick ms | latest at the start ms |", "|---" * 10 + "|"]
    traffic = ["| link, one way | host to joiner, bytes/s | joiner to host, bytes/s | CPU s |", "|---" * 4 + "|"]
    for one_way, jitter, delay in DELAYS:
        bed.up(one_way // 2, jitter // 2)
        for loss in LOSSES:
            bed.loss(loss)
            name = f"{one_way} ms" + (f" +- {jitter}" if jitter else "") + (f", {loss}% loss" if loss else "")
            found, sides = play_cell(name.replace(" ", "_").replace("%", ""), replay, assets, work, one_way, loss, delay)
            problems += found
            if sides:
                table.append(row(name, sides))
                print(table[-1], flush=True)
                traffic.append(traffic_row(name, sides))
                print(traffic[-1], flush=True)
    return problems, table + [""] + traffic


def run_in_bed(play, title):
    """Runs play(bed, work) -> (problems, report lines) with the bed and a
    temporary folder, then kills every tool still running and takes the bed
    down, whatever happened; prints the report, the problems and the
    verdict, and gives the exit status."""
    problems, report = [], []
    with tempfile.TemporaryDirectory() as work:
        bed = netlab.Lab()
        try:
            problems, report = play(bed, work)
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            problems.append(str(error))
        finally:
            for side in STARTED:
                if side.proc.poll() is None:
                    side.proc.kill()
                    side.proc.wait()
            try:
                bed.down()
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                problems.append(f"the bed did not come down: {error}")
    print("\n".join(report))
    for p in problems:
        print(p)
    print(f"{title}: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--part", choices=("matrix", "faults"), default="matrix")
    parser.add_argument("--stranger", required=True, help="the enet_stranger program")
    parser.add_argument("--forger", required=True, help="the forging_peer program")
    args = parser.parse_args()
    global FORGER
    FORGER = os.path.abspath(args.forger)
    status = netlab.unavailable_status()
    if status is not None:
        return status
    replay, assets = os.path.abspath(args.replay), os.path.abspath(args.assets)

    run = run_matrix if args.part == "matrix" else run_faults
    stranger = os.path.abspath(args.stranger)
    return run_in_bed(lambda bed, work: run(bed, replay, assets, work, stranger),
                      f"network {args.part} (host / joiner)")


if __name__ == "__main__":
    sys.exit(main())
