// The STUN and TURN server served beside the site (scripts/web.sh --turn):
// coturn's settings, and the time-limited credentials the relay hands each
// page in its welcome.
//
//   node turn.js setup DIR --listen ADDRESS [--port N] [--external-ip IP]
//                [--allow CIDR]...
//
// first makes sure that no STUN server answers there already (coturn shares
// its port with another coturn without a word, and the two would each
// refuse half of the other's credentials), then writes into DIR (which
// should be private: web.sh makes it with mktemp -d)
// a fresh secret, DIR/secret, and coturn's settings, DIR/turnserver.conf,
// both readable by their owner alone (mode 0600); the secret is in no
// command line and in nothing printed. coturn checks credentials by its
// use-auth-secret scheme: the user name is "EXPIRY:korvastrum" (EXPIRY in
// seconds since 1970), the password base64(HMAC-SHA1(secret, user name)).
// Exits 2 on bad arguments (a CIDR that is none), 1 when a STUN server
// answers at the address or DIR cannot be written.
"use strict";

const crypto = require("node:crypto");
const dgram = require("node:dgram");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");

const TURN = {
  port: 3478,                       // STUN and TURN, UDP and TCP
  minRelayPort: 49160,              // the relayed traffic's UDP ports
  maxRelayPort: 49259,
  realm: "korvastrum",
  user: "korvastrum",               // the part after the expiry
  lifetimeS: 4 * 60 * 60,           // how long a page's credentials are good
  userQuota: 8,                     // allocations at once per user name (pages welcomed in one second share one)
  totalQuota: 100,                  // allocations at once in all
  maxBps: 32000,                    // bytes per second, each way, per allocation
  bpsCapacity: 1000000,             // the whole server's, each way
};

// Address ranges no TURN allocation may reach unless the operator allows
// them: this machine, private and link-local networks, carrier NAT,
// documentation and benchmark nets, multicast and what is reserved; for
// IPv6 too, with IPv4 reached through mapped or translated addresses.
// No range may start at "::": coturn 4.6 then refuses every IPv4 peer.
// Loopback is refused by coturn itself as well (its no-loopback-peers
// setting of old is the default now, and no longer a setting).
const DENIED = [
  "0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
  "192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24",
  "203.0.113.0/24", "224.0.0.0/3",
  "::1/128", "::ffff:0:0/96", "64:ff9b::/96", "100::/64", "2001::/23", "2001:db8::/32", "2002::/16",
  "fc00::/7", "fe80::/10", "ff00::/8",
];

// An address block "ADDRESS/BITS" as coturn's range "FIRST-LAST", or null
// when it is none.
function cidrRange(cidr) {
  const match = /^([0-9A-Fa-f.:]+)\/([0-9]{1,3})$/.exec(String(cidr));
  if (!match) return null;
  const family = net.isIP(match[1]);
  const width = family === 4 ? 32 : family === 6 ? 128 : 0;
  const bits = Number(match[2]);
  if (!width || bits > width) return null;
  const value = family === 4 ? ipv4Value(match[1]) : ipv6Value(match[1]);
  const hostMask = (1n << BigInt(width - bits)) - 1n;
  const first = value & ~hostMask;
  const show = family === 4 ? ipv4Text : ipv6Text;
  return `${show(first)}-${show(first | hostMask)}`;
}

function ipv4Value(text) {
  return text.split(".").reduce((value, part) => (value << 8n) | BigInt(Number(part)), 0n);
}
function ipv4Text(value) {
  return [24n, 16n, 8n, 0n].map((shift) => String((value >> shift) & 255n)).join(".");
}
function ipv6Value(text) {
  let groups = text;
  const v4 = /(\d+\.\d+\.\d+\.\d+)$/.exec(text);
  if (v4) {
    const low = ipv4Value(v4[1]);
    groups = text.slice(0, -v4[1].length) + (low >> 16n).toString(16) + ":" + (low & 0xffffn).toString(16);
  }
  const [head, tail] = groups.split("::");
  const words = (part) => (part ? part.split(":") : []);
  const missing = 8 - words(head).length - words(tail).length;
  const all = tail === undefined ? words(head) : [...words(head), ...Array(missing).fill("0"), ...words(tail)];
  return all.reduce((value, word) => (value << 16n) | BigInt(parseInt(word, 16)), 0n);
}
function ipv6Text(value) {
  const words = [];
  for (let shift = 112n; shift >= 0n; shift -= 16n) words.push(((value >> shift) & 0xffffn).toString(16));
  return words.join(":");
}

// coturn's settings: listening on `listen` (every address when it is
// 0.0.0.0 or ::), the secret of the TURN REST scheme, relay ports in
// TURN's range, and the hardening its manual gives for a public server.
// options: {listen, port, secret, externalIp, allow: [CIDR], dir}.
function coturnConfig(options) {
  const lines = [
    "# Written by web/turn.js for one run of scripts/web.sh --turn.",
    `listening-port=${options.port || TURN.port}`,
    `min-port=${TURN.minRelayPort}`,
    `max-port=${TURN.maxRelayPort}`,
    "use-auth-secret",
    `static-auth-secret=${options.secret}`,
    `realm=${TURN.realm}`,
    "fingerprint",
    // Plain UDP and TCP only: no certificate is set up, so no TLS or DTLS
    // listeners (and no TLS versions to refuse).
    "no-tls",
    "no-dtls",
    "no-cli",
    "no-multicast-peers",
    `user-quota=${TURN.userQuota}`,
    `total-quota=${TURN.totalQuota}`,
    `max-bps=${TURN.maxBps}`,
    `bps-capacity=${TURN.bpsCapacity}`,
    "no-software-attribute",
    "no-rfc5780",
    "no-stun-backward-compatibility",
    "response-origin-only-with-rfc5780",
    `userdb=${path.join(options.dir, "turndb")}`,
    `pidfile=${path.join(options.dir, "turnserver.pid")}`,
    "simple-log",
  ];
  if (options.listen && options.listen !== "0.0.0.0" && options.listen !== "::") {
    lines.push(`listening-ip=${options.listen}`, `relay-ip=${options.listen}`);
  }
  if (options.externalIp) {
    const local = lines.some((line) => line.startsWith("relay-ip=")) ? `/${options.listen}` : "";
    lines.push(`external-ip=${options.externalIp}${local}`);
  }
  for (const cidr of DENIED) lines.push(`denied-peer-ip=${cidrRange(cidr)}`);
  for (const cidr of options.allow || []) lines.push(`allowed-peer-ip=${cidrRange(cidr)}`);
  return lines.join("\n") + "\n";
}

