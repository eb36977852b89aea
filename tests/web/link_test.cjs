// Two pages in headless Chromium play a toy game through the session layer
// over the browser transport, having met through the relay (web/relay.js,
// which also serves the pages): both confirm the same inputs and states,
// each side's inputs are the ones it sent, the host's leaving reaches the
// guest, and a link to a room that is not there says so.
//
//   node link_test.cjs --relay web/relay.js --site DIR [--netbed]
//
// DIR holds the probe page (link_probe/). With --netbed the two pages run in
// two browsers in the network namespaces of ../shared/tools/netbed.sh (set up
// by netbed_link_test.sh), the relay in the first; without it both run in
// one browser on 127.0.0.1. puppeteer-core and ws come from NODE_PATH.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay, REFUSALS } = require(path.resolve(option("relay")));
const TICKS = 300;

let relay;
let browser;
const problems = [];

// The input a probe's player sends at his k-th tick (link_probe.cpp).
function inputAt(host, k) {
  return ((Math.floor(k / 7) * (host ? 37 : 91)) + (host ? 1 : 2)) & 0x3f;
}

async function probePage(url) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  await page.goto(url, { waitUntil: "load" });
  return page;
}

function result(page, ms) {
  return page.waitForFunction(() => window.probeResult, { timeout: ms, polling: 50 })
    .then((handle) => handle.jsonValue());
}

before(async () => {
  relay = await startRelay({ port: 0, site: option("site") });
  browser = await harness.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (relay) await relay.close();
});

test("two pages confirm the same ticks through the data channel, and the host's leaving reaches the guest", async () => {
  const base = `http://127.0.0.1:${relay.port}/?room=probeRoom01&ticks=${TICKS}`;
  const host = await probePage(base + "&as=host");
  const guest = await probePage(base + "&as=guest");
  const [fromHost, fromGuest] = await Promise.all([result(host, 60000), result(guest, 60000)]);
  assert.equal(fromHost.failed, undefined, fromHost.failed);
  assert.equal(fromGuest.failed, undefined, fromGuest.failed);
  assert.equal(fromHost.inputs.length, TICKS * 4);
  assert.equal(fromGuest.inputs, fromHost.inputs);
  assert.equal(fromGuest.digest, fromHost.digest);
  // Tick t carries what each player sent at his own tick t - delay.
  for (const [column, isHost, delay] of [[0, true, fromHost.delay], [1, false, fromGuest.delay]]) {
    for (let t = delay; t < TICKS; t++) {
      const sent = parseInt(fromHost.inputs.substr(t * 4 + column * 2, 2), 16);
      assert.equal(sent, inputAt(isHost, t - delay), `tick ${t}, ${isHost ? "host" : "guest"}`);
    }
  }
  assert.match(fromGuest.end, /left/);
  console.log(`# channel open after ${fromGuest.opened.toFixed(0)} ms (guest), ` +
              `${fromHost.bytesSent} bytes host to guest, ${fromGuest.bytesSent} back, ` +
              `over ${fromHost.confirmed} ticks of 30 ms`);
  await Promise.all([host.close(), guest.close()]);
});

test("a link to a room that is not there says why", async () => {
  const page = await probePage(`http://127.0.0.1:${relay.port}/?room=noSuchRoom1&as=guest&ticks=1`);
  assert.deepEqual(await result(page, 10000), { failed: REFUSALS.noRoom[1] });
  await page.close();
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
