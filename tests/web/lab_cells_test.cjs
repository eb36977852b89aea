// Two game pages behind home routers: for each pair of NAT kinds {none,
// cone, symmetric} of the two players' routers in the network lab
// (tests/lab/netlab.sh; 40 +- 10 ms one way on each router's link to the
// public segment, so 40 from a player to the server and 80 +- 20 from
// player to player), the site, the relay and the TURN server served
// by `web.sh PORT --bind SERVER --site DIR --turn --turn-allow LAB` in the
// server's namespace, the pages in Chromium as shipped (host addresses
// behind mDNS names, which nothing in the lab resolves). In every cell both
// pages play a short scripted match to its end, their traces are the native
// replay tool's run of the recording, and the pair they use is what the
// routers allow: direct where either player has no NAT or both routers are
// cones, through the TURN server where a symmetric router stands against
// any NAT. With a STUN server alone (coturn --stun-only, named in the
// site's config.json): cone against cone plays directly, symmetric against
// symmetric ends on both pages with iceFailed within the link's connect
// time (net/web_transport.h). Each page's status line says how it is
// connected.
//
//   node lab_cells_test.cjs --site DIR --native REPLAY --assets DIR --web-sh scripts/web.sh
//
// Prints one row per cell: connected or not, the pair's kind and candidate
// types, the time from opening the link to the first frame of play (the
// target: 3 s; the test allows FIRST_FRAME_LIMIT_MS, for slow machines),
// the bytes a second the server received during the match (both pages'
// traffic through the TURN server where relayed) and each page's game
// bytes a second. Skipped (status 77) unless root with the lab's
// tools and coturn; under CI=true that is a failure.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const childProcess = require("node:child_process");
const { after, test } = require("node:test");
const netbedTools = require("./netbed.cjs");
const online = require("./online_match.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const PORT = 8000;
const STUN_PORT = 3478;
const TICK_MS = 30;
// The link's own limit on finding a way to the other page (CONNECT_MS),
// and what a slow machine may add to it.
const CONNECT_MS = 15000;
const CONNECT_SLACK_MS = 5000;
const FIRST_FRAME_LIMIT_MS = 6000;
const KINDS = ["none", "cone", "symmetric"];
const GAME_WINDOW = { args: ["--window-size=800,640"], viewport: { width: 800, height: 640 } };

const theory = (a, b) => (a === "none" || b === "none" || (a === "cone" && b === "cone") ? "direct" : "relayed");
const CELLS = [
  ...KINDS.flatMap((a) => KINDS.map((b) => ({ nat: [a, b], turn: true, want: theory(a, b) }))),
  { nat: ["cone", "cone"], turn: false, want: "direct" },
  { nat: ["symmetric", "symmetric"], turn: false, want: "iceFailed" },
];

const bed = netbedTools.open("lab_cells_test", { tools: ["turnserver"] });
const problems = [];
const { gamePage, waitFor, waitWithin, tickAtLeast, holdUntil, roundsEnded, inRound } = online.pageTools(problems);
const rows = [];
setTimeout(() => {
  console.log("lab_cells_test: FAILED, the run took longer than 400 s");
  process.exit(1);
}, 400000).unref();

after(() => bed.down());

// The bytes the server's namespace has received on its link.
function serverReceived() {
  return Number(childProcess.execFileSync("ip", ["netns", "exec", "np-srv", "cat",
                                                 "/sys/class/net/eth0/statistics/rx_bytes"]).toString());
}

// The site with a config.json naming the lab's STUN server, and coturn
// answering STUN alone in the server's namespace.
async function stunOnly() {
  const site = fs.mkdtempSync(path.join(bed.work, "site-"));
  fs.cpSync(path.resolve(option("site")), site, { recursive: true });
  fs.writeFileSync(path.join(site, "config.json"),
                   JSON.stringify({ relay: "", iceServers: [{ urls: `stun:${bed.where.SERVER}:${STUN_PORT}` }] }));
  const log = path.join(site, "..", `${path.basename(site)}-stun.log`);
  const stun = bed.lab.spawnIn("np-srv", "turnserver", [
    "--stun-only", "--no-cli", "--no-tls", "--no-dtls", "-n", "--listening-ip", bed.where.SERVER,
    "--listening-port", String(STUN_PORT), "--userdb", `${log}.db`, "--log-file", log, "--simple-log",
    "--no-stdout-log"], { stdio: "ignore" });
  // Ready once its servers are set up (as web.sh waits for coturn).
  const end = Date.now() + 10000;
  while (!(fs.existsSync(log) && fs.readFileSync(log, "utf8").includes("Total General servers"))) {
    if (stun.exitCode !== null || Date.now() > end) {
      throw new Error(`coturn did not start (${stun.exitCode === null ? "10 s" : `status ${stun.exitCode}`}): ` +
                      (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").slice(-5).join("\n") : ""));
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return { site, stun };
}

async function playCell(cell) {
  const name = `${cell.nat.join(" / ")}${cell.turn ? "" : ", STUN only"}`;
  await bed.up({ oneWayMs: 80, jitterMs: 20, loss: 0, nat: cell.nat });
  let stun = null;
  const browsers = [];
  try {
    let site = path.resolve(option("site"));
    const args = [];
    if (cell.turn) {
      args.push("--turn", "--turn-allow", bed.where.PUBLIC_NET);
    } else {
      ({ site, stun } = await stunOnly());
    }
    const served = await bed.serve("bash", [path.resolve(option("web-sh")), String(PORT), "--bind", bed.where.SERVER,
                                            "--site", site, ...args], PORT);
    browsers.push(await bed.browserIn("np-a", GAME_WINDOW), await bed.browserIn("np-b", GAME_WINDOW));
    const host = await gamePage(browsers[0], served.url);
    await host.click("#play-online");
    await waitFor(host, () => document.getElementById("room-link").textContent.includes("#room="));
    const link = await host.evaluate(() => document.getElementById("room-link").textContent);
    await waitFor(host, () => window.korvastrum.state === "waiting");
    const opened = Date.now();
    const guest = await gamePage(browsers[1], link);
    const pages = [host, guest];

    if (cell.want === "iceFailed") {
      const reasons = await Promise.all(pages.map((page) =>
        waitWithin(page, CONNECT_MS + CONNECT_SLACK_MS, () => window.korvastrum.state === "ended")
          .then(() => page.evaluate(() => [window.korvastrum.reason,
                                           document.getElementById("online-status").textContent]))));
      const tookMs = Date.now() - opened;
      for (const [reason, status] of reasons) {
        assert.equal(reason, "iceFailed", `${name}: ${status}`);
        assert.match(status, /could not reach each other.*TURN server/, name);
      }
      assert.ok(tookMs <= CONNECT_MS + CONNECT_SLACK_MS, `${name}: iceFailed after ${tookMs} ms`);
      rows.push([name, "no (iceFailed on both pages)", "-", `${tookMs} (to iceFailed)`, "-", "-", "-"]);
      return;
    }

    await waitFor(guest, () => window.korvastrum.firstPlayFrameMs !== null);
    const firstFrameMs = Date.now() - opened;
    for (const page of pages) await waitFor(page, () => window.korvastrum.state === "playing");
    const receivedAt = [serverReceived(), Date.now()];
    // Green fires at the bird and ends round 1; SPACE on the guest's page
    // starts round 2, where both tanks turn and drive until the page has
    // said how it is connected; ESC on the host's ends the match.
    await holdUntil(host, "ControlLeft", roundsEnded, 1);
    await holdUntil(guest, "Space", inRound, 2);
    const start = await guest.evaluate(() => window.korvastrum.tick());
    await host.keyboard.down("ArrowRight");
    await guest.keyboard.down("ArrowLeft");
    await tickAtLeast(guest, start + 30);
    await host.keyboard.down("ArrowUp");
    await guest.keyboard.down("ArrowUp");
    const connections = await Promise.all(pages.map((page) =>
      waitFor(page, () => window.korvastrum.connection && window.korvastrum.connection.kind)
        .then(() => page.evaluate(() => ({ ...window.korvastrum.connection,
                                            status: document.getElementById("online-status").textContent })))));
    await tickAtLeast(host, start + 90);
    for (const key of ["ArrowRight", "ArrowUp"]) await host.keyboard.up(key);
    await host.keyboard.down("Escape");
    const ends = await Promise.all(pages.map((page) =>
      waitFor(page, () => window.korvastrum.end !== null).then(() => page.evaluate(() => window.korvastrum.end))));
    const received = serverReceived() - receivedAt[0];
    const seconds = (Date.now() - receivedAt[1]) / 1000;
    await host.keyboard.up("Escape");
    for (const key of ["ArrowLeft", "ArrowUp"]) await guest.keyboard.up(key);

    assert.deepEqual(ends.map((end) => [end.status, end.reason]), [[0, "localLeft"], [0, "peerLeft"]], name);
    assert.equal(ends[1].recording, ends[0].recording, name);
    const native = online.nativeRun(option("native"), option("assets"), ends[0].recording);
    const [hostTrace, guestTrace] = await Promise.all(pages.map((page) => page.evaluate(() => window.korvastrum.trace)));
    online.assertTracesNative({ [`${name} host`]: hostTrace, [`${name} guest`]: guestTrace }, native.lines);
    const kinds = connections.map((c) => c.kind);
    assert.deepEqual(kinds, [cell.want, cell.want], `${name}: ${JSON.stringify(connections)}`);
    const said = cell.want === "direct" ? /connected directly/ : /connected through the TURN server/;
    for (const c of connections) assert.match(c.status, said, name);
    // What each page sent of the game; relayed, all of it went through the server.
    const sent = ends.map((end) => end.bytesSent / seconds);
    if (cell.want === "relayed") {
      assert.ok(received / seconds > sent[0] + sent[1], `${name}: the server received ${received} bytes in ` +
                `${seconds.toFixed(1)} s, less than the pages sent`);
    }
    assert.ok(firstFrameMs <= FIRST_FRAME_LIMIT_MS,
              `${name}: the first frame of play came ${firstFrameMs} ms after the link was opened`);
    rows.push([name, "yes", `${cell.want} (host ${connections[0].local} / ${connections[0].remote}, ` +
               `guest ${connections[1].local} / ${connections[1].remote})`, String(firstFrameMs),
               `${(received / seconds).toFixed(0)}`, sent.map((b) => b.toFixed(0)).join(" / "),
               `${ends[0].ticks} (${(ends[0].ticks * TICK_MS / 1000).toFixed(1)} s)`]);
  } finally {
    for (const browser of browsers) await browser.close().catch(() => {});
    if (stun) netbedTools.killGroup(stun);
    bed.down();
  }
}

for (const cell of CELLS) {
  test(`${cell.nat.join(" behind, ")} behind${cell.turn ? ", with TURN" : ", STUN only"}: ${cell.want}`, async () => {
    await playCell(cell);
  });
}

test("the pages reported no error, and the cells' figures", () => {
  console.log("| routers (host / guest) | connected | pair (local / remote candidate) | first frame ms | " +
              "server received B/s | game B/s sent, host / guest | ticks |");
  console.log("|---".repeat(7) + "|");
  for (const row of rows) console.log(`| ${row.join(" | ")} |`);
  assert.deepEqual(problems, []);
});
