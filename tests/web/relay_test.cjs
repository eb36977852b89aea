// The signalling relay (web/relay.js) under node, on 127.0.0.1: it passes
// text between the two pages of a room and refuses, with its reason, what
// it does not take.
//
//   node relay_test.cjs --relay web/relay.js
//
// ws comes from NODE_PATH (the relay's own package.json installed).
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const WebSocket = require("ws");
const { relayPage } = require("./watch_client.cjs");

const relayFile = process.argv[process.argv.indexOf("--relay") + 1];
const { startRelay, REFUSALS, MATCH_OVER } = require(path.resolve(relayFile));

let relay;
let site;
const opened = [];

before(async () => {
  site = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-relay-"));
  fs.writeFileSync(path.join(site, "index.html"), "<!DOCTYPE html><title>the page</title>");
  relay = await startRelay({ port: 0, site });
});

after(async () => {
  for (const socket of opened) socket.terminate();
  if (relay) await relay.close();
  fs.rmSync(site, { recursive: true, force: true });
});

// A page in `room` as `role`, with every message it receives queued:
// next() resolves to the next one (parsed JSON when it is JSON), closed to
// {code, reason} once the relay closes it.
function page(room, role, at = relay, seat = null) {
  const client = relayPage(at.port, room, role, "127.0.0.1", seat);
  opened.push(client.socket);
  // The welcome, its seat token kept aside (client.seat).
  client.welcome = async () => {
    const message = await client.next();
    if (message && typeof message.seat === "string" && /^[A-Za-z0-9_-]{22}$/.test(message.seat)) {
      client.seat = message.seat;
      delete message.seat;
    }
    return message;
  };
  return client;
}

// A refusal as the page sees it: the relay's code and, as the reason, its name.
function refusal(name) {
  return { code: REFUSALS[name], reason: name };
}

// A host and a guest in a fresh room, both welcomed.
async function pair(room, at = relay) {
  const host = page(room, "host", at);
  assert.deepEqual(await host.welcome(), { relay: "welcome", others: 0 });
  const guest = page(room, "guest", at);
  assert.deepEqual(await guest.welcome(), { relay: "welcome", others: 1 });
  assert.deepEqual(await host.next(), { relay: "arrived" });
  return { host, guest };
}

test("two pages of a room hear each other; a third page is refused, and the room ends with its pages", async () => {
  const { host, guest } = await pair("roomAAAA1");
  host.send('{"sdp":"offer"}');
  assert.deepEqual(await guest.next(), { sdp: "offer" });
  guest.send('{"sdp":"answer"}');
  assert.deepEqual(await host.next(), { sdp: "answer" });

  assert.deepEqual(await page("roomAAAA1", "guest").closed, refusal("roomFull"));
  // The guest leaves: the host hears it, and the room still takes no one.
  guest.socket.close();
  assert.deepEqual(await host.next(), { relay: "left" });
  assert.deepEqual(await page("roomAAAA1", "guest").closed, refusal("roomFull"));
  // Both gone: the room waits for a page of its own to come back (see the
  // seats' test); for anyone else its code is spent: neither the guest's
  // link nor the host's address opens it again.
  host.socket.close();
  await host.closed;
  assert.deepEqual(await page("roomAAAA1", "guest").closed, refusal("roomSpent"));
  assert.deepEqual(await page("roomAAAA1", "host").closed, refusal("roomSpent"));
});

test("a room whose guest never came is not spent; spent codes are kept for a while, the newest so many", async () => {
  const host = page("roomFFFF1", "host");
  await host.next();
  host.socket.close();
  await host.closed;
  const again = page("roomFFFF1", "host");
  assert.deepEqual(await again.welcome(), { relay: "welcome", others: 0 });
  again.socket.close();

  const small = await startRelay({ port: 0, limits: { spentCodes: 2, spentMs: 60000, returnMs: 0 } });
  try {
    for (const room of ["roomGGGG1", "roomGGGG2", "roomGGGG3"]) {
      const { host: h, guest: g } = await pair(room, small);
      h.socket.close();
      g.socket.close();
      await Promise.all([h.closed, g.closed]);
    }
    assert.deepEqual(await page("roomGGGG1", "guest", small).closed, refusal("noRoom"));
    assert.deepEqual(await page("roomGGGG3", "guest", small).closed, refusal("roomSpent"));
    const now = Date.now();
    assert.equal(small.spent.has("roomGGGG2", now + 59000), true);
    assert.equal(small.spent.has("roomGGGG2", now + 61000), false);
  } finally {
    await small.close();
  }
});

