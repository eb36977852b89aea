// Two game pages in headless Chromium play one online match through the
// relay (web/relay.js, which also serves the site): "Play online" gives a
// link, opening it joins, scripted keys drive both tanks through rounds
// that end and SPACE that starts the next, ESC on the host ends the match
// on both. Both pages show the same picture at every tick they presented
// confirmed, their recordings are the same script, and each page's trace of
// its confirmed ticks is, line for line, what the native replay tool prints
// for that recording; the guest hears that the other player left, the spent
// link and the host's address opened again say so, and "Play again" plays
// at one keyboard again. The copy button is there only where the page has
// the clipboard, a click selects the whole link, and the link goes once
// the friend has joined.
//
//   node online_page_test.cjs --relay web/relay.js --site DIR --native REPLAY --assets DIR
//                             [--lab --web-sh scripts/web.sh]
//
// Without --lab both pages play on 127.0.0.1, the relay in this process.
// With it, across the project's network lab (./netbed.cjs: both players on
// its public segment, 40 +- 10 ms one way, 10% of UDP lost; skipped, status
// 77, unless root), `web.sh PORT --bind SERVER --site DIR` serves the site
// and the relay in the server's namespace, the host's Chromium runs in np-a
// and the guest's in np-b; the lab, the browsers and web.sh's node are
// taken down on every way out. Prints the time from opening the link to the
// first frame of play, the traffic each way and the ticks compared. ws
// comes from NODE_PATH; Chromium is driven by ./cdp.cjs.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const netbedTools = require("./netbed.cjs");
const online = require("./online_match.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay } = require(path.resolve(option("relay")));
const TICK_MS = 30;
const BED_PORT = 8000;  // web.sh's, in a namespace of the test's own
const GAME_WINDOW = { args: ["--window-size=800,640"], viewport: { width: 800, height: 640 } };

let relay;
let browsers = [];  // host's, guest's: each page in a browser of its own, in front
const problems = [];
const bed = process.argv.includes("--lab") ? netbedTools.open("online_page_test") : null;
if (bed) {
  // The whole run is bounded: past this the test fails, having cleaned up.
  setTimeout(() => {
    console.log("online_page_test: FAILED, the run took longer than 200 s");
    process.exit(1);
  }, 200000).unref();
}

before(async () => {
  if (bed) {
    await bed.up();
    const served = await bed.serve("bash", [path.resolve(option("web-sh")), String(BED_PORT), "--bind", bed.where.SERVER,
                                            "--site", path.resolve(option("site"))], BED_PORT);
    relay = { url: served.url, close: async () => {} };
    browsers = [await bed.browserIn("np-a", GAME_WINDOW), await bed.browserIn("np-b", GAME_WINDOW)];
  } else {
    const started = await startRelay({ port: 0, site: option("site") });
    relay = { url: `http://127.0.0.1:${started.port}/`, close: started.close };
    browsers = [await harness.launchBrowser(), await harness.launchBrowser()];
  }
});

after(async () => {
  for (const browser of browsers) await browser.close();
  if (relay) await relay.close();
  if (bed) bed.down();
});

const { gamePage, waitFor, tickAtLeast, holdUntil, roundsEnded, inRound, ticksMore } = online.pageTools(problems);
const nativeRun = (script) => online.nativeRun(option("native"), option("assets"), script);

// Each tick's picture, from the first frame presented for it once it was confirmed.
async function confirmedPictures(page) {
  const frames = await page.evaluate(() => window.korvastrum.frames);
  const pictures = new Map();
  for (const [tick, confirmed, digest] of frames) {
    if (tick >= 0 && tick < confirmed && !pictures.has(tick)) pictures.set(tick, digest);
  }
  return pictures;
}

// Each round-end screen a page showed, from its trace and its presented
// frames: a round's end is shown once its hit is confirmed, and stays,
// presented no more, until the tick whose poll sees SPACE; so the last
// picture presented at a tick from the hit's to that one's is the screen.
function roundEndScreens(frames, traceLines) {
  const traced = traceLines.map((line) => JSON.parse(line));
  const screens = [];
  traced.forEach((frame, i) => {
    if (!frame.outcome || i + 1 === traced.length) return;
    // The hit's tick (from 0) is frame.line - 1; SPACE's poll shares the
    // next round's first frame's tick.
    const first = frame.line - 1;
    const last = traced[i + 1].line - 2;
    const shown = frames.filter(([tick]) => tick >= first && tick <= last);
    screens.push(shown.length > 0 ? shown.at(-1)[2] : null);
  });
  return screens;
}

test("two pages play one match through a link and end it together", async () => {
  const host = await gamePage(browsers[0], relay.url);
  await host.click("#play-online");
  await waitFor(host, () => document.getElementById("room-link").textContent.includes("#room="));
  const link = await host.evaluate(() => document.getElementById("room-link").textContent);
  assert.ok(link.startsWith(`${relay.url}#room=`), link);
  assert.match(link, /#room=[A-Za-z0-9_-]{11}$/);
  // The clipboard is the page's on this machine's own address, not on
  // another's over plain http: there the button goes, and a click on the
  // link selects all of it.
  const copy = await host.evaluate(() => ({ hidden: document.getElementById("copy-link").hidden,
                                             secure: window.isSecureContext }));
  assert.deepEqual(copy, bed ? { hidden: true, secure: false } : { hidden: false, secure: true });
  if (!copy.hidden) {
    // Copy copies the link and says so for a moment.
    await browsers[0].connection.send("Browser.grantPermissions", {
      origin: new URL(relay.url).origin, permissions: ["clipboardReadWrite", "clipboardSanitizedWrite"] });
    await host.click("#copy-link");
    await waitFor(host, () => document.getElementById("copy-link").textContent === "Copied");
    assert.equal(await host.evaluate(() => navigator.clipboard.readText()), link);
    await waitFor(host, () => document.getElementById("copy-link").textContent === "Copy");
  }
  await host.click("#room-link");
  await waitFor(host, (link) => window.getSelection().toString() === link, link);
  await waitFor(host, () => window.korvastrum.state === "waiting");

  const opened = Date.now();
  const guest = await gamePage(browsers[1], link);
  await waitFor(guest, () => window.korvastrum.firstPlayFrameMs !== null);
  const firstFrameMs = Date.now() - opened;
  for (const page of [host, guest]) await waitFor(page, () => window.korvastrum.state === "playing");
  // Each page's legend names the one tank it drives; the host's link is gone.
  assert.match(await host.evaluate(() => document.getElementById("legend").textContent), /your tank \(green\)/);
  assert.match(await guest.evaluate(() => document.getElementById("legend").textContent), /your tank \(blue\)/);
  assert.doesNotMatch(await guest.evaluate(() => document.getElementById("legend").textContent), /green/);
  assert.equal(await host.evaluate(() => document.getElementById("room").hidden), true);

  // Green fires at the bird straight ahead and ends round 1; after a while
  // on the round-end screen SPACE on the guest's page starts round 2, where
  // blue does the same; SPACE on the host's starts round 3.
  await holdUntil(host, "ControlLeft", roundsEnded, 1);
  await ticksMore(guest, 40);
  await holdUntil(guest, "Space", inRound, 2);
  await holdUntil(guest, "ControlLeft", roundsEnded, 2);
  await ticksMore(host, 40);
  await holdUntil(host, "Space", inRound, 3);
  // The host drives green with the cursor keys, the guest blue with the
  // cursor keys too: each page's keys steer its own tank. Both turn away
  // from the bird before they drive, and round 3 plays on to the end.
  const start = await guest.evaluate(() => window.korvastrum.tick());
  await host.keyboard.down("ArrowRight");
  await guest.keyboard.down("ArrowLeft");
  await tickAtLeast(guest, start + 40);
  await host.keyboard.down("ArrowUp");
  await guest.keyboard.down("ArrowUp");
  await tickAtLeast(host, start + 100);
  await host.keyboard.up("ArrowRight");
  await guest.keyboard.up("ArrowLeft");
  await host.keyboard.up("ArrowUp");
  await tickAtLeast(guest, start + 240);
  await host.keyboard.down("Escape");
  const [hostEnd, guestEnd] = await Promise.all([host, guest].map((page) =>
    waitFor(page, () => window.korvastrum.end !== null).then(() => page.evaluate(() => window.korvastrum.end))));
  await host.keyboard.up("Escape");
  await guest.keyboard.up("ArrowUp");

  assert.equal(hostEnd.status, 0, hostEnd.line);
  assert.equal(guestEnd.status, 0, guestEnd.line);
  assert.deepEqual([hostEnd.reason, guestEnd.reason], ["localLeft", "peerLeft"]);
  const said = await Promise.all([host, guest].map((page) => page.evaluate(() =>
    [window.korvastrum.state, window.korvastrum.reason, document.getElementById("online-status").textContent])));
  assert.deepEqual(said, [["ended", "localLeft", "You left the match."],
                          ["ended", "peerLeft", "Your friend left the match."]]);
  assert.ok(hostEnd.ticks >= start + 240, `${hostEnd.ticks} ticks`);
  assert.equal(guestEnd.ticks, hostEnd.ticks);
  assert.equal(guestEnd.recording, hostEnd.recording);
  // One line per tick, an empty one holding nothing; comments are no ticks.
  const lines = hostEnd.recording.replace(/\n$/, "").split("\n").filter((line) => !line.startsWith("#"));
  assert.match(lines.at(-1), /\b1$/);  // the ESC tick
  // Green's faster, right and fire in its keys, blue's faster, left and
  // fire in its own, and SPACE.
  for (const code of ["72", "77", "29", "19", "32", "30", "57"]) {
    assert.ok(lines.some((line) => line.split(" ").includes(code)), `no tick holds ${code}`);
  }
  // The native run ends with the ESC tick, having seen the rounds end as the pages did.
  const native = nativeRun(hostEnd.recording);
  assert.ok(native.lastTick <= lines.length - 1, `native frame at tick ${native.lastTick}`);
  const rounds = hostEnd.recording.split("\n").filter((line) => /^# round \d+: /.test(line))
    .map((line) => line.replace(/^# round \d+: /, ""));
  assert.deepEqual(native.outcomes, rounds);
  assert.ok(rounds.length >= 2, `${rounds.length} rounds ended`);
  // Tick for tick: each page traced every frame of its confirmed ticks as
  // the native replay prints it.
  const [hostTrace, guestTrace] = await Promise.all([host, guest].map((page) =>
    page.evaluate(() => window.korvastrum.trace)));
  online.assertTracesNative({ host: hostTrace, guest: guestTrace }, native.lines);

  // The same pictures: at every tick both pages presented confirmed, and the
  // round-end screens, which only come confirmed. At the automatic input
  // delay of 0 on loopback, as at 1 across the namespaces' 40 ms, the newest
  // tick is nearly always a predicted one, so few ticks are shown confirmed
  // on both pages; the round-end screens always are.
  const [hostPictures, guestPictures] = await Promise.all([confirmedPictures(host), confirmedPictures(guest)]);
  let common = 0;
  for (const [tick, digest] of hostPictures) {
    if (!guestPictures.has(tick)) continue;
    common++;
    assert.equal(guestPictures.get(tick), digest, `tick ${tick}`);
  }
  const [hostScreens, guestScreens] = await Promise.all([host, guest].map(async (page) =>
    roundEndScreens(await page.evaluate(() => window.korvastrum.frames), native.lines)));
  assert.ok(hostScreens.length >= 2, `${hostScreens.length} round-end screens left by SPACE`);
  assert.ok(hostScreens.every((digest) => digest !== null), `round-end screens not shown: ${hostScreens}`);
  assert.deepEqual(guestScreens, hostScreens);
  const roundEnds = hostScreens.length;

  const seconds = (hostEnd.ticks * TICK_MS) / 1000;
  console.log(`# first frame ${firstFrameMs} ms after opening the link; host to guest ` +
              `${(hostEnd.bytesSent / seconds).toFixed(0)} B/s, guest to host ` +
              `${(guestEnd.bytesSent / seconds).toFixed(0)} B/s over ${hostEnd.ticks} ticks; ` +
              `pictures compared at ${common} ticks presented confirmed and ${roundEnds} round-end screens, ` +
              `${native.lines.length} trace lines compared on each page, ` +
              `${lines.length} ticks recorded, ${rounds.length} rounds ended${bed ? "; in the namespaces" : ""}`);

  // The spent link joins nothing, and the host's address does not make its room anew.
  const late = await gamePage(browsers[0], link);
  const again = await gamePage(browsers[0], await host.evaluate(() => window.location.href));
  for (const page of [late, again]) {
    await waitFor(page, () => window.korvastrum.state === "ended");
    assert.deepEqual(await page.evaluate(() => [window.korvastrum.reason, window.korvastrum.refusal]),
                     ["roomRefused", "roomSpent"]);
  }
  assert.match(await late.evaluate(() => document.getElementById("online-status").textContent), /played already/);
  await again.close();

  // Play again: local play at one keyboard.
  await waitFor(guest, () => !document.getElementById("play-again").hidden);
  assert.equal(await guest.evaluate(() => document.getElementById("play-again").textContent), "Play again at one keyboard");
  await guest.click("#play-again");
  await waitFor(guest, () => window.location.hash === "" && window.korvastrum && window.korvastrum.presentedFrames() > 0);
  assert.match(await guest.evaluate(() => document.getElementById("legend").textContent), /green tank.*blue tank/s);
  await Promise.all([host.close(), guest.close(), late.close()]);
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
