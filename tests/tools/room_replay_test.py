#!/usr/bin/env python3
"""Two replay tools meet through a room of the page's relay (web/relay.js)
and play one match over the WebRTC data channel, as a desktop and a page do.

The host makes the room (--room SITE_URL) and writes its link alone on a
line of stderr; the joiner is given that link (--join LINK). As over ENet
(online_replay_test.py, whose helpers this uses): both exit 0, the side
whose script ends first having left and the other told so; both traces and
both recordings are the same, and the plain replay of the recording prints
the same frames. Then links that end before the match say why by the
page's names, status 1: the played room's link joined again (roomRefused,
roomSpent), a room that is not there (roomRefused, noRoom) and a relay
that does not answer (relayUnreachable).

Without --lab, on 127.0.0.1, the relay started here. With --lab, across the
project's network lab (tests/lab/netlab.py; root only, else skipped with
77): each tool behind a home router of the cone kind, the relay in the
server's namespace serving a site whose config.json names a STUN server
there (coturn, STUN only): the two meet directly, through the routers'
mappings. Prints the time from the link
to the first frame of play and the traffic each way.

usage: room_replay_test.py --replay PATH --assets DIR --relay web/relay.js [--lab]
Every run is bounded in time; the relay and the lab are taken down on every way out.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lab"))
from online_replay_test import BLUE_KEYS, GREEN_KEYS, RUN_TIMEOUT_S, Side, key_script, sides_alike, stats_in  # noqa: E402

LINK_LINE = re.compile(r"^(https?://\S+#room=[A-Za-z0-9_-]{8,64})$")
WIRE = re.compile(r"wire: sent (\d+) datagrams of (\d+) bytes, received (\d+) datagrams of (\d+) bytes .* in ([\d.]+) s")
LAB_PORT = 8000
STUN_PORT = 3478


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.02)
    return condition()


class Relay:
    """web/relay.js on a free port of 127.0.0.1; or in the lab's server
    namespace, serving `site` (its config.json), beside coturn answering STUN."""

    def __init__(self, relay_js, lab=None, site=None):
        env = dict(os.environ, NODE_PATH=os.environ.get("NODE_PATH", "/usr/share/nodejs"))
        self.stun = None
        if lab:
            server = lab.where["SERVER"]
            with open(os.path.join(site, "config.json"), "w") as f:
                f.write('{"relay": "", "iceServers": [{"urls": "stun:%s:%d"}]}' % (server, STUN_PORT))
            log = site + "-stun.log"
            self.stun = subprocess.Popen(
                ["ip", "netns", "exec", "np-srv", "turnserver", "--stun-only", "--no-cli", "--no-tls", "--no-dtls",
                 "-n", "--listening-ip", server, "--listening-port", str(STUN_PORT), "--userdb", log + ".db",
                 "--log-file", log, "--simple-log", "--no-stdout-log"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            if not wait_for(lambda: os.path.exists(log) and "Total General servers" in open(log).read(), 10):
                self.close()
                raise RuntimeError("coturn did not start answering STUN within 10 s")
            command = ["ip", "netns", "exec", "np-srv", "node", relay_js, str(LAB_PORT), "--bind", server,
                       "--site", site]
        else:
            command = ["node", relay_js, "0"]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                                     start_new_session=True)
        line = self.proc.stdout.readline()
        while line and "http://" not in line:
            line = self.proc.stdout.readline()
        found = re.search(r"http://[0-9.]+:\d+/", line)
        if not found:
            self.close()
            raise RuntimeError(f"the relay said no address: {line!r}")
        self.url = found.group(0)

    def close(self):
        for proc in (getattr(self, "proc", None), self.stun):
            if proc is not None and proc.poll() is None:
                os.killpg(proc.pid, 9)
            if proc is not None:
                proc.wait()


def link_of(side):
    for line in side.err:
        m = LINK_LINE.match(line.rstrip("\n"))
        if m:
            return m.group(1)
    return None


def tool(replay, assets, args, namespace=None):
    if namespace:
        return Side("ip", assets, ["netns", "exec", namespace, replay] + args)
    return Side(replay, assets, args)


def play(name, replay, assets, work, relay, namespaces=(None, None), host_ticks=330, join_ticks=250):
    host_script = os.path.join(work, name + "-host.keys")
    join_script = os.path.join(work, name + "-join.keys")
    key_script(host_script, GREEN_KEYS, host_ticks, seed=3)
    key_script(join_script, BLUE_KEYS, join_ticks, seed=4)
    host_record = os.path.join(work, name + "-host.rec")
    join_record = os.path.join(work, name + "-join.rec")

    host = tool(replay, assets, [host_script, "--room", relay.url, "--record", host_record], namespaces[0])
    link = wait_for(lambda: link_of(host) or host.proc.poll() is not None, RUN_TIMEOUT_S) and link_of(host)
    if not link:
        host.proc.kill()
        host.finish()
        return [f"{name}: the host gave no link: {''.join(host.err)}"], None
    given = time.monotonic()
    join = tool(replay, assets, [join_script, "--join", link, "--record", join_record], namespaces[1])
    statuses = (host.finish(), join.finish())
    said = "".join(host.err) + "".join(join.err)
    if statuses != (0, 0):
        return [f"{name}: exit statuses {statuses}, want (0, 0):\n{said}"], link
    problems = []
    for side, end in ((join, "localLeft"), (host, "peerLeft")):
        stats = stats_in(side.err)
        if stats is None or stats.get("end") != end:
            problems.append(f"{name}: want end={end}:\n{said}")
    if not link.startswith(relay.url + "#room="):
        problems.append(f"{name}: the link {link} is not at the site {relay.url}")
    problems += sides_alike(name, replay, assets, (host.out, join.out), (host_record, join_record))
    wire = WIRE.search("".join(join.err))
    first = join.out_at[0] - given if join.out_at else float("nan")
    channel = re.search(r"channel: (\w+)", "".join(join.err))
    if wire:
        seconds = float(wire.group(5))
        print(f"# {name}: first frame of play {first * 1000:.0f} ms after the link was given; the joiner sent "
              f"{int(wire.group(2)) / seconds:.0f} B/s and received {int(wire.group(4)) / seconds:.0f} B/s on the "
              f"wire (IP and UDP headers included), {channel.group(1) if channel else '?'}")
    return problems, link


def ends_before_the_match(replay, assets, work, relay, link, namespace=None):
    """Links that end before the match, each named as the page names it (status 1):
    the played room's link joined again, a room that is not there, a relay that
    does not answer (a closed port)."""
    script = os.path.join(work, "late.keys")
    key_script(script, BLUE_KEYS, 10, seed=5)
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    cases = [("the spent link", ["--join", link], "roomRefused", "the relay refused the room: roomSpent")]
    if namespace is None:
        cases += [("no such room", ["--join", relay.url + "#room=noSuchRoom1"], "roomRefused",
                   "the relay refused the room: noRoom"),
                  ("no relay", ["--room", f"http://127.0.0.1:{closed.getsockname()[1]}/"], "relayUnreachable", "why: ")]
    problems = []
    for name, args, reason, detail in cases:
        late = tool(replay, assets, [script] + args, namespace)
        status = late.finish()
        said = "".join(late.err)
        if status != 1 or f"the link ended before the match: {reason}" not in said or detail not in said:
            problems.append(f"{name}: status {status}, want 1 with {reason} and \"{detail}\":\n{said}")
    closed.close()
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--relay", required=True)
    parser.add_argument("--lab", action="store_true")
    args = parser.parse_args()
    if subprocess.run(["node", "-e", "require('ws')"], capture_output=True,
                      env=dict(os.environ, NODE_PATH=os.environ.get("NODE_PATH", "/usr/share/nodejs"))).returncode:
        print("skipped: node with the ws module (Debian: nodejs, node-ws) is needed for the relay")
        return 1 if os.environ.get("CI") == "true" else 77
    lab = None
    if args.lab:
        import netlab
        status = netlab.unavailable_status(tools=("turnserver",))
        if status is not None:
            return status
        lab = netlab.Lab()
        lab.up(10, 2, nat=("cone", "cone"))
    problems = []
    relay = None
    try:
        with tempfile.TemporaryDirectory() as work:
            site = os.path.join(work, "site")
            os.mkdir(site)
            relay = Relay(os.path.abspath(args.relay), lab, site)
            namespaces = ("np-a", "np-b") if lab else (None, None)
            found, link = play("cone-cone" if lab else "loopback", os.path.abspath(args.replay), args.assets, work,
                               relay, namespaces)
            problems += found
            if link and not found:
                problems += ends_before_the_match(os.path.abspath(args.replay), args.assets, work, relay, link,
                                                  namespaces[1])
            relay.close()
            relay = None
    finally:
        if relay:
            relay.close()
        if lab:
            lab.down()
    for p in problems:
        print(p)
    print("room replay: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