test("what is refused at the door", async () => {
  const cases = [
    ["short", "host", "badRoom"],
    ["bad/code%20here", "host", "badRoom"],
    ["roomBBBB1", "watcher", "badRole"],
    ["roomBBBB1", "guest", "noRoom"],
  ];
  for (const [room, role, name] of cases) {
    assert.deepEqual(await page(room, role).closed, refusal(name), `${room} as ${role}`);
  }
  const host = page("roomBBBB2", "host");
  await host.next();
  assert.deepEqual(await page("roomBBBB2", "host").closed, refusal("roomExists"));
});

test("a message of 16 kB passes, one byte more is refused, and so is a binary one", async () => {
  const { host, guest } = await pair("roomCCCC1");
  const largest = "x".repeat(16 * 1024);
  host.send(largest);
  assert.equal(await guest.next(), largest);
  host.send(largest + "x");
  assert.deepEqual(await host.closed, refusal("tooLarge"));
  assert.deepEqual(await guest.next(), { relay: "left" });
  guest.socket.send(Buffer.from([1, 2, 3]));
  assert.deepEqual(await guest.closed, refusal("binary"));
});

test("50 messages in a second pass, the 51st is refused", async () => {
  const { host, guest } = await pair("roomDDDD1");
  for (let i = 0; i < 51; i++) host.send(String(i));
  for (let i = 0; i < 50; i++) assert.equal(await guest.next(), i);
  assert.deepEqual(await host.closed, refusal("flood"));
  assert.deepEqual(await guest.next(), { relay: "left" });
});

test("an idle room is closed with its reason", async () => {
  const hasty = await startRelay({ port: 0, limits: { idleMs: 300 } });
  try {
    const host = page("roomEEEE1", "host", hasty);
    await host.welcome();
    assert.deepEqual(await host.closed, refusal("idle"));
    assert.equal(hasty.rooms.has("roomEEEE1"), false);
  } finally {
    await hasty.close();
  }
});

test("the site is served beside the relay, and nothing outside it", async () => {
  const base = `http://127.0.0.1:${relay.port}`;
  const index = await fetch(base + "/");
  assert.equal(index.status, 200);
  assert.match(await index.text(), /the page/);
  assert.equal((await fetch(base + "/..%2F..%2F..%2Fetc%2Fpasswd")).status, 404);
  assert.equal((await fetch(base + "/missing.js")).status, 404);
});

test("beside a TURN server, each welcome carries STUN and TURN at the page's host, with credentials of the REST scheme", async () => {
  const secret = "a secret shared with coturn";
  const turned = await startRelay({ port: 0, turn: { secret, host: null, port: 3478 } });
  const named = await startRelay({ port: 0, turn: { secret, host: "turn.example.net", port: 3478 } });
  // The welcome's ICE servers for a page that reached `at` with `host` as its Host header.
  const welcomed = async (at, host) => {
    const socket = new WebSocket(`ws://127.0.0.1:${at.port}/relay?room=roomTURN${opened.length}&as=host`,
                                 host ? { headers: { Host: host } } : {});
    opened.push(socket);
    const [data] = await new Promise((resolve) => socket.once("message", (...args) => resolve(args)));
    return JSON.parse(data.toString()).iceServers;
  };
  try {
    const before = Math.floor(Date.now() / 1000);
    const servers = await welcomed(turned, "192.0.2.7:8000");
    assert.deepEqual(servers[0], { urls: "stun:192.0.2.7:3478" });
    assert.equal(servers[1].urls, "turn:192.0.2.7:3478");
    // USERNAME = EXPIRY:korvastrum, CREDENTIAL = base64(HMAC-SHA1(secret, USERNAME)), good for hours.
    const [, expiry] = /^(\d+):korvastrum$/.exec(servers[1].username);
    assert.ok(expiry - before >= 3600 && expiry - before <= 24 * 3600, `${expiry - before} s`);
    assert.equal(servers[1].credential,
                 require("node:crypto").createHmac("sha1", secret).update(servers[1].username).digest("base64"));
    assert.equal((await welcomed(turned, "[2001:db8::1]:8000"))[0].urls, "stun:[2001:db8::1]:3478");
    // A Host header that is no plain host name or address gives no servers.
    for (const host of ["evil.example/path", "a b", "x@y:80", "[1.2.3.4]"]) {
      assert.deepEqual(await welcomed(turned, host), [], host);
    }
    // --turn-host names the server whatever the page's Host header says.
    assert.equal((await welcomed(named, "192.0.2.7:8000"))[1].urls, "turn:turn.example.net:3478");
  } finally {
    await turned.close();
    await named.close();
  }
});

