// scripts/web.sh serving a site built before (--site), on 127.0.0.0/8.
//
//   node serve_test.cjs --web-sh scripts/web.sh           its checks: each
//        mistake of config.json named before anything is served, and a
//        missing ws told at once
//   node serve_test.cjs --web-sh scripts/web.sh --turn    its STUN and TURN
//        server: the relay's welcome carries credentials that coturn takes;
//        coturn refuses stale and forged ones and permissions toward denied
//        addresses; the secret is in no command line and nothing printed;
//        coturn and its folder go when web.sh stops
//
// The site is a stand-in (index.html and an empty korvastrum.wasm): no page
// runs here. ws comes from NODE_PATH. With --turn, exits 77 (skipped) when
// coturn is not installed and this is not root (web.sh --turn would install
// it); as root, web.sh installs it.
"use strict";

const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { after, test } = require("node:test");

const webSh = path.resolve(process.argv[process.argv.indexOf("--web-sh") + 1]);
const top = path.dirname(path.dirname(webSh));
const withTurn = process.argv.includes("--turn");

// Time limits, sized for a slow two-core machine: a check is told before
// anything starts; coturn's install (as root, once) takes the longest.
const CHECK_MS = 20000;
const SERVING_MS = withTurn ? 240000 : 30000;
const STOP_MS = 15000;

const cleanups = [];
after(() => { for (const cleanup of cleanups.reverse()) cleanup(); });

function standInSite(configText) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-serve-"));
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, "index.html"), "<!DOCTYPE html><title>stand-in</title>");
  fs.writeFileSync(path.join(dir, "korvastrum.wasm"), "");
  if (configText !== undefined) fs.writeFileSync(path.join(dir, "config.json"), configText);
  return dir;
}

async function freePort(address) {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, address, resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// web.sh with `args`, its output gathered: {child, out(), exited (a promise
// of its status)}; killed at the latest after `limitMs`.
function runWebSh(args, { env = process.env, limitMs }) {
  const child = spawn("bash", [webSh, ...args], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (data) => { stdout += data; });
  child.stderr.on("data", (data) => { stderr += data; });
  const limit = setTimeout(() => child.kill("SIGKILL"), limitMs);
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => {
    clearTimeout(limit);
    resolve(code === null ? signal : code);
  }));
  cleanups.push(() => child.kill("SIGKILL"));
  return { child, exited, out: () => ({ stdout, stderr }) };
}

async function until(check, ms, what) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

if (!withTurn) {
  // Each config.json and what web.sh must say of it.
  const MISTAKES = [
    ['{"relay": "", "iceServers": [}', "config.json: it is not JSON"],
    ['{\n  "relay": "",\n  "iceServers": [],\n}\n', "config.json: it is not JSON on line 4"],
    ['[{"urls": "stun:stun.example.net:3478"}]', "config.json: it holds no object of settings"],
    ['{"iceServer": []}', '"iceServer" is no setting (did you mean "iceServers"?)'],
    ['{"iceServers": [{"urls": "turn:turn.example.net:3478", "user": "u", "credential": "c"}]}',
     '"user" is no key of an ICE server (did you mean "username"?)'],
    ['{"iceServers": [{"urls": "turn:turn.example.net:3478"}]}', "needs its username and credential"],
    ['{"iceServers": [{"urls": "http://stun.example.net"}]}', "its urls must be stun:, stuns:, turn: or turns:"],
    ['{"relay": "ws://relay.example.net:8000"}',
     "does not end in the relay's path /relay (ws://relay.example.net:8000/relay)"],
    ['{"relay": "https://relay.example.net/relay"}', "is not a ws:// or wss:// address"],
  ];

  test("each mistake of config.json is named, and nothing is served", async () => {
    await Promise.all(MISTAKES.map(async ([config, named]) => {
      const run = runWebSh([String(await freePort("127.0.0.1")), "--site", standInSite(config)], { limitMs: CHECK_MS });
      const status = await run.exited;
      const { stdout, stderr } = run.out();
      assert.equal(status, 1, `${config}\n${stderr}`);
      assert.ok(stderr.includes(named), `${config}: web.sh said\n${stderr}`);
      assert.match(stderr, /nothing is served until .*config\.json is mended/, stderr);
      assert.doesNotMatch(stdout, /serving/, stdout);
    }));
  });

  test("a TURN password in config.json is told, and the site is served", async () => {
    const config = '{"iceServers": [{"urls": "turn:turn.example.net:3478", "username": "u", "credential": "p"}]}';
    const run = runWebSh([String(await freePort("127.0.0.1")), "--site", standInSite(config)], { limitMs: CHECK_MS });
    await until(() => /serving/.test(run.out().stdout), CHECK_MS, "web.sh serving");
    assert.match(run.out().stderr, /every visitor reads the TURN credential of "turn:turn\.example\.net:3478"/);
    run.child.kill("SIGTERM");
    await run.exited;
  });

  test("--site without ws stops at once, saying what to install", async (t) => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-home-"));
    cleanups.push(() => fs.rmSync(home, { recursive: true, force: true }));
    const env = { PATH: process.env.PATH, HOME: home };
    const found = spawnSync("node", ["-e", 'require.resolve("ws", { paths: [process.argv[1]] })', path.join(top, "web")],
                            { env });
    if (found.status === 0) {
      t.skip("node finds a ws without NODE_PATH (npm ci in web/, or node's own folders)");
      return;
    }
    const started = Date.now();
    const run = runWebSh(["8000", "--site", standInSite("{}")], { env, limitMs: CHECK_MS });
    assert.equal(await run.exited, 1, run.out().stderr);
    assert.match(run.out().stderr, /node's ws package.*Debian's node-ws.*NODE_PATH=\/usr\/share\/nodejs/);
    console.log(`# --site without ws stopped in ${Date.now() - started} ms`);
  });
}

