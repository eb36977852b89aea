// The game's page online when the relay or the link fails, in headless
// Chromium on 127.0.0.1: one table of faults, each naming the pages it
// opens and, for each, the end the page must reach within a time limit
// (its state "ended", the end's name and the relay's refusal's), said in
// words of the page's own: the relay down, not answering, restarted; the
// room idle; the guest gone during the handshake; ICE that never connects;
// spent, full, made-up and malformed links; bad ICE servers in config.json
// (a misspelt key named with the one it misspells), left out with one
// warning each while the match goes on (and then ends
// when the guest's page goes). The relay's long limits are shortened
// through its options.
//
//   node link_faults_test.cjs --relay web/relay.js --site DIR
//
// Each fault has a relay of its own serving the site (its config.json as
// the fault wants). Prints what each page said. ws comes from NODE_PATH;
// Chromium is driven by ./cdp.cjs.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const WebSocket = require("ws");
const harness = require("./harness.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay } = require(path.resolve(option("relay")));
const builtSite = path.resolve(option("site"));

// Time limits, sized for a slow two-core machine: a refusal or a closed
// socket is told at once; the link's own limits (the relay's answer, 10 s;
// the guest's wait for the host, 5 s; the session's silence, 5 s) come first;
// a page gone in the match is waited for a minute (game/online.h).
const AT_ONCE_MS = 10000;
const AFTER_LIMIT_MS = 30000;
const AFTER_DROP_LIMIT_MS = 60000 + AFTER_LIMIT_MS;
const CONCURRENT_FAULTS = 4;

let browser;
const cleanups = [];

before(async () => {
  browser = await harness.launchBrowser();
});

after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  if (browser) await browser.close();
});

// The built site with its own config.json (the other files linked).
function siteWith(config) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-faults-"));
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const file of fs.readdirSync(builtSite)) {
    if (file !== "config.json") fs.symlinkSync(path.join(builtSite, file), path.join(dir, file));
  }
  fs.writeFileSync(path.join(dir, "config.json"), JSON.stringify(config === undefined ? {} : config));
  return dir;
}

async function relayFor(site, { port = 0, limits = {} } = {}) {
  const relay = await startRelay({ port, site, limits });
  let closed = false;
  relay.stop = async () => {
    if (!closed) await relay.close();
    closed = true;
  };
  cleanups.push(relay.stop);
  relay.url = `http://127.0.0.1:${relay.port}/`;
  return relay;
}

// A port on 127.0.0.1 where nothing listens, and one where a server takes
// connections and never answers.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
async function silentServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  cleanups.push(() => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return server.address().port;
}

// A page of the relay's protocol without a browser (the other end of a room).
function socketPage(relay, room, role) {
  const socket = new WebSocket(`ws://127.0.0.1:${relay.port}/relay?room=${room}&as=${role}`);
  socket.on("error", () => {});
  cleanups.push(() => socket.terminate());
  const messages = [];
  const waiters = [];
  socket.on("message", (data) => {
    const message = JSON.parse(data.toString());
    messages.push(message);
    for (const waiter of waiters.splice(0)) waiter();
  });
  return {
    socket,
    // Resolves once a message that `fits` has come.
    until: (fits) => new Promise((resolve) => {
      const check = () => (messages.some(fits) ? resolve() : waiters.push(check));
      check();
    }),
    closed: new Promise((resolve) => socket.on("close", resolve)),
  };
}

// A game page; what it warns and its errors are kept. `blockIce` makes its
// WebRTC learn none of the other side's addresses, so ICE never connects.
async function gamePage(url, { blockIce = false } = {}) {
  const page = await browser.newPage();
  const said = { warnings: [], errors: [], lines: [] };
  page.on("pageerror", (error) => said.errors.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") said.errors.push(`console error: ${message.text()}`);
    if (message.type() === "warn") said.warnings.push(message.text());
    if (message.type() === "log") said.lines.push(message.text());
  });
  if (blockIce) {
    await page.evaluateOnNewDocument(() => {
      const peer = RTCPeerConnection.prototype;
      const setRemote = peer.setRemoteDescription;
      peer.addIceCandidate = () => Promise.resolve();
      peer.setRemoteDescription = function (description) {
        const sdp = description.sdp.split("\r\n").filter((line) => !line.startsWith("a=candidate")).join("\r\n");
        return setRemote.call(this, { type: description.type, sdp });
      };
    });
  }
  await page.goto(url);
  await page.waitForFunction(() => window.korvastrum !== undefined);
  cleanups.push(() => page.close().catch(() => {}));
  page.said = said;
  return page;
}

