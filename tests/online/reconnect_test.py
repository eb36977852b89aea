#!/usr/bin/env python3
"""A match survives a drop, across the network lab (tests/lab/netlab.sh):
two replay tools, host in np-a, joiner in np-b, both on the public segment,
each link delayed 10 +- 2 ms (20 +- 5 ms or so player to player). One lab
for every case:
  - cuts: one match cut three times in mid-match, for 2, 15 and 45 s: both
    sides play their whole scripts and exit 0, their traces equal each other
    and the plain replay of the recording, the recordings are the same file;
    after each cut both say "resumed:", and the time from the link back to
    the later of the two is printed (target: within 1 s);
  - past the limit: cut for 75 s: both end with status 1, the peer silent,
    between 60 and 65 s after the cut began (the real 60 s of the game,
    counted from the last packet heard: up to a tick before the cut);
  - moved: the joiner's address changes mid-match (netlab.sh move): the
    match goes on as above;
  - strangers: while the link is cut, three ENet strangers in np-srv claim
    the joiner's seat (enet_stranger --claim: a proof with a wrong secret, a
    replayed one, none): each is turned away by name (wrongProof, staleProof,
    noProof), and the real joiner comes back.
Exits 77 (skipped) unless run as root with the lab's programs installed
(under CI=true that is a failure).
usage: reconnect_test.py --replay PATH --assets DIR --stranger PATH [--case NAME]...
"""
import argparse
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tools"), os.path.join(HERE, "..", "lab")]
import netlab  # noqa: E402
from netbed_matrix_test import Match, check_alike, ended_within, run_in_bed, silenced, stats_of  # noqa: E402

# Each link's delay and jitter, ms.
LINK_DELAY_MS, LINK_JITTER_MS = 10, 2
CUTS_S = (2, 15, 45)
# The cuts' match is longer than the others: each cut comes CUT_EVERY_LINES
# lines of the host's trace after the match went on from the one before.
CUT_EVERY_LINES = 80
CUTS_TICKS = (640, 600)
CUT_AT_TICKS = (80, 150)
LIMIT_CUT_S = 75
# A side ends 60 s after the last packet it heard, which left the other side
# up to a tick (and a ms or two of the cut's own command) before the cut: the
# window's first 0.1 s is that.
LIMIT_WINDOW_S = (59.9, 65)
BACK_TARGET_S = 1.0
BACK_WAIT_S = 10
MOVED_TO = "10.77.0.3"
CLAIMS = (("wrong", "wrongProof"), ("replayed", "staleProof"), ("none", "noProof"))
CLAIM_SECONDS = 5


def wait(seconds):
    threading.Event().wait(seconds)  # the cut's length, not a wait for something


def said_count(side, word):
    """The side's lines on stderr that begin (after the program's name) with `word`."""
    return sum(1 for line in side.err if word in line.split()[:2])


def back_after(match, resumed_before, since):
    """Waits until both sides have said one more "resumed:" line than
    `resumed_before`; the seconds from `since` to the later, or None."""
    deadline = time.monotonic() + BACK_WAIT_S
    sides = (match.host, match.join)
    while time.monotonic() < deadline:
        if all(said_count(s, "resumed:") > n for s, n in zip(sides, resumed_before)):
            return time.monotonic() - since
        if any(s.proc.poll() is not None for s in sides):
            return None
        time.sleep(0.01)
    return None


def resumed_counts(match):
    return [said_count(s, "resumed:") for s in (match.host, match.join)]


