// The site and its signalling relay, on one port.
//
//   node relay.js [PORT] [--bind ADDRESS] [--site DIR]
//                 [--turn-secret-file FILE [--turn-host NAME] [--turn-port N]]
//
// Serves the files of DIR (when given; nothing outside it) over HTTP and
// takes WebSocket connections at /relay?room=CODE&as=host|guest. Two pages
// that want to play online meet in a room: the host makes it, the guest
// joins it, and the relay passes each page's text messages (the WebRTC
// offer, answer and candidates) to the other one. It carries no game
// traffic: the pages play over their own data channel once it opens, and
// leave the relay.
//
// Beyond passing messages it says who is there, as JSON text of its own:
//   {"relay":"welcome","others":N,"seat":TOKEN}
//                                   to a page that got in (N pages before it), with
//                                   the token that lets it back into its seat
//   {"relay":"welcome","others":N,"iceServers":[...]}
//                                   the same beside a TURN server (--turn-secret-file,
//                                   the secret it shares with coturn): STUN and TURN
//                                   entries at the host the page reached the relay at
//                                   (the Host header's, when it is a plain name or
//                                   address; else none) or --turn-host NAME, with
//                                   credentials of their own (web/turn.js)
//   {"relay":"arrived"}             to the page already there
//   {"relay":"left"}                to the page that stays when the other goes
//
// It refuses, closing the page's socket with a code and, as the close
// reason, the refusal's name (REFUSALS; the page has its own words for
// each): a bad room code (web/room_code.js) or role, a guest for a room that
// is not there, a host for one that is, a page beyond a room's pages (a room
// that has had them all takes no one else, even after one left), a room
// that has been played (its code is remembered for a while, so that neither
// the host's address nor the guest's link opens it again), a binary
// message, a message too large, too many messages in a second from one
// page, and a room idle too long; LIMITS below holds each of these figures.
//
// A room whose two pages came runs its match: it is never idle, and it
// stays while a page is in it and LIMITS.returnMs after its last one left.
// A page that left it may come back into its own seat, and only there:
// /relay?room=CODE&as=ROLE&seat=TOKEN with the token of its welcome (the
// relay's own random one, not the match's secret: whether the page is the
// player is for the match's own proof to decide). Anyone else is refused as
// before (roomExists, roomFull, roomSpent), a wrong token as notYourSeat, a
// seat whose page is still in as seatTaken; while no page of it is in,
// anyone else hears roomSpent. A page whose match ended
// closes its socket with MATCH_OVER: its room no longer runs. Any other
// room is forgotten when its last page leaves.
//
// Watchers. Once the match runs, the host names a watch code for it, a code
// of its own (not the room's), and the relay takes watchers at
// /relay?watch=CODE. A host's message {"watch":KIND,...} is for the relay
// and its watchers, never passed to the guest (the relay reads a message as
// one when its text starts with {"watch":):
//   {"watch":"open","code":CODE}   names the room's watch code, once
//   {"watch":"snapshot","data":H}  the newest confirmed state, for the
//                                  watchers that arrived since the last one
//   {"watch":"inputs","data":H}    confirmed ticks, for the watchers that
//                                  have had their snapshot
//   {"watch":"end","data":H}       the match's end, for every watcher
// (H: the record's bytes in hex, game/watch_stream.h). Each goes out to the
// watchers as {"watch":KIND,"data":H} and nothing else: the room's code and
// the players' messages never reach a watcher. A watcher is welcomed with
// {"relay":"welcome","watching":true}; the host hears {"relay":"watcher"}
// for each, and answers with one snapshot for all who wait. A watcher only
// listens: any message from it, a queue that grows past its limit (it reads
// too slowly), or a room beyond its watchers ends it with a refusal, and the
// match plays on; when the host goes the watchers are closed (normally
// after the end, else refused with hostGone).
//
// PORT 0 takes a free port. Listens on 127.0.0.1 unless --bind names another
// address (0.0.0.0: every interface), and prints where others reach it.
// Exits with status 1 and a message when it cannot listen, 2 on bad
// arguments.
"use strict";

const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const { ROOM_CODE } = require("./room_code.js");
const turn = require("./turn.js");

const LIMITS = {
  pagesPerRoom: 2,               // a host and a guest
  messageBytes: 16 * 1024,       // the largest message passed on
  messagesPerSecond: 50,         // from one page
  idleMs: 10 * 60 * 1000,        // a room with no message for so long is closed
  spentMs: 24 * 60 * 60 * 1000,  // how long a played room's code is refused
  spentCodes: 100000,            // how many such codes are kept, the newest
  returnMs: 2 * 60 * 1000,       // a running room without pages waits so long for one to come back
  watchersPerMatch: 64,          // watchers of one room at once
  watcherQueueBytes: 256 * 1024, // what may wait to be sent to one watcher
};