const stands = (page) => page.evaluate(() => ({
  state: window.korvastrum.state,
  reason: window.korvastrum.reason,
  refusal: window.korvastrum.refusal,
  text: document.getElementById("online-status").textContent,
  newLink: !document.getElementById("play-online").hidden,
  roomLink: !document.getElementById("room").hidden,
})).catch((error) => ({ error: error.message }));

// Waits until the page has reached `state`; gives what it shows then.
async function reaches(page, state, ms, what) {
  try {
    await page.waitForFunction((s) => window.korvastrum.state === s, { timeout: ms }, state);
  } catch (error) {
    throw new Error(`${what}: not ${state} within ${ms} ms: ${JSON.stringify(await stands(page))}`);
  }
  return stands(page);
}

// The page ends within `ms` with this reason (and refusal), in words of the
// page's table, and without an error; gives its words.
async function ends(page, { reason, refusal = null }, ms, what) {
  const shown = await reaches(page, "ended", ms, what);
  assert.deepEqual([shown.reason, shown.refusal], [reason, refusal], `${what}: ${JSON.stringify(shown)}`);
  assert.match(shown.text, /^[A-Z].*\.$/, `${what}: ${shown.text}`);
  assert.doesNotMatch(shown.text, /The match ended \(/, `${what} has no words of its own`);
  // The room's link is gone; a new one can be made.
  assert.deepEqual([shown.roomLink, shown.newLink], [false, true], what);
  assert.deepEqual(page.said.errors, [], what);
  // A wait that the link ended is no leaving of the player's.
  if (reason !== "localLeft") assert.ok(!page.said.lines.includes("korvastrum: You left the match."), what);
  console.log(`# ${what}: ${shown.reason}${shown.refusal ? `/${shown.refusal}` : ""}: "${shown.text}"`);
  return shown;
}

const code = (() => {
  let next = 0;
  return () => `faultRoom${String(next++).padStart(3, "0")}`;
})();

// Each fault: what it sets up, the pages it opens, the ends they must reach.
const FAULTS = [
  ["the relay down", async () => {
    const relay = await relayFor(siteWith({ relay: `ws://127.0.0.1:${await freePort()}/relay` }));
    const host = await gamePage(`${relay.url}?host=${code()}`);
    await ends(host, { reason: "relayUnreachable" }, AT_ONCE_MS, "host, relay down");
  }],
  ["a relay in config.json that does not answer", async () => {
    const relay = await relayFor(siteWith({ relay: `ws://127.0.0.1:${await silentServer()}/relay` }));
    const host = await gamePage(`${relay.url}?host=${code()}`);
    await ends(host, { reason: "relayUnreachable" }, AFTER_LIMIT_MS, "host, relay silent");
  }],
  ["the relay restarted while the host waits", async () => {
    const site = siteWith();
    const relay = await relayFor(site);
    const room = code();
    const host = await gamePage(`${relay.url}?host=${room}`);
    await reaches(host, "waiting", AT_ONCE_MS, "host before the restart");
    await relay.stop();
    await ends(host, { reason: "relayClosed" }, AT_ONCE_MS, "host, relay stopped");
    const again = await relayFor(site, { port: relay.port });
    const guest = await gamePage(`${again.url}#room=${room}`);
    await ends(guest, { reason: "roomRefused", refusal: "noRoom" }, AT_ONCE_MS, "guest after the restart");
  }],
  ["an idle room", async () => {
    const relay = await relayFor(siteWith(), { limits: { idleMs: 1500 } });
    const host = await gamePage(`${relay.url}?host=${code()}`);
    await ends(host, { reason: "roomIdle", refusal: "idle" }, AT_ONCE_MS, "host, room idle");
  }],
  ["the guest gone during the handshake", async () => {
    const relay = await relayFor(siteWith());
    const room = code();
    const host = await gamePage(`${relay.url}?host=${room}`);
    await reaches(host, "waiting", AT_ONCE_MS, "host before the guest");
    const guest = socketPage(relay, room, "guest");
    await guest.until((message) => message.description !== undefined);
    guest.socket.close();
    await ends(host, { reason: "peerLeftEarly" }, AT_ONCE_MS, "host, guest gone");
  }],
  ["ICE that never connects", async () => {
    const relay = await relayFor(siteWith());
    const room = code();
    const host = await gamePage(`${relay.url}?host=${room}`, { blockIce: true });
    await reaches(host, "waiting", AT_ONCE_MS, "host before the guest");
    const guest = await gamePage(`${relay.url}#room=${room}`, { blockIce: true });
    await Promise.all([ends(guest, { reason: "iceFailed" }, AFTER_LIMIT_MS, "guest, no ICE"),
                       ends(host, { reason: "iceFailed" }, AFTER_LIMIT_MS, "host, no ICE")]);
  }],
  ["a spent link, and the host's address opened again", async () => {
    const relay = await relayFor(siteWith());
    const room = code();
    const host = socketPage(relay, room, "host");
    await host.until((message) => message.relay === "welcome");
    const guest = socketPage(relay, room, "guest");
    await host.until((message) => message.relay === "arrived");
    host.socket.close();
    guest.socket.close();
    await Promise.all([host.closed, guest.closed]);
    const late = await gamePage(`${relay.url}#room=${room}`);
    const again = await gamePage(`${relay.url}?host=${room}`);
    await ends(late, { reason: "roomRefused", refusal: "roomSpent" }, AT_ONCE_MS, "guest, spent link");
    await ends(again, { reason: "roomRefused", refusal: "roomSpent" }, AT_ONCE_MS, "host, spent address");
  }],
  ["a full room", async () => {
    const relay = await relayFor(siteWith());
    const room = code();
    const host = socketPage(relay, room, "host");
    await host.until((message) => message.relay === "welcome");
    socketPage(relay, room, "guest");
    await host.until((message) => message.relay === "arrived");
    const third = await gamePage(`${relay.url}#room=${room}`);
    await ends(third, { reason: "roomRefused", refusal: "roomFull" }, AT_ONCE_MS, "guest, full room");
  }],
  ["a made-up room", async () => {
    const relay = await relayFor(siteWith());
    const guest = await gamePage(`${relay.url}#room=madeUpRoom01`);
    await ends(guest, { reason: "roomRefused", refusal: "noRoom" }, AT_ONCE_MS, "guest, made-up room");
  }],
  ["malformed links", async () => {
    const relay = await relayFor(siteWith());
    for (const link of ["#room=", "#room=zz", `#room=${"a".repeat(65)}`, "#room=abc$def!ghij", "?host=zz"]) {
      const page = await gamePage(relay.url + link);
      await ends(page, { reason: "linkInvalid" }, AT_ONCE_MS, `link ${link.slice(0, 20)}`);
      // Nothing started; the page offers play at one keyboard, and a new link.
      const offered = await page.evaluate(() => [window.korvastrum.presentedFrames(),
        document.getElementById("play-again").hidden, document.getElementById("play-again").textContent,
        document.getElementById("play-online").hidden]);
      assert.deepEqual(offered, [0, false, "Play at one keyboard", false], link);
    }
  }],
  ["bad ICE servers in config.json", async () => {
    const bad = [{ urls: "bogus" }, { urls: "turn:127.0.0.1:3478" }, 42,
                 { urls: "turn:127.0.0.1:3478", user: "u", credential: "c" }];
    const relay = await relayFor(siteWith({ relay: "", iceServers: bad }));
    const room = code();
    const host = await gamePage(`${relay.url}?host=${room}`);
    await reaches(host, "waiting", AT_ONCE_MS, "host with bad ICE servers");
    const guest = await gamePage(`${relay.url}#room=${room}`);
    for (const page of [host, guest]) {
      await reaches(page, "playing", AFTER_LIMIT_MS, "a page with bad ICE servers");
      // One warning for each entry left out, naming it.
      const named = bad.map((entry) => page.said.warnings.filter((w) => w.includes(JSON.stringify(entry))).length);
      assert.deepEqual(named, [1, 1, 1, 1], page.said.warnings.join("\n"));
      assert.ok(page.said.warnings.some((w) => w.includes('"user" is no key of an ICE server (did you mean "username"?)')),
                page.said.warnings.join("\n"));
      assert.equal(page.said.warnings.length, bad.length, page.said.warnings.join("\n"));
    }
    // A closed tab is a drop: the host waits for it to come back.
    await guest.close();
    await reaches(host, "reconnecting", AFTER_LIMIT_MS, "host, guest's page closed in the match");
    await ends(host, { reason: "peerSilent" }, AFTER_DROP_LIMIT_MS, "host, guest's page closed in the match");
  }],
];

test("each fault of the relay or the link ends the page's wait with its name and its words", async () => {
  const started = Date.now();
  const failures = [];
  const queue = [...FAULTS];
  async function worker() {
    while (queue.length > 0) {
      const [name, run] = queue.shift();
      const from = Date.now();
      try {
        await run();
        console.log(`# ${name}: ${Date.now() - from} ms`);
      } catch (error) {
        failures.push(`${name}: ${error.message}`);
      }
    }
  }
  await Promise.all(Array.from({ length: CONCURRENT_FAULTS }, worker));
  console.log(`# ${FAULTS.length} faults in ${Date.now() - started} ms`);
  assert.deepEqual(failures, []);
});
