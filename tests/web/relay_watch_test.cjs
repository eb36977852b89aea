// The relay's watchers (web/relay.js) under node, on 127.0.0.1, with a
// stand-in host: the host's records reach every watcher once it has its
// snapshot and never the guest; nothing a watcher hears holds the room's
// code; a watcher that speaks, reads too slowly or comes beyond the limit is
// dropped with its reason while the match plays on.
//
//   node relay_watch_test.cjs --relay web/relay.js
//
// ws comes from NODE_PATH.
"use strict";

const assert = require("node:assert/strict");
const path = require("node:path");
const { after, test } = require("node:test");
const { watcher, relayPage } = require("./watch_client.cjs");

const relayFile = process.argv[process.argv.indexOf("--relay") + 1];
const { startRelay, REFUSALS } = require(path.resolve(relayFile));

const relays = [];
const sockets = [];
after(async () => {
  for (const socket of sockets) socket.terminate();
  for (const relay of relays) await relay.close();
});

async function relayWith(limits) {
  const relay = await startRelay({ port: 0, limits });
  relays.push(relay);
  return relay;
}

function refusal(name) {
  return { code: REFUSALS[name], reason: name };
}

const track = (client) => {
  sockets.push(client.socket);
  return client;
};

// A host and a guest met in `room`, the host's watch opened at `code`.
async function match(relay, room, code) {
  const host = track(relayPage(relay.port, room, "host"));
  await host.next();
  const guest = track(relayPage(relay.port, room, "guest"));
  await guest.next();
  assert.deepEqual(await host.next(), { relay: "arrived" });
  host.send(JSON.stringify({ watch: "open", code }));
  return { host, guest };
}

async function watcherIn(relay, code) {
  const w = track(watcher(relay.port, code));
  assert.deepEqual(await w.next(), { relay: "welcome", watching: true });
  return w;
}

// An inputs record of `count` ticks from `first`, each tick's bytes `fill`.
function inputs(first, count, fill = 0) {
  const bytes = Buffer.alloc(6 + 2 * count, fill);
  bytes.writeUInt32LE(first, 0);
  bytes.writeUInt16LE(count, 4);
  return JSON.stringify({ watch: "inputs", data: bytes.toString("hex") });
}
function snapshot(ticks) {
  const bytes = Buffer.alloc(16, 7);
  bytes.writeUInt32LE(ticks, 0);
  return JSON.stringify({ watch: "snapshot", data: bytes.toString("hex") });
}

test("the host's records go to the watchers from their snapshot on, never to the guest", async () => {
  const relay = await relayWith({});
  const room = "roomWWWW1";
  const code = "watchAAAA1";
  const { host, guest } = await match(relay, room, code);
  const first = [await watcherIn(relay, code), await watcherIn(relay, code), await watcherIn(relay, code)];
  for (let i = 0; i < 3; i++) assert.deepEqual(await host.next(), { relay: "watcher" });
  // One snapshot for the three; a record before it was for no one.
  host.send(inputs(0, 4));
  host.send(snapshot(4));
  host.send(inputs(4, 4, 1));
  const late = await watcherIn(relay, code);
  assert.deepEqual(await host.next(), { relay: "watcher" });
  host.send(inputs(8, 4, 2));
  host.send(snapshot(12));
  host.send(inputs(12, 4, 3));
  host.send(JSON.stringify({ watch: "end", data: Buffer.from("peerLeft").toString("hex") }));
  // The guest hears the host's signalling, none of the watch.
  host.send('{"sdp":"late"}');
  assert.deepEqual(await guest.next(), { sdp: "late" });

  for (const w of first) {
    assert.deepEqual(await w.closed, { code: 1000, reason: "ended" });
    assert.deepEqual(w.ticks(), { from: 4, inputs: [..."0101".repeat(4).match(/..../g),
                                                      ..."0202".repeat(4).match(/..../g),
                                                      ..."0303".repeat(4).match(/..../g)] });
    assert.equal(w.end(), "peerLeft");
  }
  assert.deepEqual(await late.closed, { code: 1000, reason: "ended" });
  assert.deepEqual(late.ticks(), { from: 12, inputs: "0303".repeat(4).match(/..../g) });
  for (const w of [...first, late]) {
    assert.ok(w.texts.every((text) => !text.includes(room)), "a watcher heard the room's code");
  }
  // The watch is over: its code takes no one.
  assert.deepEqual(await track(watcher(relay.port, code)).closed, refusal("noMatch"));
});

