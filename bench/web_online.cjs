// The page's CPU while playing online against the page playing locally, in
// one run. One headless Chromium plays at one keyboard; two more play one
// online match through a relay started in this process (web/relay.js's
// startRelay, which serves the site too) on 127.0.0.1. Each is measured in
// the same two phases:
//   idle      a round standing still, no key held;
//   turning   both tanks turning in place (every frame changes): locally
//             one page holds both tanks' left keys (ArrowLeft and D), online
//             each page holds ArrowLeft, which steers its own tank.
// A figure is the user plus system time of the whole browser (every process
// it started) over the phase's wall time, in percent of one core; the two
// online browsers are measured over the same wall time. The relay's own CPU
// (this node process) is printed beside them. After the runs come the
// medians per phase, each online page's ratio to the local page, and whether
// it is within the phase's target (TARGETS); beside each figure the share of
// WebRTC's own threads in it (WEBRTC_THREADS). Each page counts as standing
// still once it has stood still for SETTLE_MS (bench/web_cpu.cjs). The
// machine's load average is printed before and after.
//
//   NODE_PATH=/usr/share/nodejs node bench/web_online.cjs --site DIR [--seconds N] [--runs N]
//
// ws (for the relay) comes from NODE_PATH; Chromium as tests/web/harness.cjs
// finds it. Exit status: 0 measured, every ratio within its target; 1
// measured, some ratio above it; 2 nothing to measure (no site, a page that
// did not start or connect).
"use strict";

const path = require("node:path");
const os = require("node:os");
const harness = require("../tests/web/harness.cjs");
const { sleep, cpuShares, treeThreadSeconds, median, loadAverage: load, SETTLE_MS } = require("./web_cpu.cjs");
const { startRelay } = require("../web/relay.js");

// The most each online page may cost against the local page, per phase.
const TARGETS = { idle: 2.0, turning: 1.5 };
// WebRTC's own threads: its worker and network thread in the page's
// process, and the threads that carry its packets and their messages
// between the page's process and the network service (each process's IO
// thread, which a local page standing still hardly wakes).
const WEBRTC_THREADS = /^(WebRTC_|Chrome_ChildIOT)/;
const PATIENCE_MS = 30000;
const options = { seconds: "10", runs: "3" };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.site) {
  console.error("web_online: --site is missing");
  process.exit(2);
}
const seconds = Number(options.seconds);
const runs = Number(options.runs);

// A browser showing `url`, once the game runs in it.
async function gameBrowser(url) {
  const browser = await harness.launchBrowser();
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.korvastrum !== undefined, { timeout: PATIENCE_MS });
  return { browser, page, pid: browser.child.pid };
}

// Each side's CPU share, the share of its WebRTC threads in it, and the
// relay's, over the same wall time.
async function measure(sides) {
  const relay0 = process.cpuUsage();
  const webrtc0 = sides.map((side) => treeThreadSeconds(side.pid, WEBRTC_THREADS));
  const wall0 = process.hrtime.bigint();
  const shares = await cpuShares(sides.map((side) => side.pid), seconds * 1000);
  const used = process.cpuUsage(relay0);
  const wall = Number(process.hrtime.bigint() - wall0) / 1e9;
  const webrtc = sides.map((side, i) => (100 * (treeThreadSeconds(side.pid, WEBRTC_THREADS) - webrtc0[i])) / wall);
  return { shares, webrtc, relay: (100 * (used.user + used.system)) / 1e6 / wall };
}

// Per run {idle, turning}: the sides' shares with no key held, every run,
// then with `held[i]` held on side i, every run (a key makes the page read
// the pads again for a while: no run standing still comes after one).
async function phases(sides, held) {
  const results = [];
  for (let run = 1; run <= runs; run++) results.push({ idle: await measure(sides) });
  for (const [i, side] of sides.entries()) for (const key of held[i]) await side.page.keyboard.down(key);
  for (const result of results) result.turning = await measure(sides);
  for (const [i, side] of sides.entries()) for (const key of held[i]) await side.page.keyboard.up(key);
  return results;
}

