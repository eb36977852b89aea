// The desktop in a page's room: the native replay tool and a game page in
// headless Chromium (of default settings: its host candidates are mDNS
// names) play one match through the relay (web/relay.js, serving the site
// too) and the WebRTC data channel, both ways round:
//   - the page makes the room ("Play online") and the tool joins its link
//     (--join LINK);
//   - the tool makes the room (--room SITE_URL, the link alone on a line of
//     its stderr) and the page opens that link.
// Each time the page drives its tank for a while, the tool plays its script
// and then leaves (ESC): both end with status 0, the page hearing
// that the other player left; the tool's trace of its confirmed ticks is,
// line for line, the page's window.korvastrum.trace, and both recordings
// are the same file.
//
//   node room_desktop_test.cjs --relay web/relay.js --site DIR --replay REPLAY --assets DIR
//                              [--lab --web-sh scripts/web.sh]
//
// Without --lab everything runs on 127.0.0.1, the relay in this process.
// With it, across the project's network lab (./netbed.cjs), skipped (status
// 77) unless root: the page's Chromium behind a symmetric router, the tool
// behind a cone one, and `web.sh PORT --bind SERVER --site DIR --turn
// --turn-allow 10.77.0.0/16` in the server's namespace, so that the two
// meet through its TURN server. Prints the time from the link to the
// tool's first frame of play and the traffic each way.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const netbedTools = require("./netbed.cjs");
const online = require("./online_match.cjs");

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : null;
}
const { startRelay } = require(path.resolve(option("relay")));
const BED_PORT = 8000;
const TOOL_TIMEOUT_MS = 90000;
const GAME_WINDOW = { args: ["--window-size=800,640"], viewport: { width: 800, height: 640 } };
const GREEN = [75, 77, 72, 80, 29];

let relay;
let browser;
const problems = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-room-desktop-"));
const bed = process.argv.includes("--lab") ? netbedTools.open("room_desktop_test", { tools: ["turnserver"] }) : null;
if (bed) {
  setTimeout(() => {
    console.log("room_desktop_test: FAILED, the run took longer than 220 s");
    process.exit(1);
  }, 220000).unref();
}

before(async () => {
  if (bed) {
    // The page (np-a) behind a symmetric router, the tool (np-b) behind a cone one.
    await bed.up({ oneWayMs: 40, jitterMs: 10, loss: 0, nat: ["symmetric", "cone"] });
    const served = await bed.serve("bash", [path.resolve(option("web-sh")), String(BED_PORT), "--bind", bed.where.SERVER,
                                            "--site", path.resolve(option("site")), "--turn",
                                            "--turn-allow", bed.where.PUBLIC_NET], BED_PORT);
    relay = { url: served.url, close: async () => {} };
    browser = await bed.browserIn("np-a", GAME_WINDOW);
  } else {
    const started = await startRelay({ port: 0, site: option("site") });
    relay = { url: `http://127.0.0.1:${started.port}/`, close: started.close };
    browser = await harness.launchBrowser();
  }
});

after(async () => {
  if (browser) await browser.close();
  if (relay) await relay.close();
  if (bed) bed.down();
  fs.rmSync(work, { recursive: true, force: true });
});

const { gamePage, waitFor, holdUntil } = online.pageTools(problems);

// A script of `ticks` lines in green's keys: turning, speeding up and braking by turns.
function toolScript(ticks) {
  const lines = [];
  for (let t = 0; t < ticks; t++) lines.push([GREEN[Math.floor(t / 40) % 4]].join(" "));
  return lines.join("\n") + "\n";
}

