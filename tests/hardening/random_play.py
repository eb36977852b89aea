#!/usr/bin/env python3
"""random_play.py: writes a korvastrum-replay key script of random play.

    random_play.py [--seed S] [--ticks N] OUT

The script starts with six short scripted rounds, one for each way a round
can end, then random play from a fixed seed until at least N ticks (default
6000) are written. Random play holds the keys of both tanks for random
stretches (turning, speeding up, braking, firing) and presses SPACE now and
then, so the round-end screen is left and many rounds are played. ESC is
never held, so the run ends when the script runs out.

The same seed always gives the same file: only random.Random.random() is used,
whose sequence is fixed for a given seed.
"""
import argparse
import random
import sys

# Scan codes of the two tanks and the shared keys.
GREEN = {"left": 75, "right": 77, "faster": 72, "slower": 80, "fire": 29}
BLUE = {"left": 32, "right": 34, "faster": 19, "slower": 33, "fire": 30}
SPACE = 57


def hold(ticks, *keys):
    """`ticks` lines, each holding the given keys."""
    return [list(keys) for _ in range(ticks)]


def next_round():
    """Waits out the round-end screen and leaves it with SPACE.

    The wait is long enough for every scripted outcome below to have happened
    (extra ticks on the round-end screen are harmless polls), and the SPACE
    tick is also the first frame of the next round, where SPACE does nothing.
    """
    return hold(40) + hold(1, SPACE)


def scripted_rounds():
    """Six rounds, each ending in one of the six outcomes, in rule order.

    Every round starts from the starting places: green at (488, 216) facing
    left (90), blue at (104, 216) facing right (270), the bird's box at
    (304, 224) 32 x 32 between them on the same row.
    """
    lines = []
    # 1. Green fires once along the row: the bullet starts near x = 490,
    #    y = 236 and flies left 9 a frame into the bird's box (x 304..336).
    lines += ["# outcome 1: green shoots the bird"]
    lines += hold(1, GREEN["fire"]) + hold(30) + next_round()
    # 2. The same for blue, flying right.
    lines += ["# outcome 2: blue shoots the bird"]
    lines += hold(1, BLUE["fire"]) + hold(30) + next_round()
    # 3 and 4: both tanks turn to heading 0 (30 turns of 3 degrees), drive up
    # to the top clamp (y = 32), brake, and one of them turns back to face the
    # other; its bullet then flies along y ~ 52, far above the bird, into the
    # other tank's box (y 40..72).
    def climb():
        return (hold(30, GREEN["right"], BLUE["left"]) +
                hold(90, GREEN["faster"], BLUE["faster"]) +
                hold(15, GREEN["slower"], BLUE["slower"]))
    lines += ["# outcome 3: green shoots blue"]
    lines += climb() + hold(30, GREEN["left"]) + hold(1, GREEN["fire"]) + hold(50) + next_round()
    lines += ["# outcome 4: blue shoots green"]
    lines += climb() + hold(30, BLUE["right"]) + hold(1, BLUE["fire"]) + hold(50) + next_round()
    # 5. Green drives left into the bird: its box (x + 8) reaches the bird's
    #    right edge 336 after about 160 pixels, some 55 frames at top speed.
    lines += ["# outcome 5: green runs over the bird"]
    lines += hold(80, GREEN["faster"]) + next_round()
    # 6. Blue drives right into the bird the same way.
    lines += ["# outcome 6: blue runs over the bird"]
    lines += hold(80, BLUE["faster"]) + next_round()
    return lines


class RandomKeys:
    """Keys held for random stretches: each key flips between held and
    released with a small chance per tick, so holds last several ticks."""

    # Chance per tick that a released key gets pressed, and that a held one
    # is let go.
    PRESS = {"left": 0.06, "right": 0.06, "faster": 0.05, "slower": 0.05, "fire": 0.08}
    RELEASE = {"left": 0.12, "right": 0.12, "faster": 0.12, "slower": 0.2, "fire": 0.2}

    def __init__(self, rng, codes):
        self.rng = rng
        self.codes = codes
        self.held = {name: False for name in codes}

    def tick(self):
        for name in self.codes:
            chance = self.RELEASE[name] if self.held[name] else self.PRESS[name]
            if self.rng.random() < chance:
                self.held[name] = not self.held[name]
        return [self.codes[name] for name in self.codes if self.held[name]]


def random_play(seed, ticks):
    rng = random.Random(seed)
    green = RandomKeys(rng, GREEN)
    blue = RandomKeys(rng, BLUE)
    lines = []
    for _ in range(ticks):
        keys = green.tick() + blue.tick()
        if rng.random() < 0.08:
            keys.append(SPACE)
        lines.append(keys)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--ticks", type=int, default=6000)
    parser.add_argument("out")
    args = parser.parse_args()

    lines = ["# random play, seed %d" % args.seed] + scripted_rounds()
    scripted = sum(1 for line in lines if not isinstance(line, str))
    lines += ["# random play"] + random_play(args.seed, max(0, args.ticks - scripted))
    with open(args.out, "w", encoding="ascii") as out:
        for line in lines:
            out.write(line if isinstance(line, str) else " ".join(str(code) for code in line))
            out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
