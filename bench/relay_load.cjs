// The relay's load: one relay process (web/relay.js, a child of this one)
// on 127.0.0.1, driven by clients in this process. Three figures, each with
// the relay's own CPU time (from /proc) beside the wall clock:
//   rooms      a host makes a room, a guest joins, they pass an offer, an
//              answer and two candidates each way, and both leave; ROOMS
//              rooms, CONCURRENT at a time
//   memory     the relay's resident memory per connected page, PAGES pages
//              idle in their rooms
//   fan-out    MATCHES matches of WATCHERS watchers each, every host sending
//              a batch of 4 ticks RATE times a second for SECONDS s: the
//              deliveries to watchers per second of the relay's CPU
// and, as the ratio against a reference of the same run, a delivery's CPU
// against a signalling message's (each signalling message is one delivery
// too).
//
//   NODE_PATH=/usr/share/nodejs node bench/relay_load.cjs --relay web/relay.js
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const WebSocket = require("ws");

const relayFile = path.resolve(process.argv[process.argv.indexOf("--relay") + 1]);
const ROOMS = 4000;
const CONCURRENT = 50;
const PAGES = 4000;
const MATCHES = 8;
const WATCHERS = 64;
const RATE = 8;  // the host's batches a second (game/watch_stream.h: 4 ticks of 30 ms)
const SECONDS = 5;
const CLOCK_TICKS = 100;  // /proc's CPU times are in these a second (USER_HZ)

function startRelayProcess() {
  const child = childProcess.spawn(process.execPath, [relayFile, "0"], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (data) => {
      out += data;
      const found = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (found) resolve({ child, port: Number(found[1]) });
    });
    child.on("exit", () => reject(new Error(`the relay exited: ${out}`)));
  });
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;  // utime, stime
}
function residentBytes(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
}

// A socket whose messages resolve next(), in order.
function client(url) {
  const socket = new WebSocket(url);
  const queue = [];
  const waiting = [];
  socket.on("message", (data) => {
    if (waiting.length > 0) waiting.shift()(data);
    else queue.push(data);
  });
  socket.on("error", () => {});
  return {
    socket,
    next: () => (queue.length > 0 ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiting.push(resolve))),
    open: () => new Promise((resolve) => socket.once("open", resolve)),
    gone: () => new Promise((resolve) => socket.once("close", resolve)),
  };
}

let roomCount = 0;
const roomCode = (what) => `${what}${String(roomCount++).padStart(8, "0")}`;
const pageUrl = (port, room, role) => `ws://127.0.0.1:${port}/relay?room=${room}&as=${role}`;

const OFFER = JSON.stringify({ description: { type: "offer", sdp: "v=0 ".repeat(200) } });
const ANSWER = JSON.stringify({ description: { type: "answer", sdp: "v=0 ".repeat(200) } });
const CANDIDATE = JSON.stringify({ candidate: { candidate: "candidate:1 1 udp 2122260223 10.0.0.1 50000 typ host" } });

async function oneRoom(port) {
  const room = roomCode("room");
  const host = client(pageUrl(port, room, "host"));
  await host.next();
  const guest = client(pageUrl(port, room, "guest"));
  await guest.next();
  await host.next();
  host.socket.send(OFFER);
  await guest.next();
  guest.socket.send(ANSWER);
  await host.next();
  for (let i = 0; i < 2; i++) {
    host.socket.send(CANDIDATE);
    guest.socket.send(CANDIDATE);
  }
  for (let i = 0; i < 2; i++) await Promise.all([host.next(), guest.next()]);
  host.socket.close();
  guest.socket.close();
  await Promise.all([host.gone(), guest.gone()]);
}

async function rooms(relay) {
  const cpu = cpuSeconds(relay.child.pid);
  const started = process.hrtime.bigint();
  let left = ROOMS;
  await Promise.all(Array.from({ length: CONCURRENT }, async () => {
    while (left-- > 0) await oneRoom(relay.port);
  }));
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  return { wall, cpu: cpuSeconds(relay.child.pid) - cpu, messages: ROOMS * 6 };
}