def went_on(name, match, replay, assets, problems, drops):
    """The end of a match that must have gone on after `drops` drops."""
    statuses, said = match.finish()
    if statuses != (0, 0):
        return problems + [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"]
    problems = problems + check_alike(name, match, replay, assets)
    for who, side in (("host", match.host), ("joiner", match.join)):
        if stats_of(side, f"{name} {who}")["resumes"] < drops:
            problems.append(f"{name}: the {who} went on fewer than {drops} times after a drop:\n{''.join(side.err)}")
    return problems


def cuts(bed, replay, assets, work):
    name = "cuts"
    match = Match(name, replay, assets, work, ticks=CUTS_TICKS)
    problems, figures = [], []
    for seconds in CUTS_S:
        at_tick = len(match.host.out) + CUT_EVERY_LINES
        if not match.running(at_tick):
            problems.append(f"{name}: the match never reached tick {at_tick}")
            break
        before = resumed_counts(match)
        bed.cut(True)
        try:
            wait(seconds)
        finally:
            bed.cut(False)
        back = back_after(match, before, time.monotonic())
        if back is None:
            problems.append(f"{name}: after the {seconds} s cut a side never said it went on")
            break
        figures.append(back)
        if back > BACK_TARGET_S:
            problems.append(f"{name}: {back:.2f} s from the link back after the {seconds} s cut to both "
                            f"playing again (target {BACK_TARGET_S} s)")
    problems = went_on(name, match, replay, assets, problems, len(CUTS_S))
    return problems, f"{name}: the match went on after cuts of " + \
        ", ".join(f"{s} s ({b:.2f} s from the link back to both playing)" for s, b in zip(CUTS_S, figures))


def past_the_limit(bed, replay, assets, work):
    name = "cut_75_s"
    match = Match(name, replay, assets, work)
    took = None
    try:
        if match.running(CUT_AT_TICKS[0]):
            began = time.monotonic()
            bed.cut(True)
            cutting = time.monotonic() - began
            took = [t if t is None else t + cutting
                    for t in ended_within((match.host.proc, match.join.proc), LIMIT_CUT_S)]
    finally:
        bed.cut(False)
    statuses, said = match.finish()
    problems = silenced(name, statuses, said, (("host", match.host), ("joiner", match.join)))
    if took is None or None in took or not all(LIMIT_WINDOW_S[0] <= t <= LIMIT_WINDOW_S[1] for t in took):
        problems.append(f"{name}: the sides ended {took} s into the cut, want within {LIMIT_WINDOW_S} s")
        return problems, None
    return problems, f"{name}: both ended with the peer silent, status 1, {took[0]:.1f} / {took[1]:.1f} s into the cut"


def longest_pause(side):
    """The longest time between two lines of the side's trace, s."""
    return max((b - a for a, b in zip(side.out_at, side.out_at[1:])), default=0)


def moved(bed, replay, assets, work):
    """The joiner's address changes: its datagrams come from the new one, which
    ENet does not take on the old connection; the host sees a newcomer, who
    proves himself. (The pause may stay under the second after which the
    screen speaks, so it is measured from the traces.)"""
    name = "moved"
    match = Match(name, replay, assets, work)
    if not match.running(CUT_AT_TICKS[1]):
        match.finish()
        return [f"{name}: the match never reached tick {CUT_AT_TICKS[1]}"], None
    old = bed.where["B"]
    bed.move("b", MOVED_TO)
    try:
        problems = went_on(name, match, replay, assets, [], 1)
    finally:
        bed.move("b", old)
    pauses = [longest_pause(side) for side in (match.host, match.join)]
    return problems, f"{name}: the joiner moved from {old} to {MOVED_TO} and the match went on, the longest " \
        f"pause in the traces {pauses[0]:.2f} / {pauses[1]:.2f} s"


def strangers(bed, replay, assets, work, tool):
    name = "strangers"
    match = Match(name, replay, assets, work)
    if not match.running(CUT_AT_TICKS[1]):
        match.finish()
        return [f"{name}: the match never reached tick {CUT_AT_TICKS[1]}"], None
    before = resumed_counts(match)
    problems, answers = [], {}
    bed.cut(True)
    try:
        deadline = time.monotonic() + 5
        while said_count(match.host, "waiting:") == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        claims = {how: subprocess.Popen(["ip", "netns", "exec", "np-srv", tool, bed.where["A"], str(match.host.port),
                                         str(CLAIM_SECONDS), "--claim", how], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
                  for how, _ in CLAIMS}
        for how, proc in claims.items():
            answers[how] = proc.communicate(timeout=CLAIM_SECONDS + 10)[0].strip()
    finally:
        bed.cut(False)
    back = back_after(match, before, time.monotonic())
    if back is None:
        problems.append(f"{name}: the real joiner never came back")
    for how, refusal in CLAIMS:
        if not answers.get(how, "").endswith(f"refused as {refusal}"):
            problems.append(f"{name}: the stranger claiming with {how} was not refused as {refusal}: {answers.get(how)}")
    problems = went_on(name, match, replay, assets, problems, 1)
    refused = stats_of(match.host, name + " host").get("newcomers_refused", 0) if not problems else len(CLAIMS)
    if refused < len(CLAIMS):
        problems.append(f"{name}: the host counts {refused} newcomers refused, want {len(CLAIMS)} at least")
    return problems, f"{name}: " + "; ".join(f"{how}: {answers.get(how)}" for how, _ in CLAIMS) + \
        ", and the joiner came back"


CASES = ("cuts", "moved", "strangers", "past_the_limit")


def run(bed, replay, assets, work, tool, only):
    bed.up(LINK_DELAY_MS, LINK_JITTER_MS)
    problems, said = [], []
    cases = {"cuts": lambda: cuts(bed, replay, assets, work),
             "moved": lambda: moved(bed, replay, assets, work),
             "strangers": lambda: strangers(bed, replay, assets, work, tool),
             "past_the_limit": lambda: past_the_limit(bed, replay, assets, work)}
    for name in only or CASES:
        found, line = cases[name]()
        problems += found
        if line:
            said.append(line)
            print(line, flush=True)
    return problems, said


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--stranger", required=True, help="the enet_stranger program")
    parser.add_argument("--case", action="append", choices=CASES, help="only this case (may be repeated)")
    args = parser.parse_args()
    status = netlab.unavailable_status()
    if status is not None:
        return status
    replay, assets, tool = (os.path.abspath(p) for p in (args.replay, args.assets, args.stranger))
    return run_in_bed(lambda bed, work: run(bed, replay, assets, work, tool, args.case), "reconnect (host / joiner)")


if __name__ == "__main__":
    sys.exit(main())