// Every refusal's close code (4000..4999, the application's own); the close
// reason is the refusal's name.
const REFUSALS = {
  badRoom: 4000,
  badRole: 4001,
  noRoom: 4002,
  roomExists: 4003,
  roomFull: 4004,
  binary: 4005,
  tooLarge: 4006,
  flood: 4007,
  idle: 4008,
  roomSpent: 4009,
  badWatch: 4010,      // a watch code that is no code, or a watch message that is wrong
  noMatch: 4011,       // no match at this watch code (or it has ended)
  watchersFull: 4012,  // the match has watchersPerMatch watchers already
  watcherSent: 4013,   // a watcher sent a message: watchers only listen
  slowWatcher: 4014,   // a watcher's queue passed watcherQueueBytes
  hostGone: 4015,      // the host left before telling the match's end
  notHost: 4016,       // a watch message from the guest
  notYourSeat: 4017,   // a page back with a seat token that is not its seat's
  seatTaken: 4018,     // a page back into a seat whose page is still in
};

// Every refusal is counted by name in `counts` (the relay's refused).
function refuse(socket, name, counts) {
  if (counts) counts[name] = (counts[name] || 0) + 1;
  socket.close(REFUSALS[name], name);
}

// The close code of a page whose match ended (the reason "matchOver").
const MATCH_OVER = 4100;

// The relay's time and timers; a test hands in its own.
const REAL_CLOCK = { now: () => Date.now(), setTimeout, clearTimeout };

// The object of a JSON text, or null.
function parsed(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const WATCH_KINDS = ["snapshot", "inputs", "end"];
const HEX = /^(?:[0-9a-f]{2})+$/;


// A room's seats while its match runs: each page gets a token of the
// relay's own in its welcome, and only that token takes the seat again
// once its page left. seats.take(role, socket) gives the seat's token;
// seats.retake(role, socket, token) gives null or the refusal's name;
// seats.leave(socket) empties the page's seat.
function roomSeats() {
  const seats = new Map();  // role -> {socket, token}
  return {
    take(role, socket) {
      const token = crypto.randomBytes(16).toString("base64url");
      seats.set(role, { socket, token });
      return token;
    },
    retake(role, socket, token) {
      const seat = seats.get(role);
      const given = Buffer.from(String(token));
      const ours = seat ? Buffer.from(seat.token) : null;
      if (!seat || given.length !== ours.length || !crypto.timingSafeEqual(given, ours)) return "notYourSeat";
      if (seat.socket) return "seatTaken";
      seat.socket = socket;
      return null;
    },
    leave(socket) {
      for (const seat of seats.values()) if (seat.socket === socket) seat.socket = null;
    },
    token(role) { return seats.get(role).token; },
  };
}

// The codes of rooms that have been played: remembered for `ms`, at most
// `count` of them (the oldest forgotten first).
function spentCodes(ms, count) {
  const until = new Map();  // code -> when it is forgotten, oldest first
  function forgetOld(now) {
    for (const [code, end] of until) {
      if (end > now && until.size <= count) break;
      until.delete(code);
    }
  }
  return {
    add(code, now) {
      until.delete(code);
      until.set(code, now + ms);
      forgetOld(now);
    },
    has(code, now) {
      forgetOld(now);
      return until.has(code);
    },
    get size() { return until.size; },
  };
}

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".wasm": "application/wasm",
};

// GET and HEAD of the files under `root`; 404 for anything else.
function serveFile(root, request, response) {
  let urlPath;
  try {
    urlPath = decodeURIComponent(new URL(request.url, "http://site").pathname);
  } catch {
    response.writeHead(400).end();
    return;
  }
  // Without a site (no root) every file is missing.
  const file = root ? path.join(root, urlPath.endsWith("/") ? urlPath + "index.html" : urlPath) : "";
  const inside = root && !path.relative(root, file).startsWith("..");
  if (!inside || (request.method !== "GET" && request.method !== "HEAD")) {
    response.writeHead(404).end();
    return;
  }
  fs.readFile(file, (error, data) => {
    if (error) {
      response.writeHead(404).end();
      return;
    }
    const type = CONTENT_TYPES[path.extname(file)] || "application/octet-stream";
    response.writeHead(200, { "Content-Type": type, "Cache-Control": "no-cache" });
    response.end(request.method === "HEAD" ? undefined : data);
  });
}

