// Two game pages in headless Chromium play one online match through the
// relay (web/relay.js, which serves the site too), and it survives what
// takes a page away in mid-round: the guest's page reloads, then the
// host's, and each comes back into the match from what its tab kept; then
// the test closes the host's peer connection, and the pages find each
// other again. Meanwhile the page that stayed says it waits. At the end
// (ESC on the host) both recordings are the same script, and both pages'
// traces hold every confirmed tick from the first to the last, line for
// line what the native replay tool prints for that recording. Prints the
// time from each reload to the page's first frame of play again.
//
//   node reload_page_test.cjs --relay web/relay.js --site DIR --native REPLAY --assets DIR
//
// ws comes from NODE_PATH; Chromium is driven by ./cdp.cjs.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const online = require("./online_match.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay } = require(path.resolve(option("relay")));
// A page is back within this of its reload (its load included).
const BACK_WITHIN_MS = 10000;

let relay;
let browsers = [];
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

const { gamePage, waitFor, waitWithin, holdUntil, roundsEnded, inRound, ticksMore } = online.pageTools(problems);

// Every peer connection the page makes, kept where the test can close it.
function keepPeerConnections() {
  const Made = window.RTCPeerConnection;
  window.testPeers = [];
  window.RTCPeerConnection = function (...args) {
    const peer = new Made(...args);
    window.testPeers.push(peer);
    return peer;
  };
  window.RTCPeerConnection.prototype = Made.prototype;
}

// Reloads `page` in mid-match while `other` plays on: `other` says it
// waits, and `page` is back playing within BACK_WITHIN_MS. The time from
// the reload to the page's first frame of play again, ms.
async function reloadInMatch(page, other) {
  await ticksMore(other, 30);
  const reloaded = Date.now();
  const loaded = page.waitForNavigation();
  await page.send("Page.reload", {});
  await loaded;
  await waitWithin(page, BACK_WITHIN_MS, () => window.korvastrum && window.korvastrum.firstPlayFrameMs !== null);
  const backMs = Date.now() - reloaded;
  await waitFor(other, () => window.korvastrum.state === "playing");
  assert.equal(await page.evaluate(() => window.korvastrum.state), "playing");
  return backMs;
}

test("a match goes on through two reloads and a cut peer connection, and both pages trace all of it", async () => {
  const host = await gamePage(browsers[0], relay.url);
  await host.evaluateOnNewDocument(keepPeerConnections);
  await host.click("#play-online");
  await waitFor(host, () => document.getElementById("room-link").textContent.includes("#room="));
  const link = await host.evaluate(() => document.getElementById("room-link").textContent);
  const guest = await gamePage(browsers[1], link);
  for (const page of [host, guest]) await waitFor(page, () => window.korvastrum.state === "playing");

  // Green fires at the bird straight ahead and ends round 1; SPACE on the
  // guest's page starts round 2, in which both tanks turn while first the
  // guest's page reloads, then the host's.
  await holdUntil(host, "ControlLeft", roundsEnded, 1);
  await ticksMore(guest, 40);
  await holdUntil(guest, "Space", inRound, 2);
  await host.keyboard.down("ArrowRight");
  await guest.keyboard.down("ArrowLeft");
  const guestBackMs = await reloadInMatch(guest, host);
  const hostBackMs = await reloadInMatch(host, guest);
  await host.keyboard.up("ArrowRight");
  await guest.keyboard.up("ArrowLeft");

  // The host's peer connection closed under it: both wait, then play on.
  await ticksMore(guest, 30);
  await host.evaluate(() => window.testPeers.forEach((peer) => peer.close()));
  await waitFor(guest, () => window.korvastrum.state === "reconnecting");
  await waitFor(host, () => window.korvastrum.state === "reconnecting");
  for (const page of [host, guest]) await waitFor(page, () => window.korvastrum.state === "playing");
  await ticksMore(host, 40);

  await host.keyboard.down("Escape");
  const [hostEnd, guestEnd] = await Promise.all([host, guest].map((page) =>
    waitFor(page, () => window.korvastrum.end !== null).then(() => page.evaluate(() => window.korvastrum.end))));
  await host.keyboard.up("Escape");
  assert.deepEqual([hostEnd.status, guestEnd.status], [0, 0], `${hostEnd.line}; ${guestEnd.line}`);
  assert.deepEqual([hostEnd.reason, guestEnd.reason], ["localLeft", "peerLeft"]);
  assert.equal(guestEnd.recording, hostEnd.recording);
  // Nothing of the match is left in either tab.
  for (const page of [host, guest]) {
    assert.deepEqual(await page.evaluate(() => Object.keys(sessionStorage).filter((key) => key.startsWith("korvastrum.match"))), []);
  }

  const native = online.nativeRun(option("native"), option("assets"), hostEnd.recording);
  const [hostTrace, guestTrace] = await Promise.all([host, guest].map((page) =>
    page.evaluate(() => window.korvastrum.trace)));
  online.assertTracesNative({ host: hostTrace, guest: guestTrace }, native.lines);
  assert.ok(native.outcomes.length >= 1, "no round ended");
  console.log(`# reload to the first frame of play again: the guest ${guestBackMs} ms, the host ${hostBackMs} ms; ` +
              `${native.lines.length} trace lines compared on each page, ${hostEnd.ticks} ticks`);
  await Promise.all([host.close(), guest.close()]);
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