async function localRuns(url) {
  const local = await gameBrowser(url);
  try {
    await sleep(SETTLE_MS);  // the round standing still
    return await phases([local], [["ArrowLeft", "KeyD"]]);
  } finally {
    await local.browser.close();
  }
}

async function onlineRuns(url) {
  const sides = [];
  try {
    const host = await gameBrowser(url);
    sides.push(host);
    await host.page.click("#play-online");
    await host.page.waitForFunction(() => document.getElementById("room-link").textContent.includes("#room="),
                                    { timeout: PATIENCE_MS });
    const link = await host.page.evaluate(() => document.getElementById("room-link").textContent);
    sides.push(await gameBrowser(link));
    for (const side of sides) {
      await side.page.waitForFunction(() => window.korvastrum.state === "playing", { timeout: PATIENCE_MS });
    }
    await sleep(SETTLE_MS);
    const results = await phases(sides, [["ArrowLeft"], ["ArrowLeft"]]);
    const state = await Promise.all(sides.map((side) => side.page.evaluate(() => window.korvastrum.state)));
    if (state.some((s) => s !== "playing")) throw new Error(`the match did not last the runs: ${state}`);
    return results;
  } finally {
    for (const side of sides) await side.browser.close();
  }
}

async function main() {
  console.log(`load average before: ${load()}  (${os.cpus().length} cores)`);
  const relay = await startRelay({ port: 0, site: path.resolve(options.site) });
  let local;
  let online;
  try {
    const url = `http://127.0.0.1:${relay.port}/`;
    local = await localRuns(url);
    online = await onlineRuns(url);
  } finally {
    await relay.close();
  }
  for (let run = 0; run < runs; run++) {
    for (const phase of ["idle", "turning"]) {
      const [l] = local[run][phase].shares;
      const [h, g] = online[run][phase].shares;
      const [wl] = local[run][phase].webrtc;
      const [wh, wg] = online[run][phase].webrtc;
      console.log(`run ${run + 1} ${phase.padEnd(8)} local ${l.toFixed(2)} %  host ${h.toFixed(2)} %  ` +
                  `guest ${g.toFixed(2)} %   (WebRTC's threads ${wl.toFixed(2)}, ${wh.toFixed(2)}, ${wg.toFixed(2)} %; ` +
                  `relay ${online[run][phase].relay.toFixed(2)} %)`);
    }
  }
  console.log(`load average after: ${load()}`);
  console.log(`medians of ${runs} runs of ${seconds} s per phase, % of one core (whole browser):`);
  let missed = false;
  for (const phase of ["idle", "turning"]) {
    const target = TARGETS[phase];
    const l = median(local.map((r) => r[phase].shares[0]));
    const verdicts = ["host", "guest"].map((name, i) => {
      const share = median(online.map((r) => r[phase].shares[i]));
      const webrtc = median(online.map((r) => r[phase].webrtc[i]));
      const ratio = l > 0 ? share / l : Infinity;
      missed ||= !(ratio <= target);
      return `${name} ${share.toFixed(2)} % = ${ratio.toFixed(2)} x local (${ratio <= target ? "within" : "ABOVE"} ` +
             `${target}; WebRTC's threads ${webrtc.toFixed(2)} %)`;
    });
    const webrtc = median(local.map((r) => r[phase].webrtc[0]));
    console.log(`  ${phase.padEnd(8)} local ${l.toFixed(2)} % (those threads ${webrtc.toFixed(2)} %)   ${verdicts.join("   ")}`);
  }
  return missed ? 1 : 0;
}

main().then(
  (status) => process.exit(status),
  (error) => {
    console.error(`web_online: ${error.stack || error}`);
    process.exit(2);
  });
