// Desktop watchers and a desktop host's watchers, with game pages in
// headless Chromium, through the relay (web/relay.js, serving the site too)
// on 127.0.0.1:
//   - two pages play; a few seconds in, the native replay tool watches the
//     match's watch link (--watch LINK, no SCRIPT), and another 3 s late
//     (--watch-delay 3). Each prints only trace lines, each the host page's
//     line of the same tick, from its first to the end, and exits 0 once the
//     host has left, saying so; the undelayed one prints its first line
//     within 2 s of starting, at most 1 s behind the host's confirmed tick.
//   - the tool hosts a room (--room SITE_URL) and a page joins it: the tool
//     writes the match's watch link alone on a line of stderr, the guest page
//     shows the same link (told over the channel), and a page that opens it
//     traces the tool's lines of the same ticks and sees the tool leave.
// Prints the watchers' time to the first line and their lag.
//
//   node watch_desktop_test.cjs --relay web/relay.js --site DIR --replay REPLAY --assets DIR
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const online = require("./online_match.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay } = require(path.resolve(option("relay")));
const DELAY_S = 3;
const TOOL_TIMEOUT_MS = 90000;
const GREEN = [75, 77, 72, 80, 29];

let relay;
let browsers = [];
const children = [];
const problems = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-watch-desktop-"));

before(async () => {
  const started = await startRelay({ port: 0, site: option("site") });
  relay = { url: `http://127.0.0.1:${started.port}/`, close: started.close };
  browsers = [await harness.launchBrowser(), await harness.launchBrowser()];
});

after(async () => {
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
  for (const browser of browsers) await browser.close();
  if (relay) await relay.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const { gamePage, waitFor, waitWithin, holdUntil, ticksMore } = online.pageTools(problems);

// The replay tool with `args`: resolves to {status, out: [lines], at: [Date.now() of each], err}.
// onErrLine sees each line of its stderr as it comes.
function runTool(args, onErrLine = () => {}) {
  const child = childProcess.spawn(path.resolve(option("replay")), args, { cwd: option("assets") });
  children.push(child);
  const out = [], at = [];
  let err = "", pendingOut = "", pendingErr = "";
  child.stdout.on("data", (data) => {
    pendingOut += data;
    let newline;
    while ((newline = pendingOut.indexOf("\n")) >= 0) {
      out.push(pendingOut.slice(0, newline));
      at.push(Date.now());
      pendingOut = pendingOut.slice(newline + 1);
    }
  });
  child.stderr.on("data", (data) => {
    err += data;
    pendingErr += data;
    let newline;
    while ((newline = pendingErr.indexOf("\n")) >= 0) {
      onErrLine(pendingErr.slice(0, newline));
      pendingErr = pendingErr.slice(newline + 1);
    }
  });
  const timer = setTimeout(() => child.kill("SIGKILL"), TOOL_TIMEOUT_MS);
  const done = new Promise((resolve) => child.on("close", (status) => {
    clearTimeout(timer);
    resolve({ status, out, at, err });
  }));
  return { child, out, at, done };
}

async function until(fn, ms, what) {
  const deadline = Date.now() + ms;
  while (!fn() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.ok(fn(), what);
}

test("the desktop watches two pages' match, and 3 s late", async () => {
  const host = await gamePage(browsers[0], relay.url);
  await host.click("#play-online");
  await waitFor(host, () => document.getElementById("room-link").textContent.includes("#room="));
  const roomLink = await host.evaluate(() => document.getElementById("room-link").textContent);
  const guest = await gamePage(browsers[1], roomLink);
  await waitFor(host, () => !document.getElementById("watch").hidden);
  const watchLink = await host.evaluate(() => document.getElementById("watch-link").textContent);
  // The host's confirmed tick, sampled on Date.now()'s clock.
  await host.evaluate(() => {
    window.samples = [];
    setInterval(() => { const f = window.korvastrum.frames; window.samples.push([Date.now(), f.length ? f[f.length - 1][1] : 0]); }, 50);
  });
  await waitWithin(host, 60000, () => window.korvastrum.trace.length >= 150);
  const watchers = [null, DELAY_S].map((delay) => ({
    delay, started: Date.now(),
    tool: runTool(["--watch", watchLink, ...(delay ? ["--watch-delay", String(delay)] : [])]),
  }));
  await until(() => watchers.every((w) => w.tool.out.length > 0), 20000, "a watcher printed no line");
  await holdUntil(guest, "ControlLeft", () => window.korvastrum.tick() >= 300);
  await ticksMore(host, 60);
  await host.keyboard.down("Escape");
  await waitFor(host, () => window.korvastrum.end !== null);
  const endedAt = Date.now();
  await host.keyboard.up("Escape");
  const hostTrace = await host.evaluate(() => window.korvastrum.trace);
  const hostSamples = await host.evaluate(() => window.samples);
  // When the host had confirmed `tick` (from 1): its first sample at or past it.
  const confirmedWhen = (tick) => { const s = hostSamples.find(([, c]) => c >= tick); return s ? s[0] : null; };
  const figures = [];
  for (const w of watchers) {
    const who = `the desktop watcher${w.delay ? ` ${w.delay} s late` : ""}`;
    const result = await w.tool.done;
    const endMs = Date.now() - endedAt;
    assert.equal(result.status, 0, `${who}: ${result.err}`);
    assert.match(result.err, /the match ended: localLeft/, who);
    const from = online.assertHostsLines(who, result.out, hostTrace);
    const firstMs = result.at[0] - w.started;
    // How far its lines came behind the host's confirmed tick, while the match ran.
    const lags = result.out.map((line, i) => [confirmedWhen(JSON.parse(line).line), result.at[i]])
      .filter(([confirmed, when]) => confirmed !== null && when < endedAt - 500)
      .map(([confirmed, when]) => when - confirmed).sort((a, b) => a - b);
    const median = lags[Math.floor(lags.length / 2)], most = lags.at(-1);
    if (w.delay) {
      assert.ok(median >= 2800 && median <= 3600, `${who} ${median} ms late`);
    } else {
      assert.ok(firstMs <= 2000, `${who}'s first line ${firstMs} ms after it started`);
      assert.ok(most <= 1000, `${who} ${most} ms behind the host`);
    }
    figures.push(`${who}: first line ${firstMs} ms after starting, from line ${from + 1}; behind the host's ` +
                 `confirmed tick median ${median} ms, most ${most} ms; ended ${endMs} ms after the players`);
  }
  console.log(`# ${figures.join("\n# ")}`);
  await host.close();
  await guest.close();
});

test("a page watches the match of the tool's room", async () => {
  const script = path.join(work, "room.keys");
  const lines = [];
  for (let t = 0; t < 500; t++) lines.push(String(GREEN[Math.floor(t / 40) % 5]));
  fs.writeFileSync(script, lines.join("\n") + "\n");
  let roomLink = null, watchLink = null;
  const tool = runTool([script, "--room", relay.url], (line) => {
    if (/^https?:\/\/\S+#room=[A-Za-z0-9_-]+$/.test(line)) roomLink = line;
    if (/^https?:\/\/\S+#watch=[A-Za-z0-9_-]+$/.test(line)) watchLink = line;
  });
  await until(() => roomLink !== null, 20000, "the tool gave no room link");
  const guest = await gamePage(browsers[0], roomLink);
  await until(() => watchLink !== null, 20000, "the tool gave no watch link");
  assert.ok(watchLink.startsWith(`${relay.url}#watch=`), watchLink);
  assert.notEqual(watchLink.split("#watch=")[1], roomLink.split("#room=")[1]);
  // The guest page shows the host's watch link, told over the channel.
  await waitFor(guest, () => !document.getElementById("watch").hidden);
  assert.equal(await guest.evaluate(() => document.getElementById("watch-link").textContent), watchLink);
  await until(() => tool.out.length >= 100, 30000, "the tool traced no play");
  const watcher = await gamePage(browsers[1], watchLink);
  await waitFor(watcher, () => window.korvastrum.state === "watching");
  const result = await tool.done;
  assert.equal(result.status, 0, result.err);
  console.log(`# ${result.err.split("\n").filter((l) => /stats|ticks played/.test(l)).join(" / ")}`);
  await waitWithin(watcher, 5000, () => window.korvastrum.state === "ended");
  assert.equal(await watcher.evaluate(() => window.korvastrum.end.reason), "localLeft");
  const from = online.assertHostsLines("the page watcher", await watcher.evaluate(() => window.korvastrum.trace), result.out);
  console.log(`# the page watched the tool's match from its line ${from + 1} of ${result.out.length}, every line equal`);
  for (const page of [guest, watcher]) await page.close();
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
