#!/usr/bin/env python3
"""Two real game windows play one online match through a page's room.

As tests/online/two_windows_test.py does over ENet (whose match this plays),
but the host makes a room at the relay (`korvastrum --room SITE_URL`, the
relay web/relay.js started here on 127.0.0.1) and the other joins the link
it gives (`korvastrum --join LINK`). Before the friend comes, the host's
window shows the room's link in the game's own font under "Posalji drugom
igracu ovu vezu:", and stdout has the link alone on a line. Then xdotool
keys drive both tanks, both recordings are the same, and the last pictures
are the replay's.

usage: room_windows_test.py --game PATH --replay PATH --assets DIR --relay web/relay.js
Exits 77 (skipped) when Xvfb, xdotool, ImageMagick or node with ws is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "online"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from online_window_test import MESSAGE_Y, shows_text  # noqa: E402
from room_replay_test import LINK_LINE, Relay  # noqa: E402
from session import Failure, wait_for  # noqa: E402
import two_windows_test  # noqa: E402

SKIP = 77


def room_join(host):
    """The link alone on a line of the host's stdout, checked on its waiting screen."""
    link = wait_for(lambda: next((m.group(1) for m in map(LINK_LINE.match, open(host.log).read().splitlines())
                                  if m), None), two_windows_test.PATIENCE)
    if not link:
        raise Failure(f"the host gave no link:\n{host.session.log_tail(host.name)}")
    host.window = wait_for(host.find_window, two_windows_test.PATIENCE)
    shown = wait_for(lambda: (lambda rows: shows_text(rows, "Posalji drugom igracu ovu vezu:", MESSAGE_Y)
                              and shows_text(rows, link[:78], MESSAGE_Y + 20))(screen_rows(host)),
                     two_windows_test.PATIENCE)
    if not shown:
        raise Failure(f"the host's waiting screen does not show the link {link}")
    print(f"room windows: the host's screen shows the link {link}")
    return ["--join", link]


def screen_rows(side):
    raw = side.picture()
    width = two_windows_test.WIDTH * 3
    return [raw[y * width:(y + 1) * width] for y in range(two_windows_test.HEIGHT)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--relay", required=True)
    args = parser.parse_args()
    missing = [t for t in ("Xvfb", "xdotool", "import", "convert", "node") if shutil.which(t) is None]
    env = dict(os.environ, NODE_PATH=os.environ.get("NODE_PATH", "/usr/share/nodejs"))
    if not missing and subprocess.run(["node", "-e", "require('ws')"], capture_output=True, env=env).returncode:
        missing.append("node's ws")
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    relay = Relay(os.path.abspath(args.relay))
    try:
        two_windows_test.play(os.path.abspath(args.game), os.path.abspath(args.replay), os.path.abspath(args.assets),
                              host_args=("--room", relay.url), join_args=room_join)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        relay.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
