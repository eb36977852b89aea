#!/usr/bin/env python3
"""check_outcomes.py: reads korvastrum-replay's JSON lines on stdin and checks
that every one of the six round outcomes happened and that at least
--min-rounds rounds ended. Prints the count of each outcome.
Status 0 when all hold, 1 otherwise.
"""
import argparse
import json
import sys

# The six messages with the winner each one names.
OUTCOMES = [
    ("Zeleni tenk je ubio pticu. Plavi je pobedio.", 2),
    ("Plavi tenk je ubio pticu. Zeleni je pobedio.", 1),
    ("Zeleni tenk je ubio plavog. Zeleni je pobedio.", 1),
    ("Plavi tenk je ubio zelenog. Plavi je pobedio.", 2),
    ("Zeleni tenk je pregazio pticu. Plavi je pobedio.", 2),
    ("Plavi tenk je pregazio pticu. Zeleni je pobedio.", 1),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--min-rounds", type=int, default=50)
    parser.add_argument("--min-frames", type=int, default=0)
    args = parser.parse_args()

    counts = {message: 0 for message, _ in OUTCOMES}
    winners = dict(OUTCOMES)
    frames = 0
    ok = True
    for number, text in enumerate(sys.stdin, 1):
        frame = json.loads(text)
        frames += 1
        outcome = frame["outcome"]
        if outcome is None:
            continue
        message = outcome["message"]
        if message not in counts:
            print("line %d: unknown outcome message %r" % (number, message))
            ok = False
            continue
        if outcome["winner"] != winners[message]:
            print("line %d: %r names winner %d" % (number, message, outcome["winner"]))
            ok = False
        counts[message] += 1

    rounds = sum(counts.values())
    for index, (message, _) in enumerate(OUTCOMES, 1):
        print("outcome %d: %5d  %s" % (index, counts[message], message))
        if counts[message] == 0:
            ok = False
    print("rounds ended: %d, frames: %d" % (rounds, frames))
    if rounds < args.min_rounds:
        print("fewer than %d rounds ended" % args.min_rounds)
        ok = False
    if frames < args.min_frames:
        print("fewer than %d frames ran" % args.min_frames)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
