// Two game pages in headless Chromium play one online match through the
// relay (web/relay.js, which also serves the site) on 127.0.0.1: "Play
// online" gives a link, opening it joins, scripted keys drive both tanks,
// ESC on the host ends the match on both. Both pages show the same picture
// at every tick they presented confirmed, their recordings are the same
// script, and the native replay tool plays it to the same ticks; the guest
// hears that the other player left, the spent link says so, and "Play
// again" plays at one keyboard again.
//
//   node online_page_test.cjs --relay web/relay.js --site DIR --native REPLAY --assets DIR
//
// Prints the time from opening the link to the first frame of play and the
// traffic each way. ws comes from NODE_PATH; Chromium is driven by ./cdp.cjs.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay } = require(path.resolve(option("relay")));
const TICK_MS = 30;

let relay;
let browsers = [];  // host's, guest's: each page in a browser of its own, in front
const problems = [];

before(async () => {
  const started = await startRelay({ port: 0, site: option("site") });
  relay = { url: `http://127.0.0.1:${started.port}/`, close: started.close };
  browsers = [await harness.launchBrowser(), await harness.launchBrowser()];
});

after(async () => {
  for (const browser of browsers) await browser.close();
  if (relay) await relay.close();
});

async function gamePage(browser, url) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  await page.goto(url);
  await page.waitForFunction(() => window.korvastrum !== undefined);
  return page;
}

// Waits for fn to hold on the page; when it does not, says where the page stands.
async function waitFor(page, fn, ...args) {
  try {
    return await page.waitForFunction(fn, { timeout: 30000 }, ...args);
  } catch (error) {
    const stands = await page.evaluate(() => {
      const k = window.korvastrum;
      const status = document.getElementById("online-status");
      return JSON.stringify(k ? {
        state: k.state, status: status && status.textContent, frames: k.frames.slice(-3),
        tick: k.tick(), end: k.end && k.end.line,
      } : "the page has no window.korvastrum yet");
    }).catch((e) => `the page could not be read: ${e.message}`);
    throw new Error(`${error.message} waiting for ${fn}: ${stands}; ${problems.join("; ")}`);
  }
}
const tickAtLeast = (page, tick) => waitFor(page, (t) => window.korvastrum.tick() >= t, tick);

// Each tick's picture, from the first frame presented for it once it was confirmed.
async function confirmedPictures(page) {
  const frames = await page.evaluate(() => window.korvastrum.frames);
  const pictures = new Map();
  for (const [tick, confirmed, digest] of frames) {
    if (tick >= 0 && tick < confirmed && !pictures.has(tick)) pictures.set(tick, digest);
  }
  return pictures;
}

