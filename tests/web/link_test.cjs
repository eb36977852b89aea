// Two pages in headless Chromium play a toy game through the session layer
// over the browser transport, having met through the relay (web/relay.js,
// which also serves the pages): both confirm the same inputs and states,
// each side's inputs are the ones it sent, the host's leaving reaches the
// guest, and a link to a room that is not there says so.
//
//   node link_test.cjs --relay web/relay.js --site DIR [--netbed NETBED_SH]
//
// DIR holds the probe page (link_probe/). Without --netbed both pages run in
// one browser on 127.0.0.1. With it the test makes two network namespaces
// with NETBED_SH (the shared tools' netbed.sh: 40 +- 10 ms one way, 10% of
// UDP lost), runs the relay in the first and one browser in each, and
// takes them all down again; it says skipped (status 77) unless it runs as
// root with NETBED_SH and its tools there. Every browser is driven by
// ./cdp.cjs; ws comes from NODE_PATH.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const cdp = require("./cdp.cjs");
const harness = require("./harness.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const relayFile = path.resolve(option("relay"));
const { startRelay, REFUSALS } = require(relayFile);
const TICKS = 300;
const netbed = option("netbed");

let relay;          // {url, close()}
let hostBrowser;
let guestBrowser;
let work;           // the namespaces' browsers' HOME and profiles
const problems = [];

// Why the namespaces cannot be made here, or null.
function netbedMissing() {
  if (typeof process.getuid !== "function" || process.getuid() !== 0) return "not root";
  if (!fs.existsSync(netbed)) return `${netbed} is not there`;
  for (const tool of ["ip", "nft", "vde_switch", "wirefilter", "ping"]) {
    try {
      childProcess.execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return null;
}
const skip = netbed ? netbedMissing() : null;
if (skip && process.env.CI === "true") {
  // CI runs as root with the bed's packages installed: there it is a failure.
  console.log(`link_test: FAILED, the namespaces cannot be made under CI: ${skip}`);
  process.exit(1);
}
if (skip) {
  // ctest's SKIP_RETURN_CODE.
  console.log(`link_test: skipped, the namespaces cannot be made here: ${skip}`);
  process.exit(77);
}

function runNetbed(...args) {
  childProcess.execFileSync("bash", [netbed, ...args], {
    stdio: ["ignore", "ignore", "inherit"], timeout: 60000,
    env: { ...process.env, NETBED_RUN: path.join(work, "netbed") },
  });
}

// The relay in namespace np-a on 10.77.0.1; resolves once it says its port.
function relayInNamespace() {
  const child = childProcess.spawn("ip", ["netns", "exec", "np-a", process.execPath, relayFile, "0",
                                          "--bind", "10.77.0.1", "--site", option("site")],
                                   { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let said = "";
    const timer = setTimeout(() => reject(new Error(`the relay said no address: ${said}`)), 20000);
    child.on("exit", (code) => reject(new Error(`the relay ended with ${code}: ${said}`)));
    child.stdout.on("data", (data) => {
      said += data;
      const found = /http:\/\/10\.77\.0\.1:(\d+)\//.exec(said);
      if (!found) return;
      clearTimeout(timer);
      resolve({ url: found[0], close: async () => { child.kill(); } });
    });
  });
}

// Headless Chromium inside a namespace, over its DevTools pipe (its
// debugging port would be the namespace's own loopback), with a HOME of its
// own; the driver gives it a fresh profile.
async function browserIn(namespace) {
  const home = fs.mkdtempSync(path.join(work, `${namespace}-`));
  const wrapper = path.join(home, "chromium");
  const chromium = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((f) => fs.existsSync(f));
  fs.writeFileSync(wrapper, `#!/bin/sh\nHOME='${home}' exec ip netns exec ${namespace} ${chromium} "$@"\n`,
                   { mode: 0o755 });
  return cdp.launch({ executablePath: wrapper, args: ["--no-sandbox", "--mute-audio"] });
}

// The input a probe's player sends at his k-th tick (link_probe.cpp).
function inputAt(host, k) {
  return ((Math.floor(k / 7) * (host ? 37 : 91)) + (host ? 1 : 2)) & 0x3f;
}

// Waits until no address in the namespaces is still tentative.
async function addressesSettled(namespaces, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const tentative = namespaces.some((ns) =>
      childProcess.execFileSync("ip", ["-n", ns, "addr"]).toString().includes("tentative"));
    if (!tentative) return;
    if (Date.now() > end) throw new Error(`the namespaces' addresses did not settle in ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function probePage(browser, url) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  // Chromium gives up a load when it sees the network change under it (an
  // address settling in a namespace); the page is asked for again, a few times.
  for (let attempt = 1; ; attempt++) {
    try {
      await page.goto(url, { waitUntil: "load" });
      return page;
    } catch (error) {
      if (attempt === 3 || !/ERR_NETWORK_CHANGED/.test(error.message)) throw error;
    }
  }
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
  if (netbed) {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-netbed-"));
    // 20 +- 5 ms on each host's link: 40 +- 10 ms one way.
    runNetbed("up", "20", "5");
    runNetbed("loss", "10");
    // A new link's IPv6 address settles a moment after it comes up, and
    // Chromium drops a request under way when an address changes.
    await addressesSettled(["np-a", "np-b"], 10000);
    relay = await relayInNamespace();
    hostBrowser = await browserIn("np-a");
    guestBrowser = await browserIn("np-b");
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
  if (netbed && work) {
    runNetbed("down");
    fs.rmSync(work, { recursive: true, force: true });
  }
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
  assert.match(fromGuest.end, /left/);
  console.log(`# channel open after ${fromGuest.opened.toFixed(0)} ms (guest), ` +
              `${fromHost.bytesSent} bytes host to guest, ${fromGuest.bytesSent} back, ` +
              `over ${fromHost.confirmed} ticks of 30 ms; delay ${fromHost.delay} and ${fromGuest.delay}, ` +
              `rollbacks ${fromHost.rollbacks} and ${fromGuest.rollbacks}`);
  await Promise.all([host.close(), guest.close()]);
});

test("a link to a room that is not there says why", async () => {
  const page = await probePage(guestBrowser, `${relay.url}?room=noSuchRoom1&as=guest&ticks=1`);
  assert.deepEqual(await result(page, 10000), { failed: REFUSALS.noRoom[1] });
  await page.close();
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
