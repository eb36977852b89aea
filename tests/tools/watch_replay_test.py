#!/usr/bin/env python3
"""Desktop watchers of a desktop match in a page's room (web/relay.js), on
127.0.0.1.

Two replay tools play one match through a room (--room SITE_URL, --join
LINK); the host writes the match's watch link alone on a line of stderr
once the match runs, and so does the joiner, which heard it from the host.
A few seconds in, two replay tools watch it (--watch LINK, no SCRIPT), one
of them 3 s late (--watch-delay 3). Each prints only trace lines on stdout,
each line the host's line of the same tick, from its first to the match's
end; each exits 0 saying how the match ended (the joiner left). The
undelayed one prints its first line within 2 s of starting and shows each
tick at most 1 s after the host confirmed it; the delayed one 3 s later.
Then watch links that lead to no match end by name, status 1. Prints the
time to the first line and the watchers' lag behind the host.

usage: watch_replay_test.py --replay PATH --assets DIR --relay web/relay.js
"""
import argparse
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from online_replay_test import BLUE_KEYS, GREEN_KEYS, RUN_TIMEOUT_S, Side, key_script  # noqa: E402
from room_replay_test import Relay, link_of, relay_missing_status, wait_for  # noqa: E402

WATCH_LINE = re.compile(r"^(https?://\S+#watch=[A-Za-z0-9_-]{8,64})$")
DELAY_S = 3


def watch_link_of(side):
    for line in side.err:
        m = WATCH_LINE.match(line.rstrip("\n"))
        if m:
            return m.group(1)
    return None


def lags(host, watcher):
    """Seconds from the host's printing each of the watcher's lines to the watcher's."""
    at = {line: when for line, when in zip(host.out, host.out_at)}
    return sorted(when - at[line] for line, when in zip(watcher.out, watcher.out_at) if line in at)


def watch_match(replay, assets, work, relay):
    host_script = os.path.join(work, "host.keys")
    join_script = os.path.join(work, "join.keys")
    key_script(host_script, GREEN_KEYS, 600, seed=7)
    key_script(join_script, BLUE_KEYS, 450, seed=8)
    host = Side(replay, assets, [host_script, "--room", relay.url])
    link = wait_for(lambda: link_of(host) or host.proc.poll() is not None, RUN_TIMEOUT_S) and link_of(host)
    if not link:
        host.proc.kill()
        host.finish()
        return [f"the host gave no room link: {''.join(host.err)}"]
    join = Side(replay, assets, [join_script, "--join", link])
    watch = wait_for(lambda: watch_link_of(host) or host.proc.poll() is not None, RUN_TIMEOUT_S) and watch_link_of(host)
    problems = []
    if not watch or not watch.startswith(relay.url + "#watch=") or watch.split("#watch=")[1] == link.split("#room=")[1]:
        problems.append(f"the host's watch link {watch!r} is not the site's with a code of its own")
    watchers = []
    if watch:
        # A few seconds into the match.
        wait_for(lambda: len(host.out) >= 100 or host.proc.poll() is not None, RUN_TIMEOUT_S)
        for delay in (None, DELAY_S):
            started = time.monotonic()
            args = ["--watch", watch] + (["--watch-delay", str(delay)] if delay else [])
            watchers.append((Side(replay, assets, args), started, delay))
    statuses = [host.finish(), join.finish()] + [w.finish() for w, _, _ in watchers]
    said = "".join(host.err) + "".join(join.err) + "".join("".join(w.err) for w, _, _ in watchers)
    if statuses != [0] * len(statuses):
        return problems + [f"exit statuses {statuses}, want all 0:\n{said}"]
    if watch_link_of(join) != watch:
        problems.append(f"the joiner's watch link {watch_link_of(join)!r} is not the host's {watch!r}")
    figures = []
    for w, started, delay in watchers:
        who = f"the watcher{f' {delay} s late' if delay else ''}"
        if not w.out or w.out[0] not in host.out:
            problems.append(f"{who}'s first line is none of the host's: {w.out[:1]}")
            continue
        first = host.out.index(w.out[0])
        if w.out != host.out[first:]:
            problems.append(f"{who}'s {len(w.out)} lines are not the host's from its line {first + 1} to the end")
        if "the match ended: peerLeft" not in "".join(w.err):
            problems.append(f"{who} did not say how the match ended:\n{''.join(w.err)}")
        first_s = w.out_at[0] - started
        lag = lags(host, w)
        median, most = lag[len(lag) // 2], lag[-1]
        if delay is None and (first_s > 2 or most > 1):
            problems.append(f"{who}: first line {first_s:.2f} s after starting, at most {most:.2f} s behind the host")
        if delay and not DELAY_S - 0.2 <= median <= DELAY_S + 0.6:
            problems.append(f"{who} is {median:.2f} s behind the host, want about {DELAY_S}")
        figures.append(f"{who}: first line {first_s * 1000:.0f} ms after starting, from the host's line {first + 1}; "
                       f"behind the host's confirmed tick median {median * 1000:.0f} ms, most {most * 1000:.0f} ms")
    for line in figures:
        print("# " + line)
    return problems


def ends_by_name(replay, assets, relay):
    """Watch links that lead to no match end by the relay's refusal, status 1."""
    cases = [("no match at the code", relay.url + "#watch=noSuchMatch1", "watchRefused (noMatch)")]
    problems = []
    for name, link, said_end in cases:
        w = Side(replay, assets, ["--watch", link])
        status = w.finish()
        said = "".join(w.err)
        if status != 1 or w.out or f"the watch ended before the match did: {said_end}" not in said:
            problems.append(f"{name}: status {status}, want 1 with {said_end} and nothing on stdout:\n{said}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--relay", required=True)
    args = parser.parse_args()
    status = relay_missing_status()
    if status is not None:
        return status
    replay = os.path.abspath(args.replay)
    relay = Relay(os.path.abspath(args.relay))
    try:
        with tempfile.TemporaryDirectory() as work:
            problems = watch_match(replay, args.assets, work, relay)
            problems += ends_by_name(replay, args.assets, relay)
    finally:
        relay.close()
    for p in problems:
        print(p)
    print("watch replay: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