// What the native replay tool plays of `script`: the tick of its last frame
// and the rounds' outcomes in order.
function nativeRun(script) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-online-"));
  try {
    fs.writeFileSync(path.join(work, "keys"), script);
    const out = childProcess.execFileSync(path.resolve(option("native")), [path.join(work, "keys")],
                                          { cwd: option("assets"), maxBuffer: 256 << 20 });
    const frames = out.toString().trim().split("\n").map((line) => JSON.parse(line));
    return { lastTick: frames.at(-1).line,
             outcomes: frames.filter((frame) => frame.outcome).map((frame) => frame.outcome.message) };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

test("two pages play one match through a link and end it together", async () => {
  const host = await gamePage(browsers[0], relay.url);
  await host.click("#play-online");
  await waitFor(host, () => document.getElementById("room-link").textContent.includes("#room="));
  const link = await host.evaluate(() => document.getElementById("room-link").textContent);
  assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/#room=[A-Za-z0-9_-]{11}$/);
  await waitFor(host, () => window.korvastrum.state === "waiting");

  const opened = Date.now();
  const guest = await gamePage(browsers[1], link);
  await waitFor(guest, () => window.korvastrum.firstPlayFrameMs !== null);
  const firstFrameMs = Date.now() - opened;
  for (const page of [host, guest]) await waitFor(page, () => window.korvastrum.state === "playing");
  assert.match(await host.evaluate(() => document.getElementById("online-status").textContent), /green/);
  assert.match(await guest.evaluate(() => document.getElementById("online-status").textContent), /blue/);
  assert.equal(await guest.evaluate(() => document.querySelectorAll("#legend tr:first-child th").length), 2);

  // The host drives green with the cursor keys, the guest blue with the
  // cursor keys too: each page's keys steer its own tank.
  await host.keyboard.down("ArrowUp");
  await guest.keyboard.down("ArrowUp");
  await tickAtLeast(guest, 60);
  await guest.keyboard.down("ArrowLeft");
  await host.keyboard.down("ControlLeft");
  await tickAtLeast(host, 120);
  await host.keyboard.up("ControlLeft");
  await guest.keyboard.up("ArrowLeft");
  await host.keyboard.up("ArrowUp");
  await tickAtLeast(guest, 180);
  await host.keyboard.down("Escape");
  const [hostEnd, guestEnd] = await Promise.all([host, guest].map((page) =>
    waitFor(page, () => window.korvastrum.end !== null).then(() => page.evaluate(() => window.korvastrum.end))));
  await host.keyboard.up("Escape");
  await guest.keyboard.up("ArrowUp");

  assert.equal(hostEnd.status, 0, hostEnd.line);
  assert.equal(guestEnd.status, 0, guestEnd.line);
  assert.match(await guest.evaluate(() => document.getElementById("online-status").textContent),
               /other player left/);
  assert.ok(hostEnd.ticks >= 180, `${hostEnd.ticks} ticks`);
  assert.equal(guestEnd.ticks, hostEnd.ticks);
  assert.equal(guestEnd.recording, hostEnd.recording);
  const lines = hostEnd.recording.split("\n").filter((line) => line !== "" && !line.startsWith("#"));
  assert.match(lines.at(-1), /\b1$/);  // the ESC tick
  // Green's faster and fire in its keys, blue's faster and left in its own.
  for (const code of ["72", "29", "19", "32"]) {
    assert.ok(lines.some((line) => line.split(" ").includes(code)), `no tick holds ${code}`);
  }
  // The native run ends with the ESC tick, having seen the rounds end as the pages did.
  const native = nativeRun(hostEnd.recording);
  assert.ok(native.lastTick <= lines.length - 1, `native frame at tick ${native.lastTick}`);
  const rounds = hostEnd.recording.split("\n").filter((line) => /^# round \d+: /.test(line))
    .map((line) => line.replace(/^# round \d+: /, ""));
  assert.deepEqual(native.outcomes, rounds);

  const [hostPictures, guestPictures] = await Promise.all([confirmedPictures(host), confirmedPictures(guest)]);
  let common = 0;
  for (const [tick, digest] of hostPictures) {
    if (!guestPictures.has(tick)) continue;
    common++;
    assert.equal(guestPictures.get(tick), digest, `tick ${tick}`);
  }
  assert.ok(common >= 30, `only ${common} ticks presented confirmed on both pages`);

  const seconds = (hostEnd.ticks * TICK_MS) / 1000;
  console.log(`# first frame ${firstFrameMs} ms after opening the link; host to guest ` +
              `${(hostEnd.bytesSent / seconds).toFixed(0)} B/s, guest to host ` +
              `${(guestEnd.bytesSent / seconds).toFixed(0)} B/s over ${hostEnd.ticks} ticks; ` +
              `${common} ticks compared, ${lines.length} recorded`);

  // The spent link joins nothing.
  const late = await gamePage(browsers[0], link);
  await waitFor(late, () => window.korvastrum.state === "ended");
  assert.match(await late.evaluate(() => document.getElementById("online-status").textContent), /no longer valid/);

  // Play again: local play at one keyboard.
  await waitFor(guest, () => !document.getElementById("play-again").hidden);
  await guest.click("#play-again");
  await guest.waitForFunction(() => window.location.hash === "" && window.korvastrum && window.korvastrum.presentedFrames() > 0);
  assert.equal(await guest.evaluate(() => document.querySelectorAll("#legend tr:first-child th").length), 3);
  await Promise.all([host.close(), guest.close(), late.close()]);
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