// Starts the replay tool with `args` (after its script), in the lab's np-b
// with --lab; resolves to {status, out, err} when it ends. onErrLine sees
// each line of its stderr as it comes.
function runTool(name, args, onErrLine = () => {}) {
  const script = path.join(work, `${name}.keys`);
  fs.writeFileSync(script, toolScript(300));
  const command = [path.resolve(option("replay")), script, ...args];
  const child = bed ? bed.lab.spawnIn("np-b", command[0], command.slice(1), { cwd: option("assets") })
                    : childProcess.spawn(command[0], command.slice(1), { cwd: option("assets"), detached: true });
  let out = "", err = "", pending = "";
  child.stdout.on("data", (data) => { out += data; });
  child.stderr.on("data", (data) => {
    err += data;
    pending += data;
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      onErrLine(pending.slice(0, newline));
      pending = pending.slice(newline + 1);
    }
  });
  const timer = setTimeout(() => netbedTools.killGroup(child), TOOL_TIMEOUT_MS);
  return new Promise((resolve) => child.on("close", (status) => {
    clearTimeout(timer);
    resolve({ status, out, err });
  }));
}

// The match's end on both sides, compared.
async function compareEnds(page, tool, recordingFile, pageRole) {
  await waitFor(page, () => window.korvastrum.end !== null);
  const end = await page.evaluate(() => window.korvastrum.end);
  const result = await tool;
  assert.equal(result.status, 0, result.err);
  assert.equal(end.status, 0, end.line);
  assert.equal(end.reason, "peerLeft", `${end.line}\n${result.err}`);
  const trace = await page.evaluate(() => window.korvastrum.trace);
  const toolTrace = result.out.trim().split("\n");
  assert.ok(toolTrace.length >= 50, `${toolTrace.length} trace lines`);
  online.assertTracesNative({ page: trace }, toolTrace);
  assert.equal(end.recording, fs.readFileSync(recordingFile, "utf8"), "the two recordings differ");
  const wire = /wire: sent (\d+) datagrams of (\d+) bytes, received (\d+) datagrams of (\d+) bytes .* in ([\d.]+) s/
    .exec(result.err);
  const channel = /channel: (\w+)/.exec(result.err);
  console.log(`# ${pageRole}: ${toolTrace.length} trace lines equal; the tool sent ` +
              (wire ? `${(wire[2] / wire[5]).toFixed(0)} B/s and received ${(wire[4] / wire[5]).toFixed(0)} B/s ` +
                      "on the wire (IP and UDP headers included)" : "?") +
              `, ${channel ? channel[1] : "?"}${bed ? "; in the lab" : ""}`);
  return result;
}

test("the tool joins the room of a page's link", async () => {
  const page = await gamePage(browser, relay.url);
  await page.click("#play-online");
  await waitFor(page, () => document.getElementById("room-link").textContent.includes("#room="));
  const link = await page.evaluate(() => document.getElementById("room-link").textContent);
  await waitFor(page, () => window.korvastrum.state === "waiting");
  const recording = path.join(work, "join.rec");
  let firstFrameMs = null;
  const opened = Date.now();
  const tool = runTool("join", ["--join", link, "--record", recording], (line) => {
    if (firstFrameMs === null && line.includes("connected: you play the blue tank")) firstFrameMs = Date.now() - opened;
  });
  await waitFor(page, () => window.korvastrum.state === "playing");
  await holdUntil(page, "ArrowUp", () => window.korvastrum.tick() >= 20);
  await compareEnds(page, tool, recording, "page hosts, tool joins");
  console.log(`# the tool played ${firstFrameMs} ms after it was given the link`);
  await page.close();
});

test("a page opens the link of the tool's room", async () => {
  const recording = path.join(work, "room.rec");
  let link = null;
  const tool = runTool("room", ["--room", relay.url, "--record", recording], (line) => {
    if (link === null && /^https?:\/\/\S+#room=[A-Za-z0-9_-]+$/.test(line)) link = line;
  });
  const deadline = Date.now() + 20000;
  while (link === null && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(link, "the tool gave no link");
  assert.ok(link.startsWith(`${relay.url}#room=`), link);
  const opened = Date.now();
  const page = await gamePage(browser, link);
  await waitFor(page, () => window.korvastrum.firstPlayFrameMs !== null);
  console.log(`# the page played ${Date.now() - opened} ms after it opened the tool's link`);
  await holdUntil(page, "ArrowUp", () => window.korvastrum.tick() >= 20);
  await compareEnds(page, tool, recording, "tool hosts, page joins");
  await page.close();
});

test("the page reported no error", () => {
  assert.deepEqual(problems, []);
});
