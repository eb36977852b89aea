// Watchers of an online match between two game pages in headless Chromium,
// through the relay (web/relay.js, which also serves the site) on
// 127.0.0.1. Both players' pages show the same watch link, not the room's;
// once the host has traced a few seconds of play two watcher pages open it,
// and a third with a delay of 3 s, while 20 light watchers (./watch_client.cjs)
// and one that speaks listen at the relay. The players fire, end rounds,
// start new ones and the host ends the match with ESC; meanwhile the
// watchers' keys are held and pressed. Then: each undelayed watcher page drew
// its first tick within 2 s of opening the link, at most 1 s behind the
// host's newest confirmed tick; every line of every watcher's trace is the
// host's line of the same tick, on to the end; the players' traces are the
// native replay of their recording (the watchers' keys changed nothing);
// every watcher page says how the match ended, in 5 s (the delayed one 3 s
// later), and offers to play; the light watchers heard the recording's
// inputs tick for tick; the one that spoke was dropped as watcherSent, and
// the match played on. Prints the time to the first frame and the watchers'
// lag behind the host's confirmed tick.
//
//   node watch_page_test.cjs --relay web/relay.js --site DIR --native REPLAY --assets DIR
//
// ws comes from NODE_PATH; Chromium is driven by ./cdp.cjs.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const online = require("./online_match.cjs");
const { watcher, relayPage } = require("./watch_client.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay } = require(path.resolve(option("relay")));
const TICK_MS = 30;
const LIGHT_WATCHERS = 20;
const DELAY_S = 3;

let relay;
let started;
let browsers = [];  // the host's, the guest's, the watchers'
const sockets = [];
const problems = [];

// The watchers' pages share one browser, none of them throttled for being
// behind another.
function watchersBrowser() {
  return harness.launchBrowser(["--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                                "--disable-backgrounding-occluded-windows"]);
}

before(async () => {
  started = await startRelay({ port: 0, site: option("site") });
  relay = { url: `http://127.0.0.1:${started.port}/`, close: started.close };
  browsers = [await harness.launchBrowser(), await harness.launchBrowser(), await watchersBrowser()];
});

after(async () => {
  for (const socket of sockets) socket.terminate();
  for (const browser of browsers) await browser.close();
  if (relay) await relay.close();
});

const { gamePage, waitFor, waitWithin, holdUntil, roundsEnded, inRound, ticksMore } = online.pageTools(problems);

// Samples, every 50 ms on the page, [the time, what `fn` reads].
function sample(page, fn) {
  return page.evaluate(`(() => { window.samples = []; setInterval(() => window.samples.push([Date.now(), (${fn})()]), 50); })()`);
}
const hostConfirmed = () => { const f = window.korvastrum.frames; return f.length > 0 ? f[f.length - 1][1] : 0; };

// The host's confirmed ticks at time `t`, from its samples.
function confirmedAt(samples, t) {
  let value = null;
  for (const [when, confirmed] of samples) if (when <= t) value = confirmed;
  return value;
}

// The input bytes of each tick of a recording (game/watch_stream.h:
// game/online_input.h's byte for each tank, SPACE and ESC in both), in hex.
function recordedInputs(recording) {
  const GREEN = [75, 77, 72, 80, 29];
  const BLUE = [32, 34, 19, 33, 30];
  return recording.replace(/\n$/, "").split("\n").filter((line) => !line.startsWith("#")).map((line) => {
    const held = new Set(line.split(" ").filter(Boolean).map(Number));
    const both = (held.has(57) ? 1 << 5 : 0) | (held.has(1) ? 1 << 6 : 0);
    const byte = (keys) => keys.reduce((bits, key, i) => bits | (held.has(key) ? 1 << i : 0), both);
    return Buffer.from([byte(GREEN), byte(BLUE)]).toString("hex");
  });
}

// `trace` is the host's trace from one of its lines to the end.
function assertHostsLines(who, trace, hostTrace) {
  assert.ok(trace.length > 0, `${who} traced nothing`);
  const from = hostTrace.indexOf(trace[0]);
  assert.ok(from >= 0, `${who}'s first line is none of the host's: ${trace[0]}`);
  assert.deepEqual(trace, hostTrace.slice(from), `${who}'s trace and the host's from its first line`);
  return from;
}

test("watchers follow a match from the moment they open its link to its end", async () => {
  const host = await gamePage(browsers[0], relay.url);
  await host.click("#play-online");
  await waitFor(host, () => document.getElementById("room-link").textContent.includes("#room="));
  const roomLink = await host.evaluate(() => document.getElementById("room-link").textContent);
  const guest = await gamePage(browsers[1], roomLink);
  for (const page of [host, guest]) await waitFor(page, () => window.korvastrum.state === "playing");
  // The players' figures (game/online.h's stats line, on the console).
  const stats = {};
  for (const [who, page] of [["host", host], ["guest", guest]]) {
    page.on("console", (message) => {
      const found = /korvastrum: stats (.*)/.exec(message.text());
      if (found) stats[who] = Object.fromEntries(found[1].split(" ").map((pair) => pair.split("=")));
    });
  }

  // Both players' pages show one watch link: the site's address and a code
  // of its own, as text and as the link's target; the room's link is gone.
  const links = await Promise.all([host, guest].map(async (page) => {
    await waitFor(page, () => !document.getElementById("watch").hidden);
    return page.evaluate(() => {
      const link = document.getElementById("watch-link");
      return { text: link.textContent, href: link.href, room: document.getElementById("room").hidden };
    });
  }));
  const watchLink = links[0].text;
  assert.match(watchLink, new RegExp(`^${relay.url.replace(/[.]/g, "\\.")}#watch=[A-Za-z0-9_-]{11}$`));
  assert.deepEqual(links, [{ text: watchLink, href: watchLink, room: true }, { text: watchLink, href: watchLink, room: true }]);
  const code = watchLink.split("#watch=")[1];
  assert.notEqual(code, roomLink.split("#room=")[1]);
  // A click selects it whole, and leaves the page where it is.
  await host.click("#watch-link");
  await waitFor(host, (link) => window.getSelection().toString() === link, watchLink);
  assert.equal(await host.evaluate(() => window.location.hash), "");

  await sample(host, hostConfirmed);
  const lights = [];
  for (let i = 0; i < LIGHT_WATCHERS; i++) {
    const w = watcher(started.port, code);
    sockets.push(w.socket);
    lights.push(w);
  }
  const speaker = watcher(started.port, code);
  sockets.push(speaker.socket);
  await speaker.next();
  speaker.send("hello");
  assert.deepEqual(await speaker.closed, { code: 4013, reason: "watcherSent" });

  // A few seconds into the match the watchers' pages open the link.
  await waitWithin(host, 60000, () => window.korvastrum.trace.length >= 150);
  const watchers = [];
  for (const delay of [null, null, DELAY_S]) {
    const page = await browsers[2].newPage();
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    const opened = Date.now();
    await page.goto(watchLink + (delay ? `&delay=${delay}` : ""), { waitUntil: "load" });
    watchers.push({ page, opened, delay });
  }
  for (const w of watchers) {
    await waitFor(w.page, () => window.korvastrum !== undefined && window.korvastrum.state === "watching");
    await sample(w.page, () => window.korvastrum.tick());
  }
  const [plain1, plain2, late] = watchers;
  for (const w of [plain1, plain2]) {
    await waitWithin(w.page, 10000, () => window.korvastrum.firstPlayFrameMs !== null);
    w.firstFrameMs = await w.page.evaluate(() => performance.timeOrigin + window.korvastrum.firstPlayFrameMs) - w.opened;
    // The first tick shown against the host's confirmed tick then, both on Date.now()'s clock.
    await waitFor(w.page, () => window.samples.some(([, tick]) => tick >= 0));
    const [when, tick] = await w.page.evaluate(() => window.samples.find(([, tick]) => tick >= 0));
    w.firstLagTicks = confirmedAt(await host.evaluate(() => window.samples), when) - (tick + 1);
  }
  assert.match(await late.page.evaluate(() => document.getElementById("online-status").textContent), /3 s late/);

  // The players play on: rounds end and start again while the watchers
  // press and hold keys of either tank, SPACE and ESC.
  for (const w of watchers) await w.page.keyboard.down("ArrowUp");
  await holdUntil(host, "ControlLeft", roundsEnded, 1);
  for (const key of ["Space", "Escape", "KeyA", "ControlLeft"]) await plain1.page.keyboard.press(key);
  await ticksMore(guest, 40);
  await holdUntil(guest, "Space", inRound, 2);
  await holdUntil(guest, "ControlLeft", roundsEnded, 2);
  await ticksMore(host, 40);
  await holdUntil(host, "Space", inRound, 3);
  await guest.keyboard.down("ArrowLeft");
  await ticksMore(host, 60);
  await guest.keyboard.up("ArrowLeft");
  await host.keyboard.down("Escape");
  const [hostEnd, guestEnd] = await Promise.all([host, guest].map((page) =>
    waitFor(page, () => window.korvastrum.end !== null).then(() => page.evaluate(() => window.korvastrum.end))));
  const endedAt = Date.now();
  await host.keyboard.up("Escape");
  assert.deepEqual([hostEnd.reason, guestEnd.reason], ["localLeft", "peerLeft"]);

  // Each watcher page says how the match ended, in 5 s (the delayed one's
  // 3 s later), and offers to play.
  for (const w of watchers) {
    await waitWithin(w.page, 5000 + (w.delay || 0) * 1000, () => window.korvastrum.state === "ended");
    w.endMs = Date.now() - endedAt;
    await w.page.keyboard.up("ArrowUp");
    const said = await w.page.evaluate(() => ({
      end: window.korvastrum.end.reason, status: document.getElementById("online-status").textContent,
      offers: !document.getElementById("play-online").hidden && !document.getElementById("play-again").hidden,
      watchLink: document.getElementById("watch").hidden,
    }));
    assert.deepEqual(said, { end: "localLeft", status: "The match has ended: the green player left it.",
                             offers: true, watchLink: true });
  }
  // The players' pages hide the watch link with the match.
  for (const page of [host, guest]) assert.equal(await page.evaluate(() => document.getElementById("watch").hidden), true);

  // The watchers' keys changed nothing: the players' traces are the replay of their recording.
  const native = online.nativeRun(option("native"), option("assets"), hostEnd.recording);
  const [hostTrace, guestTrace] = await Promise.all([host, guest].map((page) => page.evaluate(() => window.korvastrum.trace)));
  online.assertTracesNative({ host: hostTrace, guest: guestTrace }, native.lines);
  // Every watcher's line is the host's of the same tick, on to the end.
  const hostSamples = await host.evaluate(() => window.samples);
  for (const [i, w] of watchers.entries()) {
    const trace = await w.page.evaluate(() => window.korvastrum.trace);
    w.fromLine = assertHostsLines(`watcher ${i + 1}`, trace, hostTrace);
    const frames = await w.page.evaluate(() => window.korvastrum.frames);
    assert.ok(frames.every(([tick, confirmed]) => tick < confirmed), `watcher ${i + 1} showed an unconfirmed tick`);
    // How far behind the host's confirmed tick it showed the match, while both ran.
    const lags = (await w.page.evaluate(() => window.samples))
      .filter(([when, tick]) => tick >= 0 && when < endedAt - 500)
      .map(([when, tick]) => (confirmedAt(hostSamples, when) - (tick + 1)) * TICK_MS)
      .sort((a, b) => a - b);
    w.lagMs = { median: lags[Math.floor(lags.length / 2)], most: lags.at(-1) };
  }
  for (const w of [plain1, plain2]) {
    assert.ok(w.firstFrameMs <= 2000, `the first frame ${w.firstFrameMs} ms after opening the link`);
    assert.ok(w.firstLagTicks * TICK_MS <= 1000, `the first tick shown ${w.firstLagTicks} ticks behind the host's`);
    assert.ok(w.lagMs.most <= 1000, `a watcher ${w.lagMs.most} ms behind the host's confirmed tick`);
  }
  // The delayed watcher shows the match 3 s late, give or take a batch and a frame.
  assert.ok(late.lagMs.median >= 2800 && late.lagMs.median <= 3500, `the delayed watcher ${late.lagMs.median} ms late`);

  // The light watchers heard the recording's inputs from their snapshots on, and its end.
  const inputs = recordedInputs(hostEnd.recording);
  for (const [i, w] of lights.entries()) {
    assert.deepEqual(await w.closed, { code: 1000, reason: "ended" }, `light watcher ${i + 1}`);
    const heard = w.ticks();
    assert.deepEqual(heard.inputs, inputs.slice(heard.from), `light watcher ${i + 1}'s inputs from tick ${heard.from}`);
    assert.equal(w.end(), "localLeft");
  }
  assert.deepEqual(started.refused, { watcherSent: 1 });
  // Feeding the watchers does not make the host's ticks later than the
  // guest's, which feeds none: by a tick at most.
  assert.ok(stats.host && stats.guest, "no stats line");
  assert.ok(Number(stats.host.late_ms) <= Number(stats.guest.late_ms) + TICK_MS,
            `the host's ticks ${stats.host.late_ms} ms late, the guest's ${stats.guest.late_ms} ms`);

  const figures = watchers.map((w, i) => `watcher ${i + 1}${w.delay ? ` (delay ${w.delay} s)` : ""}: ` +
    (w.delay ? "" : `first frame ${w.firstFrameMs.toFixed(0)} ms after opening, ${w.firstLagTicks * TICK_MS} ms behind; `) +
    `lag median ${w.lagMs.median} ms, most ${w.lagMs.most} ms; from line ${w.fromLine + 1}; ended ${w.endMs} ms after the players`);
  console.log(`# ${figures.join("\n# ")}\n# ${LIGHT_WATCHERS} light watchers equal; host sent ${hostEnd.bytesSent} B to the guest over ${hostEnd.ticks} ticks; ` +
              `ticks late at most: host ${stats.host.late_ms} ms, guest ${stats.guest.late_ms} ms`);
});

test("a watcher page ends, by name, on what is not the match", async () => {
  // A snapshot of zeroed state after 8 ticks, round 1, 5 frames: the
  // counts, then the PlayState's 609 bytes (game/play_state_bytes.h).
  const snapshotOf = (stateBytes) => {
    const bytes = Buffer.alloc(12 + stateBytes);
    bytes.writeUInt32LE(8, 0);
    bytes.writeUInt32LE(1, 4);
    bytes.writeUInt32LE(5, 8);
    return JSON.stringify({ watch: "snapshot", data: bytes.toString("hex") });
  };
  const inputsFrom = (first) => JSON.stringify({ watch: "inputs", data: Buffer.from([first, 0, 0, 0, 1, 0, 0, 0]).toString("hex") });
  const cases = [
    ["no match at the code", null, "watchRefused", "noMatch", /No match is being played/],
    ["a snapshot of another size", [snapshotOf(608)], "badSnapshot", "", /not the match/],
    ["ticks out of step", [snapshotOf(609), inputsFrom(9)], "inputsOutOfStep", "", /not the match/],
    ["the host gone before the end", [snapshotOf(609), inputsFrom(8), "leave"], "watchRefused", "hostGone",
     /host went away/],
  ];
  let n = 0;
  for (const [what, records, reason, refusal, said] of cases) {
    const room = `roomFAKE${n}`;
    const code = `watchFAKE${n++}`;
    let host = null;
    if (records) {
      host = relayPage(started.port, room, "host");
      sockets.push(host.socket);
      await host.next();
      const guest = relayPage(started.port, room, "guest");
      sockets.push(guest.socket);
      await guest.next();
      await host.next();
      host.send(JSON.stringify({ watch: "open", code }));
    }
    const page = await gamePage(browsers[2], `${relay.url}#watch=${code}`);
    if (host) {
      assert.deepEqual(await host.next(), { relay: "watcher" }, what);
      for (const record of records) {
        if (record === "leave") host.socket.close();
        else host.send(record);
      }
    }
    await waitFor(page, () => window.korvastrum.state === "ended");
    const ended = await page.evaluate(() => [window.korvastrum.end.reason, window.korvastrum.end.refusal,
                                              document.getElementById("online-status").textContent]);
    assert.deepEqual(ended.slice(0, 2), [reason, refusal], what);
    assert.match(ended[2], said, what);
    await page.close();
  }
});

test("the pages reported no error", () => {
  assert.deepEqual(problems, []);
});