// The ICE servers for one page that reached the server at `host`: STUN, and
// TURN with credentials good for TURN.lifetimeS from `nowS`.
function iceServersFor(secret, host, port, nowS) {
  const at = net.isIP(host) === 6 ? `[${host}]` : host;
  const username = `${Math.floor(nowS) + TURN.lifetimeS}:${TURN.user}`;
  const credential = crypto.createHmac("sha1", secret).update(username).digest("base64");
  return [
    { urls: `stun:${at}:${port}` },
    { urls: `turn:${at}:${port}`, username, credential },
  ];
}

// The host part of an HTTP Host header when it is a plain host name or an
// address (IPv6 in brackets), else null.
function hostOfHeader(header) {
  const match = /^(?:\[([0-9A-Fa-f:.]+)\]|([^:\[\]]+))(?::[0-9]{1,5})?$/.exec(String(header || ""));
  if (!match) return null;
  if (match[1] !== undefined) return net.isIP(match[1]) === 6 ? match[1] : null;
  const host = match[2];
  if (net.isIP(host) === 4) return host;
  const label = "[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?";
  return host.length <= 253 && new RegExp(`^${label}(?:\\.${label})*$`).test(host) ? host : null;
}

// Resolves to true when a STUN server answers a binding request at
// `address`:`port` (UDP) within `ms`.
function stunAnswers(address, port, ms) {
  const family = net.isIP(address) === 6 ? "udp6" : "udp4";
  const to = address === "0.0.0.0" ? "127.0.0.1" : address === "::" ? "::1" : address;
  const request = Buffer.alloc(20);
  request.writeUInt16BE(0x0001, 0);       // Binding request, no attributes
  request.writeUInt32BE(0x2112a442, 4);   // the magic cookie
  crypto.randomBytes(12).copy(request, 8);
  return new Promise((resolve) => {
    const socket = dgram.createSocket(family);
    const done = (answered) => {
      clearTimeout(timer);
      socket.close();
      resolve(answered);
    };
    const timer = setTimeout(done, ms, false);
    socket.on("message", (data) => { if (data.subarray(8, 20).equals(request.subarray(8, 20))) done(true); });
    socket.on("error", () => done(false));
    socket.send(request, port, to);
  });
}

async function setup(argv) {
  const usage = "usage: node turn.js setup DIR --listen ADDRESS [--port N] [--external-ip IP] [--allow CIDR]...";
  const options = { dir: argv[0], listen: null, port: TURN.port, externalIp: null, allow: [] };
  for (let i = 1; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) options.dir = null;
    else if (name === "--listen" && net.isIP(value)) options.listen = value;
    else if (name === "--port" && /^[0-9]{1,5}$/.test(value) && value >= 1 && value <= 65535) options.port = Number(value);
    else if (name === "--external-ip" && net.isIP(value)) options.externalIp = value;
    else if (name === "--allow" && cidrRange(value)) options.allow.push(value);
    else if (name === "--allow") return fail(2, `"${value}" is not an address block (ADDRESS/BITS, e.g. 10.88.0.0/16)`);
    else if (name === "--listen") return fail(2, `coturn listens on an address, and "${value}" is none (e.g. 0.0.0.0 or 192.168.1.20)`);
    else return fail(2, `"${name} ${value}" is not an option here\n${usage}`);
  }
  if (!options.dir || !options.listen) return fail(2, usage);
  if (await stunAnswers(options.listen, options.port, 1000)) {
    return fail(1, `a STUN or TURN server answers on ${options.listen} port ${options.port} already ` +
                   "(another web.sh --turn, or coturn's own service): stop it first");
  }
  options.secret = crypto.randomBytes(32).toString("hex");
  try {
    fs.writeFileSync(path.join(options.dir, "secret"), options.secret + "\n", { mode: 0o600, flag: "wx" });
    fs.writeFileSync(path.join(options.dir, "turnserver.conf"), coturnConfig(options), { mode: 0o600, flag: "wx" });
  } catch (error) {
    return fail(1, `cannot write the TURN server's settings into ${options.dir}: ${error.message}`);
  }
  console.log(`STUN and TURN (coturn) on ${options.listen} port ${options.port}, UDP and TCP, relaying through ` +
              `UDP ports ${TURN.minRelayPort}-${TURN.maxRelayPort}`);
  return 0;
}

function fail(status, text) {
  console.error(`turn: ${text}`);
  return status;
}

if (require.main === module) {
  const argv = process.argv.slice(2);
  if (argv[0] === "setup") setup(argv.slice(1)).then((status) => { process.exitCode = status; });
  else process.exitCode = fail(2, "usage: node turn.js setup DIR ...");
}

module.exports = { TURN, DENIED, cidrRange, coturnConfig, iceServersFor, hostOfHeader };
