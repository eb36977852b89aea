// A light client of the relay's watch protocol (web/relay.js): a watcher
// that keeps every message it hears and reads the records' ticks, so that
// many watchers cost the tests no browser; and a stand-in host.
//
//   const w = watcher(port, code)    // w.next(), w.closed, w.records, w.ticks()
//   const h = relayPage(port, room, "host")
//
// ws comes from NODE_PATH.
"use strict";

const WebSocket = require("ws");

// A socket whose messages are queued: next() resolves to the next one (parsed
// JSON when it is JSON, else the text), closed to {code, reason}.
function queuedSocket(url) {
  const socket = new WebSocket(url);
  const queue = [];
  const waiting = [];
  const texts = [];
  socket.on("message", (data) => {
    const text = data.toString();
    texts.push(text);
    let message = text;
    try { message = JSON.parse(text); } catch { /* the text as it came */ }
    if (waiting.length > 0) waiting.shift()(message);
    else queue.push(message);
  });
  const closed = new Promise((resolve) => {
    socket.on("close", (code, reason) => resolve({ code, reason: reason.toString() }));
  });
  socket.on("error", () => {});
  return {
    socket,
    closed,
    texts,
    next: () => (queue.length > 0 ? Promise.resolve(queue.shift())
                                  : new Promise((resolve) => waiting.push(resolve))),
    send: (text) => socket.send(text),
  };
}

// A page of `room` as `role`; with `seat`, one back into its seat with that token.
function relayPage(port, room, role, host = "127.0.0.1", seat = null) {
  const back = seat === null ? "" : `&seat=${encodeURIComponent(seat)}`;
  return queuedSocket(`ws://${host}:${port}/relay?room=${room}&as=${role}${back}`);
}

// The ticks of an inputs record (game/watch_stream.h) as [first, [hex of
// each tick's two input bytes]].
function inputsOf(hex) {
  const bytes = Buffer.from(hex, "hex");
  const first = bytes.readUInt32LE(0);
  const count = bytes.readUInt16LE(4);
  const ticks = [];
  for (let i = 0; i < count; i++) ticks.push(bytes.subarray(6 + 2 * i, 8 + 2 * i).toString("hex"));
  return [first, ticks];
}

// A watcher at `code`: every message kept in `records` as it comes; ticks()
// gives {from, inputs} (the snapshot's tick and each tick's input bytes
// after it, checked to follow on), end() the end's name once told.
function watcher(port, code, host = "127.0.0.1") {
  const w = queuedSocket(`ws://${host}:${port}/relay?watch=${code}`);
  const records = [];
  w.socket.on("message", (data) => {
    try { records.push(JSON.parse(data.toString())); } catch { records.push(data.toString()); }
  });
  w.records = records;
  w.ticks = () => {
    let from = null;
    const inputs = [];
    for (const record of records) {
      if (record.watch === "snapshot" && from === null) from = Buffer.from(record.data, "hex").readUInt32LE(0);
      if (record.watch !== "inputs" || from === null) continue;
      const [first, ticks] = inputsOf(record.data);
      if (first !== from + inputs.length) throw new Error(`inputs from ${first} after ${from + inputs.length}`);
      inputs.push(...ticks);
    }
    return { from, inputs };
  };
  w.end = () => {
    const record = records.find((r) => r.watch === "end");
    return record ? Buffer.from(record.data, "hex").toString("latin1") : null;
  };
  return w;
}

module.exports = { watcher, relayPage, inputsOf };