// The processes whose parent is `pid`, as {pid, name, commandLine}.
function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8").trim();
      const [, name, rest] = /^\d+ \((.*)\) (.*)$/.exec(stat);
      if (Number(rest.split(" ")[1]) !== pid) continue;
      found.push({ pid: Number(entry), name,
                   commandLine: fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").join(" ") });
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// The relay's welcome to a host page of a fresh room.
function welcome(address, port) {
  const WebSocket = require("ws");
  const socket = new WebSocket(`ws://${address}:${port}/relay?room=${crypto.randomBytes(8).toString("hex")}&as=host`);
  return new Promise((resolve, reject) => {
    socket.on("message", (data) => { resolve(JSON.parse(data.toString())); socket.terminate(); });
    socket.on("error", reject);
  });
}

function restCredential(secret, expiry) {
  const username = `${expiry}:korvastrum`;
  return { username, credential: crypto.createHmac("sha1", secret).update(username).digest("base64") };
}

if (withTurn) {
  const installed = process.env.PATH.split(":").some((dir) => fs.existsSync(path.join(dir, "turnserver")));
  if (!installed && process.getuid() !== 0) {
    console.log("# skipped: coturn is not installed, and only root may install it");
    process.exit(77);
  }
  const { turnClient } = require("./turn_client.cjs");

  test("web.sh --turn: the welcome's credentials are taken, stale, forged and denied requests refused, all gone at the end", async () => {
    // An address of loopback's own, so that no other STUN server is in the way.
    const address = `127.${crypto.randomInt(64, 250)}.${crypto.randomInt(1, 250)}.${crypto.randomInt(1, 250)}`;
    const external = "127.0.0.2";
    const port = await freePort(address);
    const run = runWebSh([String(port), "--bind", address, "--site", standInSite("{}"), "--turn",
                        "--turn-allow", "10.99.0.0/16", "--turn-host", external], { limitMs: SERVING_MS + 120000 });
    await until(() => /serving/.test(run.out().stdout) || run.child.exitCode !== null, SERVING_MS, "web.sh serving");
    assert.match(run.out().stdout, /serving/, run.out().stderr);

    // The secret: handed to the relay in a private folder's file (its
    // descriptor still open in the relay), gone from the disk once read,
    // and in no command line.
    const children = childrenOf(run.child.pid);
    const coturn = children.find((child) => child.name === "turnserver");
    const relay = children.find((child) => child.name === "node");
    assert.ok(coturn && relay, `coturn and the relay under web.sh: ${JSON.stringify(children)}`);
    const folder = path.dirname(/--log-file=(\S+)/.exec(coturn.commandLine)[1]);
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
    assert.equal(fs.statSync(`/proc/${relay.pid}/fd/3`).mode & 0o777, 0o600);
    const secret = fs.readFileSync(`/proc/${relay.pid}/fd/3`, "utf8").trim();
    assert.match(secret, /^[0-9a-f]{64}$/);
    assert.deepEqual(fs.readdirSync(folder).filter((file) => /secret|\.conf$/.test(file)), []);
    for (const child of children) assert.ok(!child.commandLine.includes(secret), child.commandLine);

    // The welcome: STUN and TURN at --turn-host, for a few hours.
    const { iceServers } = await welcome(address, port);
    assert.equal(iceServers.length, 2, JSON.stringify(iceServers));
    assert.deepEqual(iceServers[0], { urls: `stun:${external}:3478` });
    assert.equal(iceServers[1].urls, `turn:${external}:3478`);
    const expiry = Number(/^(\d+):korvastrum$/.exec(iceServers[1].username)[1]);
    const hoursLeft = (expiry - Date.now() / 1000) / 3600;
    assert.ok(hoursLeft > 1 && hoursLeft <= 24, `${hoursLeft} hours`);
    assert.equal(iceServers[1].credential, restCredential(secret, expiry).credential);

    const clients = [];
    const client = async () => {
      const made = await turnClient(address, 3478);
      clients.push(made);
      return made;
    };
    try {
      const stun = await (await client()).binding();
      assert.equal(stun.ok, true, "STUN binding");
      // The welcome's credential opens an allocation, relayed at --turn-host's address.
      const turn = await client();
      const allocated = await turn.allocate(iceServers[1].username, iceServers[1].credential);
      assert.deepEqual([allocated.ok, allocated.relayed], [true, external], allocated.reason);
      // Permissions: public and --turn-allow'ed peers, not private, loopback or multicast ones.
      const PEERS = [["8.8.8.8", true], ["10.99.1.2", true], ["10.1.2.3", false], ["192.168.1.1", false],
                     ["172.20.0.1", false], ["100.64.0.1", false], ["127.0.0.1", false], [address, false],
                     ["224.0.0.1", false]];
      for (const [peer, allowed] of PEERS) {
        const answer = await turn.permit(peer);
        assert.deepEqual([answer.ok, answer.code], allowed ? [true, 0] : [false, 403], `permission toward ${peer}`);
      }
      // Refused: a stale credential, and forged ones (a later expiry under
      // the welcome's password, another secret's password).
      const now = Math.floor(Date.now() / 1000);
      const stale = restCredential(secret, now - 60);
      const later = { username: `${expiry + 3600}:korvastrum`, credential: iceServers[1].credential };
      const otherSecret = restCredential("not the secret", expiry);
      for (const [what, { username, credential }] of [["stale", stale], ["a later expiry", later],
                                                       ["another secret", otherSecret]]) {
        const answer = await (await client()).allocate(username, credential);
        assert.deepEqual([answer.ok, answer.code], [false, 401], `${what}: ${answer.reason}`);
      }
    } finally {
      for (const made of clients) made.close();
    }

    // A second server at the same address would share coturn's port without
    // a word: it is refused.
    const second = runWebSh([String(await freePort(address)), "--bind", address, "--site", standInSite("{}"), "--turn"],
                            { limitMs: CHECK_MS });
    assert.equal(await second.exited, 1);
    assert.match(second.out().stderr, new RegExp(`a STUN or TURN server answers on ${address.replace(/\./g, "\\.")} port 3478`));

    // Nothing printed holds the secret; stopping web.sh ends coturn and
    // takes its folder away.
    run.child.kill("SIGTERM");
    await until(() => run.child.exitCode !== null || run.child.signalCode !== null, STOP_MS, "web.sh stopped");
    const { stdout, stderr } = run.out();
    assert.ok(!stdout.includes(secret) && !stderr.includes(secret), "the secret was printed");
    await until(() => !fs.existsSync(`/proc/${coturn.pid}`), STOP_MS, "coturn gone");
    assert.equal(fs.existsSync(folder), false, `${folder} is left`);
  });
}
