#!/usr/bin/env python3
"""Two replay tools whose machines' clocks run at different rates play a
three-minute match across the network lab (tests/lab/netlab.sh, both
players on its public segment).

The host in np-a keeps the machine's clock; the joiner in np-b runs under
faketime at FAST_RATE, so that everything it times runs fast: the monotonic
clock its session keeps, the time of day ENet reads and the lengths of its
sleeps. The link is 40 +- 10 ms one way. Both play held-key scripts (tanks
moving and firing, SPACE now and then so that rounds end and start again)
of about MATCH_TICKS ticks; the joiner leaves first. Checks:
  - both tools end with status 0, rounds having ended in the match;
  - the same trace on both sides and from the plain replay of the
    recording, and the same recording on both sides;
  - the fast side moved its schedule back (waited for the peer) by about
    the drift, 1% of the match's length, more than the host did (both give
    some back to the link's jitter): the clocks really differed and the
    sessions made up for it;
  - the two sides' tick counters stay within GAP_LIMIT_TICKS of each other
    all match long. Each tool flushes a trace line as it confirms a tick;
    the test stamps each line's arrival on its own clock, and the gap at a
    tick is how far apart in time the two sides confirmed it, in ticks of
    TICK_MS. Confirmation lags the schedule by the link's delay on both
    sides alike, so this is the gap between the two sides' schedules, give
    or take the link's jitter.
The largest gap (and where), each side's rollbacks and schedule moves, and
the match's length are printed on stdout.

The lab goes down and the tools are killed on every path; the match is
bounded by MATCH_LIMIT_S. Exits 77 (skipped) unless run as root with the
lab's programs and faketime installed (under CI=true that is a failure).

usage: clock_drift_test.py --replay PATH --assets DIR
"""
import argparse
import os
import re
import sys
import time

from netbed_matrix_test import TICK_MS, Match, check_alike, ended_within, netlab, run_in_bed, stats_of

FAST_RATE = 1.01
FAST = ("faketime", "-f", f"+0 x{FAST_RATE}")
ONE_WAY_MS, JITTER_MS = 40, 10
MATCH_TICKS = 6000
HOST_TICKS, JOIN_TICKS = MATCH_TICKS + 40, MATCH_TICKS
MATCH_LIMIT_S = MATCH_TICKS * TICK_MS / 1000 + 60
GAP_LIMIT_TICKS = 2
TICK = re.compile(r'^\{"line":(\d+),')


def confirmed_at(side):
    """Each tick of the side's trace and when its first line arrived."""
    at = {}
    for line, when in zip(side.out, side.out_at):
        m = TICK.match(line)
        if m:
            at.setdefault(int(m.group(1)), when)
    return at


def largest_gap(host, join):
    """The largest gap between the two sides' confirming of a tick, in
    ticks, with the tick, and the joiner's mean lead (ms) in the first and
    the last thousand ticks."""
    host_at, join_at = confirmed_at(host), confirmed_at(join)
    common = sorted(set(host_at) & set(join_at))
    if not common:
        return None
    lead = [(tick, (host_at[tick] - join_at[tick]) * 1000) for tick in common]
    tick, worst = max(lead, key=lambda tl: abs(tl[1]))

    def mean(part):
        return sum(ms for _, ms in part) / len(part)

    return abs(worst) / TICK_MS, tick, mean(lead[:1000]), mean(lead[-1000:])


def moved_ms(side, name):
    return stats_of(side, name)["moved_back_ms"]


def play(bed, replay, assets, work):
    bed.up(ONE_WAY_MS // 2, JITTER_MS // 2)
    started = time.monotonic()
    match = Match("clock", replay, assets, work, ticks=(HOST_TICKS, JOIN_TICKS), wrappers=((), FAST))
    took = ended_within((match.host.proc, match.join.proc), MATCH_LIMIT_S)
    statuses, said = match.finish()
    seconds = time.monotonic() - started
    if None in took:
        return [f"the match was still running after {MATCH_LIMIT_S:.0f} s"], []
    if statuses != (0, 0):
        return [f"exit statuses {statuses}, want (0, 0):\n{said}"], []
    problems = check_alike("clock", match, replay, assets)
    host, join = match.host, match.join
    if not any('"outcome":{' in line for line in host.out):
        problems.append("no round ended in the match")
    stats = stats_of(host, "host"), stats_of(join, "joiner")
    moved = moved_ms(host, "host"), moved_ms(join, "joiner")
    # The fast side reaches each deadline early by 1% of the time played and
    # gives that back, beyond what both give back to the link's jitter.
    drift_ms = stats[0]["confirmed"] * TICK_MS * (FAST_RATE - 1)
    more_ms = moved[1] - moved[0]
    if abs(more_ms - drift_ms) > 0.25 * drift_ms:
        problems.append(f"the fast joiner moved its schedule back {more_ms:.1f} ms more than the host, want "
                        f"{drift_ms:.0f} +- 25%: the clocks did not differ as set, or the sessions did not "
                        "keep up")
    gap = largest_gap(host, join)
    if gap is None:
        return problems + ["the two traces share no tick"], []
    ticks, at_tick, first_ms, last_ms = gap
    if ticks > GAP_LIMIT_TICKS:
        problems.append(f"the two sides confirmed tick {at_tick} {ticks:.2f} ticks apart "
                        f"(at most {GAP_LIMIT_TICKS})")
    report = [
        f"{stats[0]['confirmed']} ticks confirmed in {seconds:.0f} s (bed and plain replay included), "
        f"joiner's clock x{FAST_RATE}, {ONE_WAY_MS} +- {JITTER_MS} ms one way",
        f"largest gap between the two sides' confirming of a tick: {ticks:.2f} ticks at tick {at_tick}; "
        f"the joiner's mean lead {first_ms:.1f} ms over the first 1000 ticks, {last_ms:.1f} ms over the last",
        f"schedule moved back for the peer (host / joiner): {moved[0]} / {moved[1]} ms, the joiner "
        f"{more_ms:.1f} ms more, the drift {drift_ms:.0f} ms",
        f"rollbacks (host / joiner): {stats[0]['rollbacks']} / {stats[1]['rollbacks']}, deepest "
        f"{stats[0]['deepest']} / {stats[1]['deepest']}, input delay {stats[0]['delay']} / {stats[1]['delay']}, "
        f"stalls {stats[0]['stalls']} / {stats[1]['stalls']}, latest tick shown {stats[0]['late_ms']} / "
        f"{stats[1]['late_ms']} ms",
    ]
    return problems, report


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    args = parser.parse_args()
    status = netlab.unavailable_status(tools=("faketime",))
    if status is not None:
        return status
    replay, assets = os.path.abspath(args.replay), os.path.abspath(args.assets)
    return run_in_bed(lambda bed, work: play(bed, replay, assets, work),
                      "clocks at two rates across the bed")


if __name__ == "__main__":
    sys.exit(main())
