// The desktop's WebRTC peer (through tests/net/rtc_probe) against headless
// Chromium of default settings (host candidates as mDNS names), signalled
// directly by this script: the page offers and the probe answers, then the
// probe offers and the page answers. Each time the page's channel is the
// page's own (label, unordered, no retransmission), datagrams of every size
// up to the largest come back whole, and the page's closing closes the probe.
//
// node rtc_chromium_test.cjs --probe PATH
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const path = require("node:path");
const test = require("node:test");
const harness = require(path.join(__dirname, "..", "web", "harness.cjs"));

const probePath = process.argv[process.argv.indexOf("--probe") + 1];

const MAX_DATAGRAM = 1024;
const WAIT_MS = 30000;

const hex = (text) => Buffer.from(text, "utf8").toString("hex");
const unhex = (h) => Buffer.from(h === "-" ? "" : h, "hex");

// The page's side, as net/web_transport.js makes it.
function pageScript() {
  window.t = { out: [], got: [], state: "new", channel: null };
  const t = window.t;
  const pc = new RTCPeerConnection({ iceServers: [] });
  t.pc = pc;
  pc.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate) t.out.push({ candidate: e.candidate.toJSON() });
  };
  t.watch = (channel) => {
    channel.binaryType = "arraybuffer";
    t.channel = channel;
    channel.onopen = () => (t.state = "open");
    channel.onclose = () => (t.state = "closed");
    channel.onmessage = (e) => t.got.push(Array.from(new Uint8Array(e.data)));
  };
  pc.ondatachannel = (e) => t.watch(e.channel);
  t.offer = async () => {
    t.watch(pc.createDataChannel("korvastrum", { ordered: false, maxRetransmits: 0 }));
    await pc.setLocalDescription(await pc.createOffer());
    t.out.push({ description: pc.localDescription.toJSON() });
  };
  t.take = async (m) => {
    if (m.description) {
      await pc.setRemoteDescription(m.description);
      if (m.description.type === "offer") {
        await pc.setLocalDescription(await pc.createAnswer());
        t.out.push({ description: pc.localDescription.toJSON() });
      }
    } else if (m.candidate) {
      await pc.addIceCandidate(m.candidate).catch(() => {});
    }
  };
}

function startProbe(role) {
  const child = childProcess.spawn(probePath, [role], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let rest = "";
  child.stdout.on("data", (chunk) => {
    rest += chunk;
    for (let end; (end = rest.indexOf("\n")) >= 0; ) {
      lines.push(rest.slice(0, end));
      rest = rest.slice(end + 1);
    }
  });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return { child, lines, exited, say: (line) => child.stdin.write(line + "\n") };
}

// Carries the page's messages to the probe and the probe's to the page until
// `done` (given the probe's lines so far) or WAIT_MS.
async function signal(page, probe, done) {
  let read = 0;
  await harness.waitUntil(
    async () => {
      const out = await page.evaluate(() => window.t.out.splice(0));
      for (const m of out) {
        if (m.description) probe.say(`desc ${m.description.type} ${hex(m.description.sdp)}`);
        else {
          const c = m.candidate;
          probe.say(`cand ${c.sdpMid || "-"} ${c.sdpMLineIndex || 0} ${c.usernameFragment || "-"} ${hex(c.candidate)}`);
        }
      }
      for (; read < probe.lines.length; ++read) {
        const [verb, ...f] = probe.lines[read].split(" ");
        if (verb === "desc") {
          const description = { type: f[0], sdp: unhex(f[1]).toString("utf8") };
          await page.evaluate((m) => window.t.take(m), { description });
        } else if (verb === "cand") {
          const candidate = {
            candidate: unhex(f[3]).toString("utf8"),
            sdpMid: f[0] === "-" ? null : f[0],
            sdpMLineIndex: Number(f[1]),
            usernameFragment: f[2] === "-" ? null : f[2],
          };
          await page.evaluate((m) => window.t.take(m), { candidate });
        } else if (verb === "refused" || verb === "closed") {
          throw new Error(`the probe: ${probe.lines[read]}`);
        }
      }
      return done(probe.lines);
    },
    WAIT_MS,
    "the channel",
    20,
  );
}

async function match(browser, site, pageOffers) {
  const page = await browser.newPage();
  await page.goto(site.url);
  await page.evaluate(pageScript);
  const probe = startProbe(pageOffers ? "answer" : "offer");
  try {
    if (pageOffers) await page.evaluate(() => window.t.offer());
    await signal(page, probe, (lines) => lines.some((l) => l.startsWith("open")));
    await harness.waitUntil(() => page.evaluate(() => window.t.state === "open"), WAIT_MS, "the page's channel");
    const channel = await page.evaluate(() => ({
      label: window.t.channel.label,
      ordered: window.t.channel.ordered,
      maxRetransmits: window.t.channel.maxRetransmits,
    }));
    assert.deepEqual(channel, { label: "korvastrum", ordered: false, maxRetransmits: 0 });

    // The page sends, the probe echoes: every datagram back whole.
    const sizes = [0, 1, 100, 512, MAX_DATAGRAM];
    await page.evaluate((sizes) => {
      sizes.forEach((n, i) => window.t.channel.send(new Uint8Array(n).map((_, k) => (k * 7 + i) & 255)));
    }, sizes);
    await harness.waitUntil(
      () => page.evaluate((count) => window.t.got.length >= count, sizes.length),
      WAIT_MS,
      "the echoes",
    );
    const got = await page.evaluate(() => window.t.got);
    const expected = sizes.map((n, i) => Array.from({ length: n }, (_, k) => (k * 7 + i) & 255));
    const key = (a) => a.length + ":" + a.join(",");
    assert.deepEqual(got.map(key).sort(), expected.map(key).sort());

    // The page closes its channel (an SCTP stream reset): the probe closes.
    await page.evaluate(() => window.t.channel.close());
    await harness.waitUntil(() => probe.lines.some((l) => l.startsWith("closed")), WAIT_MS, "the probe's close");
    assert.ok(probe.lines.includes("closed channelClosed"), probe.lines.filter((l) => l.startsWith("closed")).join());
    assert.equal(await probe.exited, 0);
  } finally {
    probe.child.kill();
    await page.close();
  }
}

test("the desktop's peer and a Chromium page open the page's channel", async (t) => {
  // The release build's tests may run before the browser build's set-up has
  // installed Chromium: skipped then (status 77).
  let browser;
  try {
    browser = await harness.launchBrowser();
  } catch (error) {
    if (!/no Chromium found/.test(error.message)) throw error;
    console.log(`skipped: ${error.message}`);
    process.exit(77);
  }
  const site = await harness.serveSite(path.join(__dirname, "rtc_page"));
  try {
    await t.test("the page offers, the desktop answers", () => match(browser, site, true));
    await t.test("the desktop offers, the page answers", () => match(browser, site, false));
  } finally {
    await browser.close();
    await site.close();
  }
});
