// Two pages in headless Chromium play a toy game through the session layer
// over the browser transport, having met through the relay (web/relay.js,
// which also serves the pages): both confirm the same inputs and states,
// each side's inputs are the ones it sent, the host's leaving reaches the
// guest, and a link to a room that is not there says so.
//
//   node link_test.cjs --relay web/relay.js --site DIR [--lab]
//
// DIR holds the probe page (link_probe/). Without --lab both pages run in
// one browser on 127.0.0.1. With it the test brings up the project's
// network lab (./netbed.cjs: both players on its public segment, 40 +- 10
// ms one way, 10% of UDP lost), runs the relay in the server's namespace
// and one browser in each player's, and takes them all down again; it says
// skipped (status 77) unless it runs as root with the lab's tools there.
// Every browser is driven by ./cdp.cjs; ws comes from NODE_PATH.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const netbedTools = require("./netbed.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const relayFile = path.resolve(option("relay"));
const { startRelay } = require(relayFile);
const TICKS = 300;

let relay;          // {url, close()}
let hostBrowser;
let guestBrowser;
const problems = [];

const bed = process.argv.includes("--lab") ? netbedTools.open("link_test") : null;

// The input a probe's player sends at his k-th tick (link_probe.cpp).
function inputAt(host, k) {
  return ((Math.floor(k / 7) * (host ? 37 : 91)) + (host ? 1 : 2)) & 0x3f;
}

async function probePage(browser, url) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  await netbedTools.goto(page, url);
  return page;
}

// What the probe page reports once its session is over (link_probe.cpp).
async function result(page, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const found = await page.evaluate(() => window.probeResult || null);
    if (found) return found;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for the probe's result`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

before(async () => {
  if (bed) {
    await bed.up();
    const served = await bed.serve(process.execPath, [relayFile, "0", "--bind", bed.where.SERVER,
                                                      "--site", path.resolve(option("site"))]);
    relay = { url: served.url, close: async () => {} };
    hostBrowser = await bed.browserIn("np-a");
    guestBrowser = await bed.browserIn("np-b");
  } else {
    const started = await startRelay({ port: 0, site: option("site") });
    relay = { url: `http://127.0.0.1:${started.port}/`, close: started.close };
    hostBrowser = await harness.launchBrowser();
    guestBrowser = hostBrowser;
  }
});

after(async () => {
  for (const browser of new Set([hostBrowser, guestBrowser])) if (browser) await browser.close();
  if (relay) await relay.close();
  if (bed) bed.down();
});

test("two pages confirm the same ticks through the data channel, and the host's leaving reaches the guest", async () => {
  const base = `${relay.url}?room=probeRoom01&ticks=${TICKS}`;
  const host = await probePage(hostBrowser, base + "&as=host");
  const guest = await probePage(guestBrowser, base + "&as=guest");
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
  assert.equal(fromGuest.end, "peerLeft");
  console.log(`# channel open after ${fromGuest.opened.toFixed(0)} ms (guest), ` +
              `${fromHost.bytesSent} bytes host to guest, ${fromGuest.bytesSent} back, ` +
              `over ${fromHost.confirmed} ticks of 30 ms; delay ${fromHost.delay} and ${fromGuest.delay}, ` +
              `rollbacks ${fromHost.rollbacks} and ${fromGuest.rollbacks}`);
  await Promise.all([host.close(), guest.close()]);
});

test("a link to a room that is not there says why", async () => {
  const page = await probePage(guestBrowser, `${relay.url}?room=noSuchRoom1&as=guest&ticks=1`);
  assert.deepEqual(await result(page, 30000), { failed: "roomRefused", refusal: "noRoom" });
  await page.close();
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