test("what is refused, and the match plays on", async () => {
  const relay = await relayWith({ watchersPerMatch: 3, watcherQueueBytes: 64 * 1024, messagesPerSecond: 2000 });
  const { host, guest } = await match(relay, "roomWWWW2", "watchBBBB1");
  const stays = await watcherIn(relay, "watchBBBB1");
  // A watcher that speaks, in text or in binary, is dropped.
  const speaks = await watcherIn(relay, "watchBBBB1");
  speaks.send("hello");
  assert.deepEqual(await speaks.closed, refusal("watcherSent"));
  const binary = await watcherIn(relay, "watchBBBB1");
  binary.socket.send(Buffer.from([1, 2]));
  assert.deepEqual(await binary.closed, refusal("watcherSent"));
  // Beyond the room's watchers.
  await watcherIn(relay, "watchBBBB1");
  const slow = await watcherIn(relay, "watchBBBB1");
  assert.deepEqual(await track(watcher(relay.port, "watchBBBB1")).closed, refusal("watchersFull"));
  for (let i = 0; i < 5; i++) await host.next();
  host.send(snapshot(0));
  // One that stops reading: its queue passes its limit, and it goes.
  slow.socket.pause();
  slow.socket._socket.pause();
  let tick = 0;
  const BATCH = 3500;  // 14 kB of hex
  while (!relay.refused.slowWatcher && tick < 4000 * BATCH) {
    host.send(inputs(tick, BATCH, 9));
    tick += BATCH;
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  console.log(`# the watcher that stopped reading was dropped after ${(tick * 2 / 1e6).toFixed(1)} MB`);
  assert.equal(relay.refused.slowWatcher, 1);
  // The others hear on, the guest and the host too.
  await new Promise((resolve) => setTimeout(resolve, 100));
  host.send(inputs(tick, 1));
  while (stays.ticks().inputs.length < tick + 1) await new Promise((resolve) => setTimeout(resolve, 20));
  host.send('{"sdp":"still"}');
  assert.deepEqual(await guest.next(), { sdp: "still" });

  // The guest's watch message, and the host's wrong ones.
  guest.send(JSON.stringify({ watch: "open", code: "watchBBBB2" }));
  assert.deepEqual(await guest.closed, refusal("notHost"));
  host.send(JSON.stringify({ watch: "inputs", data: "not hex" }));
  assert.deepEqual(await host.closed, refusal("badWatch"));
  // The host gone before the end: its watchers are told so.
  assert.deepEqual(await stays.closed, refusal("hostGone"));
});

test("wrong watch codes and wrong openings", async () => {
  const relay = await relayWith({});
  assert.deepEqual(await track(watcher(relay.port, "short")).closed, refusal("badWatch"));
  assert.deepEqual(await track(watcher(relay.port, "watchNONE1")).closed, refusal("noMatch"));
  const openings = [
    ["the room's own code", (room) => ({ watch: "open", code: room })],
    ["no code", () => ({ watch: "open", code: "x" })],
    ["a record before the opening", () => ({ watch: "end", data: "00" })],
  ];
  let n = 0;
  for (const [what, message] of openings) {
    const room = `roomVVVV${n++}`;
    const host = track(relayPage(relay.port, room, "host"));
    await host.next();
    host.send(JSON.stringify(message(room)));
    assert.deepEqual(await host.closed, refusal("badWatch"), what);
  }
  const { host } = await match(relay, "roomVVVVa", "watchCCCC1");
  host.send(JSON.stringify({ watch: "open", code: "watchCCCC2" }));
  assert.deepEqual(await host.closed, refusal("badWatch"), "a second opening");
});