// A page's sending rate: true while it has sent at most `limit` messages in
// the last second.
function rateKeeper(limit) {
  const times = [];
  return (now) => {
    times.push(now);
    while (times.length > 0 && times[0] <= now - 1000) times.shift();
    return times.length <= limit;
  };
}

// The ICE servers a page is handed in its welcome, none without a TURN
// server: options.turn = {secret, host (null: the Host header's), port}.
function welcomeIceServers(turnOptions, hostHeader) {
  if (!turnOptions) return null;
  const host = turnOptions.host || turn.hostOfHeader(hostHeader);
  return host ? turn.iceServersFor(turnOptions.secret, host, turnOptions.port || turn.TURN.port, Date.now() / 1000) : [];
}

// Starts the relay. options: {port, bind, site, limits (overrides of
// LIMITS), turn (see welcomeIceServers)}. Resolves to {server, port, rooms,
// spent, watchCodes, refused (refusal name -> count), close()} once it
// listens; close() ends every connection at once.
function startRelay(options = {}) {
  const { WebSocketServer } = require("ws");
  const limits = { ...LIMITS, ...(options.limits || {}) };
  const clock = options.clock || REAL_CLOCK;
  const root = options.site ? fs.realpathSync(options.site) : null;
  const rooms = new Map();  // code -> {pages: Set, entered: count, idle: timer, seats, running, forget: timer}
  const spent = spentCodes(limits.spentMs, limits.spentCodes);
  const watchCodes = new Map();  // watch code -> its room
  const refused = {};  // refusal name -> how many
  const deny = (socket, name) => refuse(socket, name, refused);

  // ws itself refuses frames past four times the limit (code 1009), so that
  // no page makes the relay hold much; below that the relay says why.
  const sockets = new WebSocketServer({ noServer: true, maxPayload: 4 * limits.messageBytes });
  const server = http.createServer((request, response) => serveFile(root, request, response));

  function touch(code, room) {
    clock.clearTimeout(room.idle);
    if (room.running) return;  // a match runs: its pages may say nothing for long
    room.idle = clock.setTimeout(() => {
      for (const page of room.pages) deny(page, "idle");
      rooms.delete(code);
    }, limits.idleMs);
  }

  // A page back into its seat of a running room (seat: its welcome's
  // token): true when it got in; else it was refused.
  function returnToSeat(socket, code, role, token) {
    const room = rooms.get(code);
    if (!room || !room.running) {
      deny(socket, spent.has(code, clock.now()) ? "roomSpent" : "noRoom");
      return false;
    }
    const why = room.seats.retake(role, socket, token);
    if (why) {
      deny(socket, why);
      return false;
    }
    // A host back in its seat names its match's watch afresh.
    if (role === "host") {
      room.host = socket;
      if (room.watch && room.watch.ended) room.watch = null;
    }
    clock.clearTimeout(room.forget);
    return true;
  }

  // The page that left a room: a running room waits returnMs for a page to
  // come back once its last one left; any other is forgotten at once.
  function afterLeaving(code, room, socket) {
    room.seats.leave(socket);
    if (room.pages.size > 0) return;
    clock.clearTimeout(room.idle);
    const forget = () => { if (rooms.get(code) === room) rooms.delete(code); };
    if (!room.running) return forget();
    room.forget = clock.setTimeout(forget, limits.returnMs);
    // The wait of a room with no page in it keeps no process alive (one
    // that closes the relay ends).
    if (room.forget && room.forget.unref) room.forget.unref();
  }

  function enter(socket, code, role, hostHeader, seat) {
    let room = rooms.get(code);
    if (seat !== null) {
      if (!returnToSeat(socket, code, role, seat)) return;
    } else if (room && room.running && room.pages.size === 0) {
      return deny(socket, "roomSpent");
    } else if (role === "host") {
      if (room) return deny(socket, "roomExists");
      if (spent.has(code, clock.now())) return deny(socket, "roomSpent");
      room = { pages: new Set(), entered: 0, idle: null, host: socket, watch: null, seats: roomSeats(),
               running: false, forget: null };
      rooms.set(code, room);
    } else if (!room) {
      return deny(socket, spent.has(code, clock.now()) ? "roomSpent" : "noRoom");
    } else if (room.entered >= limits.pagesPerRoom) {
      return deny(socket, "roomFull");
    }
    const others = [...room.pages];
    room.pages.add(socket);
    if (seat === null) {
      room.entered++;
      room.seats.take(role, socket);
      if (room.entered >= limits.pagesPerRoom) {
        spent.add(code, clock.now());
        room.running = true;
      }
    }
    touch(code, room);
    const welcome = { relay: "welcome", others: others.length, seat: room.seats.token(role) };
    const iceServers = welcomeIceServers(options.turn, hostHeader);
    if (iceServers) welcome.iceServers = iceServers;
    socket.send(JSON.stringify(welcome));
    for (const other of others) other.send(JSON.stringify({ relay: "arrived" }));

    const withinRate = rateKeeper(limits.messagesPerSecond);
    socket.on("message", (data, isBinary) => {
      if (isBinary) return deny(socket, "binary");
      if (data.length > limits.messageBytes) return deny(socket, "tooLarge");
      if (!withinRate(clock.now())) return deny(socket, "flood");
      touch(code, room);
      const text = data.toString("utf8");
      // Only what starts as a watch message is read here; the rest passes as it came.
      const message = text.startsWith('{"watch":') ? parsed(text) : null;
      if (message) return watchMessage(socket, code, room, message);
      for (const other of room.pages) if (other !== socket) other.send(text);
    });
    socket.on("close", (closeCode) => {
      if (closeCode === MATCH_OVER) room.running = false;
      if (room.host === socket) endWatch(room);
      if (!room.pages.delete(socket)) return;
      afterLeaving(code, room, socket);
      for (const other of room.pages) other.send(JSON.stringify({ relay: "left" }));
    });
  }

  // ---- Watchers ----

  function watchers(watch) {
    return watch.waiting.size + watch.following.size;
  }

  // A message from the host for the relay and the watchers (see the top).
  function watchMessage(socket, code, room, message) {
    if (socket !== room.host) return deny(socket, "notHost");
    const kind = message.watch;
    if (kind === "open") {
      const watchCode = message.code;
      if (room.watch || typeof watchCode !== "string" || !ROOM_CODE.test(watchCode) || watchCode === code ||
          watchCodes.has(watchCode)) return deny(socket, "badWatch");
      room.watch = { code: watchCode, waiting: new Set(), following: new Set(), ended: false };
      watchCodes.set(watchCode, room);
      return;
    }
    const watch = room.watch;
    if (!watch || watch.ended || !WATCH_KINDS.includes(kind) || typeof message.data !== "string" ||
        !HEX.test(message.data)) return deny(socket, "badWatch");
    // Made once, sent as it is to every watcher.
    const out = Buffer.from(JSON.stringify({ watch: kind, data: message.data }));
    if (kind === "snapshot") {
      for (const watcher of watch.waiting) {
        watch.waiting.delete(watcher);
        watch.following.add(watcher);
        feed(watch, watcher, out);
      }
    } else if (kind === "inputs") {
      for (const watcher of watch.following) feed(watch, watcher, out);
    } else {
      const all = [...watch.waiting, ...watch.following];
      watch.waiting.clear();
      watch.following.clear();
      for (const watcher of all) {
        feed(watch, watcher, out);
        watcher.close(1000, "ended");
      }
      endWatch(room);
    }
  }

  // Sends `out` to a watcher unless its queue is past its limit: then it is
  // dropped (its socket ended soon after, as a stopped reader takes no
  // closing handshake).
  function feed(watch, watcher, out) {
    if (watcher.bufferedAmount + out.length > limits.watcherQueueBytes) {
      leaveWatch(watch, watcher);
      deny(watcher, "slowWatcher");
      setTimeout(() => watcher.terminate(), 2000).unref();
      return;
    }
    watcher.send(out, { binary: false });
  }

  function leaveWatch(watch, watcher) {
    watch.waiting.delete(watcher);
    watch.following.delete(watcher);
  }

  // The watch is over: the host told its end, or left without.
  function endWatch(room) {
    const watch = room.watch;
    if (!watch || watch.ended) return;
    watch.ended = true;
    watchCodes.delete(watch.code);
    for (const watcher of [...watch.waiting, ...watch.following]) deny(watcher, "hostGone");
    watch.waiting.clear();
    watch.following.clear();
  }

  function enterWatch(socket, watchCode) {
    if (!ROOM_CODE.test(watchCode)) return deny(socket, "badWatch");
    const room = watchCodes.get(watchCode);
    if (!room) return deny(socket, "noMatch");
    const watch = room.watch;
    if (watchers(watch) >= limits.watchersPerMatch) return deny(socket, "watchersFull");
    watch.waiting.add(socket);
    socket.send(JSON.stringify({ relay: "welcome", watching: true }));
    room.host.send(JSON.stringify({ relay: "watcher" }));
    socket.on("message", () => {
      leaveWatch(watch, socket);
      deny(socket, "watcherSent");
    });
    socket.on("close", () => leaveWatch(watch, socket));
  }

  server.on("upgrade", (request, stream, head) => {
    let url;
    try {
      url = new URL(request.url, "http://site");
    } catch {
      stream.destroy();
      return;
    }
    if (url.pathname !== "/relay") {
      stream.end("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
      return;
    }
    sockets.handleUpgrade(request, stream, head, (socket) => {
      socket.on("error", () => socket.terminate());
      if (url.searchParams.has("watch")) return enterWatch(socket, url.searchParams.get("watch"));
      const code = url.searchParams.get("room") || "";
      const role = url.searchParams.get("as");
      if (!ROOM_CODE.test(code)) return deny(socket, "badRoom");
      if (role !== "host" && role !== "guest") return deny(socket, "badRole");
      enter(socket, code, role, request.headers.host, url.searchParams.get("seat"));
    });
  });

  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port || 0, options.bind || "127.0.0.1", () => {
      server.off("error", reject);
      resolve({
        server,
        port: server.address().port,
        rooms,
        spent,
        watchCodes,
        refused,
        close: () => new Promise((done) => {
          for (const room of rooms.values()) {
            clock.clearTimeout(room.idle);
            clock.clearTimeout(room.forget);
          }
          for (const socket of sockets.clients) socket.terminate();
          server.close(() => done());
          // Browsers keep connections open (keep-alive, a refused socket
          // closing): closing waits for none of them.
          server.closeAllConnections();
        }),
      });
    });
  });
}