// The relay's time, moved by the test: advance(ms) runs the timers due.
function fakeClock() {
  let now = 1e12;
  let timers = [];
  return {
    now: () => now,
    setTimeout: (run, ms) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (timer) => { timers = timers.filter((t) => t !== timer); },
    advance(ms) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      for (const timer of due) timer.run();
    },
  };
}

test("a room whose match runs outlives the idle limit and its pages' leaving; only a returning page retakes its seat", async () => {
  const clock = fakeClock();
  const timed = await startRelay({ port: 0, clock });
  try {
    const waiting = page("roomHHHH0", "host", timed);
    await waiting.welcome();
    const { host, guest } = await pair("roomHHHH1", timed);
    // Eleven minutes without a message: the room that waits for its guest
    // is closed, the running one stays.
    clock.advance(11 * 60 * 1000);
    assert.deepEqual(await waiting.closed, refusal("idle"));
    assert.equal(timed.rooms.has("roomHHHH1"), true);
    host.send("still here");
    assert.equal(await guest.next(), "still here");

    // The guest's page reloads: its seat is taken only with its token.
    guest.socket.close();
    assert.deepEqual(await host.next(), { relay: "left" });
    const refusals = [
      ["guest", null, "roomFull"],
      ["host", null, "roomExists"],
      ["guest", host.seat, "notYourSeat"],
      ["guest", "x".repeat(22), "notYourSeat"],
      ["host", host.seat, "seatTaken"],
    ];
    for (const [role, seat, name] of refusals) {
      assert.deepEqual(await page("roomHHHH1", role, timed, seat).closed, refusal(name), `${role} with ${seat}`);
    }
    const back = page("roomHHHH1", "guest", timed, guest.seat);
    assert.deepEqual(await back.next(), { relay: "welcome", others: 1, seat: guest.seat });
    assert.deepEqual(await host.next(), { relay: "arrived" });
    back.send("back");
    assert.equal(await host.next(), "back");

    // Both pages gone: the room waits for one of them a while, then only
    // its spent code is left.
    host.socket.close();
    back.socket.close();
    await Promise.all([host.closed, back.closed]);
    clock.advance(60 * 1000);
    assert.deepEqual(await page("roomHHHH1", "guest", timed).closed, refusal("roomSpent"));
    const hostBack = page("roomHHHH1", "host", timed, host.seat);
    assert.deepEqual(await hostBack.next(), { relay: "welcome", others: 0, seat: host.seat });
    hostBack.socket.close();
    await hostBack.closed;
    clock.advance(121 * 1000);
    assert.equal(timed.rooms.has("roomHHHH1"), false);
    assert.deepEqual(await page("roomHHHH1", "host", timed, host.seat).closed, refusal("roomSpent"));
    assert.deepEqual(await page("roomHHHH1", "guest", timed).closed, refusal("roomSpent"));
  } finally {
    await timed.close();
  }
});

test("pages whose match ended leave its code spent for everyone, their own seats too", async () => {
  const { host, guest } = await pair("roomJJJJ1");
  host.socket.close(MATCH_OVER, "matchOver");
  guest.socket.close(MATCH_OVER, "matchOver");
  await Promise.all([host.closed, guest.closed]);
  assert.deepEqual(await page("roomJJJJ1", "guest", relay, guest.seat).closed, refusal("roomSpent"));
  assert.deepEqual(await page("roomJJJJ1", "host").closed, refusal("roomSpent"));
});