async function memory(relay) {
  await new Promise((resolve) => setTimeout(resolve, 500));
  const before = residentBytes(relay.child.pid);
  const pages = [];
  for (let i = 0; i < PAGES / 2; i++) {
    const room = roomCode("idle");
    const host = client(pageUrl(relay.port, room, "host"));
    await host.next();
    const guest = client(pageUrl(relay.port, room, "guest"));
    await guest.next();
    pages.push(host, guest);
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
  const perPage = (residentBytes(relay.child.pid) - before) / PAGES;
  for (const page of pages) page.socket.terminate();
  return perPage;
}

async function fanOut(relay) {
  const hosts = [];
  let delivered = 0;
  const watchers = [];
  for (let m = 0; m < MATCHES; m++) {
    const room = roomCode("fans");
    const code = roomCode("watch");
    const host = client(pageUrl(relay.port, room, "host"));
    await host.next();
    const guest = client(pageUrl(relay.port, room, "guest"));
    await guest.next();
    await host.next();
    host.socket.send(JSON.stringify({ watch: "open", code }));
    for (let w = 0; w < WATCHERS; w++) {
      const watcher = client(`ws://127.0.0.1:${relay.port}/relay?watch=${code}`);
      await watcher.next();
      await host.next();
      watcher.socket.on("message", () => delivered++);
      watchers.push(watcher);
    }
    host.socket.send(JSON.stringify({ watch: "snapshot", data: "00".repeat(621) }));
    hosts.push({ host, guest });
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  delivered = 0;
  const cpu = cpuSeconds(relay.child.pid);
  const started = process.hrtime.bigint();
  let tick = 0;
  const batch = Buffer.alloc(14);
  await new Promise((resolve) => {
    const timer = setInterval(() => {
      batch.writeUInt32LE(tick, 0);
      batch.writeUInt16LE(4, 4);
      tick += 4;
      const message = JSON.stringify({ watch: "inputs", data: batch.toString("hex") });
      for (const { host } of hosts) host.socket.send(message);
      if (tick >= RATE * SECONDS * 4) {
        clearInterval(timer);
        resolve();
      }
    }, 1000 / RATE);
  });
  await new Promise((resolve) => setTimeout(resolve, 500));
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  const result = { delivered, wall, cpu: cpuSeconds(relay.child.pid) - cpu };
  for (const w of watchers) w.socket.terminate();
  for (const { host, guest } of hosts) {
    host.socket.terminate();
    guest.socket.terminate();
  }
  return result;
}

async function main() {
  const relay = await startRelayProcess();
  try {
    const r = await rooms(relay);
    const perPage = await memory(relay);
    const f = await fanOut(relay);
    const roomsPerCpu = ROOMS / r.cpu;
    const signallingPerCpu = r.messages / r.cpu;
    const deliveriesPerCpu = f.delivered / f.cpu;
    console.log(`relay_load: rooms: ${ROOMS} made and signalled in ${r.wall.toFixed(2)} s ` +
                `(${(ROOMS / r.wall).toFixed(0)} a second), the relay's CPU ${r.cpu.toFixed(2)} s: ` +
                `${roomsPerCpu.toFixed(0)} rooms per CPU second`);
    console.log(`relay_load: memory: ${(perPage / 1024).toFixed(1)} kB resident per connected page (${PAGES} pages)`);
    console.log(`relay_load: fan-out: ${MATCHES} matches x ${WATCHERS} watchers, ${RATE} batches a second each: ` +
                `${f.delivered} deliveries in ${f.wall.toFixed(2)} s (${(f.delivered / f.wall).toFixed(0)} a second), ` +
                `the relay's CPU ${f.cpu.toFixed(2)} s: ${deliveriesPerCpu.toFixed(0)} deliveries per CPU second`);
    console.log(`relay_load: ratio: a delivery to a watcher costs ${(signallingPerCpu / deliveriesPerCpu).toFixed(2)} ` +
                `of a signalling message passed (${signallingPerCpu.toFixed(0)} per CPU second, rooms included)`);
  } finally {
    relay.child.kill();
  }
}

main().catch((error) => {
  console.error(`relay_load: ${error.stack}`);
  process.exit(1);
});
