"""The network lab (netlab.sh beside this file) for the Python tests.

    status = netlab.unavailable_status(tools=("faketime",))  # None, 77 (skipped) or 1 (under CI)
    lab = netlab.Lab()
    lab.up(delay_ms, jitter_ms, nat=("none", "none")); lab.loss(10); lab.cut(True); lab.move("b", "10.77.0.3"); lab.down()
    lab.where["A"]  # the lab's addresses (netlab.sh where)
"""
import os
import subprocess

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "netlab.sh")
SKIP = 77


def _run(*args, timeout=60):
    return subprocess.run(["bash", SCRIPT, *map(str, args)], capture_output=True, text=True, timeout=timeout)


class Lab:
    def __init__(self):
        self.where = dict(line.split("=", 1) for line in _run("where").stdout.split())

    def __call__(self, *args):
        result = _run(*args)
        if result.returncode != 0:
            raise RuntimeError(f"netlab.sh {' '.join(map(str, args))} failed: {result.stderr.strip()}")

    def up(self, delay_ms=0, jitter_ms=0, nat=("none", "none")):
        """Delay and jitter on each player's link to the public segment
        (player to player one way: twice that), each player behind a router
        of the NAT kind given (none, cone, symmetric)."""
        self("up", delay_ms, jitter_ms, *nat)

    def loss(self, percent):
        self("loss", percent)

    def cut(self, on):
        self("cut", "on" if on else "off")

    def move(self, player, address):
        """Player "a" or "b" (on the public segment) takes `address` there
        in place of its own."""
        self("move", player, address)

    def down(self):
        self("down")


def unavailable_status(tools=()):
    """None when the lab can be made here (root, its programs and `tools`
    installed); else says why not and gives the exit status: 77 (skipped),
    or 1 under CI, which runs as root with the lab's packages installed."""
    result = _run("check", *tools)
    if result.returncode == 0:
        return None
    why_not = result.stdout.strip() or result.stderr.strip()
    if os.environ.get("CI") == "true":
        print(f"FAILED: the network lab cannot be made under CI: {why_not}")
        return 1
    print(f"skipped: {why_not}")
    return SKIP