// The addresses at which others reach a server bound to `bind`.
function reachableAt(bind, port) {
  const hosts = [];
  if (bind === "0.0.0.0" || bind === "::") {
    for (const entries of Object.values(os.networkInterfaces())) {
      for (const entry of entries || []) {
        if (entry.family === "IPv4") hosts.push(entry.address);
      }
    }
  } else {
    hosts.push(bind);
  }
  return hosts.map((host) => `http://${host.includes(":") ? `[${host}]` : host}:${port}/`);
}

function main(argv) {
  const usage = "usage: node relay.js [PORT] [--bind ADDRESS] [--site DIR] " +
    "[--turn-secret-file FILE [--turn-host NAME] [--turn-port N]]";
  const options = { port: 8000, bind: "127.0.0.1", site: null };
  const valued = { "--bind": "bind", "--site": "site", "--turn-secret-file": "secretFile",
                   "--turn-host": "turnHost", "--turn-port": "turnPort" };
  for (let i = 0; i < argv.length; i++) {
    if (valued[argv[i]] && i + 1 < argv.length) {
      options[valued[argv[i]]] = argv[++i];
    } else if (/^[0-9]{1,5}$/.test(argv[i]) && Number(argv[i]) <= 65535) {
      options.port = Number(argv[i]);
    } else {
      console.error(`relay: "${argv[i]}" is not an option here\n${usage}`);
      process.exit(2);
    }
  }
  if ((options.turnHost || options.turnPort) && !options.secretFile) {
    console.error(`relay: --turn-host and --turn-port go with --turn-secret-file\n${usage}`);
    process.exit(2);
  }
  if (options.turnHost && !turn.hostOfHeader(options.turnHost)) {
    console.error(`relay: --turn-host "${options.turnHost}" is not a host name or address`);
    process.exit(2);
  }
  if (options.turnPort && !/^[0-9]{1,5}$/.test(options.turnPort)) {
    console.error(`relay: --turn-port "${options.turnPort}" is not a port number`);
    process.exit(2);
  }
  if (options.secretFile) {
    let secret;
    try {
      secret = fs.readFileSync(options.secretFile, "utf8").trim();
    } catch (error) {
      console.error(`relay: cannot read the TURN secret: ${error.message}`);
      process.exit(1);
    }
    if (!secret) {
      console.error(`relay: the TURN secret file ${options.secretFile} is empty`);
      process.exit(1);
    }
    options.turn = { secret, host: options.turnHost || null, port: Number(options.turnPort) || turn.TURN.port };
  }
  startRelay(options).then(
    (relay) => {
      const where = reachableAt(options.bind, relay.port);
      const what = options.site ? `the site ${options.site} and the relay` : "the relay";
      console.log(`relay: serving ${what} (Ctrl+C stops) at:`);
      for (const address of where) console.log(`  ${address}`);
      if (options.bind === "127.0.0.1") {
        console.log("relay: only this machine reaches it; --bind 0.0.0.0 opens it to the network");
      }
    },
    (error) => {
      console.error(`relay: cannot listen on ${options.bind} port ${options.port}: ${error.message}`);
      process.exit(1);
    });
}

if (require.main === module) main(process.argv.slice(2));

module.exports = { startRelay, REFUSALS, LIMITS, MATCH_OVER };
