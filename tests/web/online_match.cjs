// What the tests of two game pages playing online share: driving a page
// (waiting on it, holding keys, counting its ticks and rounds) and checking
// its traces against the native replay tool's run of the match's recording.
//
//   const { gamePage, waitFor, ... } = online.pageTools(problems)  // page errors go to problems
//   const native = online.nativeRun(REPLAY, ASSETS, recording)
//   online.assertTracesNative({ host: trace, guest: trace }, native.lines)
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { goto } = require("./netbed.cjs");

function pageTools(problems) {
  async function gamePage(browser, url) {
    const page = await browser.newPage();
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(`console error: ${message.text()}`);
    });
    await goto(page, url);
    await page.waitForFunction(() => window.korvastrum !== undefined);
    return page;
  }

  // Waits for fn to hold on the page, for at most `ms`; when it does not,
  // says where the page stands.
  async function waitWithin(page, ms, fn, ...args) {
    try {
      return await page.waitForFunction(fn, { timeout: ms }, ...args);
    } catch (error) {
      const stands = await page.evaluate(() => {
        const k = window.korvastrum;
        const status = document.getElementById("online-status");
        return JSON.stringify(k ? {
          state: k.state, status: status && status.textContent, frames: k.frames.slice(-3),
          tick: k.tick(), reason: k.reason, end: k.end && k.end.line,
        } : "the page has no window.korvastrum yet");
      }).catch((e) => `the page could not be read: ${e.message}`);
      throw new Error(`${error.message} waiting for ${fn}: ${stands}; ${problems.join("; ")}`);
    }
  }
  const waitFor = (page, fn, ...args) => waitWithin(page, 30000, fn, ...args);
  const tickAtLeast = (page, tick) => waitFor(page, (t) => window.korvastrum.tick() >= t, tick);
  // Holds `key` on `page` until `fn` holds there.
  async function holdUntil(page, key, fn, ...args) {
    await page.keyboard.down(key);
    await waitFor(page, fn, ...args);
    await page.keyboard.up(key);
  }
  // The page has traced at least `n` frames that ended a round.
  const roundsEnded = (n) => window.korvastrum.trace.filter((line) => !line.endsWith('"outcome":null}')).length >= n;
  // The page has traced a frame of round `r`.
  const inRound = (r) => window.korvastrum.trace.some((line) => line.includes(`"round":${r},`));
  // Waits until `page` has played `ticks` more ticks.
  async function ticksMore(page, ticks) {
    await tickAtLeast(page, (await page.evaluate(() => window.korvastrum.tick())) + ticks);
  }
  return { gamePage, waitFor, waitWithin, tickAtLeast, holdUntil, roundsEnded, inRound, ticksMore };
}

// What the native replay tool (`native`, run in `assets`) plays of `script`: its trace lines, the tick
// of its last frame and the rounds' outcomes in order.
function nativeRun(native, assets, script) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-online-"));
  try {
    fs.writeFileSync(path.join(work, "keys"), script);
    const out = childProcess.execFileSync(path.resolve(native), [path.join(work, "keys")],
                                          { cwd: assets, maxBuffer: 256 << 20 });
    const lines = out.toString().trim().split("\n");
    const frames = lines.map((line) => JSON.parse(line));
    return { lines, lastTick: frames.at(-1).line,
             outcomes: frames.filter((frame) => frame.outcome).map((frame) => frame.outcome.message) };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Tick for tick: each page traced every frame of its confirmed ticks as the
// native replay prints it.
function assertTracesNative(traces, nativeLines) {
  for (const [who, trace] of Object.entries(traces)) {
    const differs = nativeLines.findIndex((line, i) => trace[i] !== line);
    assert.ok(differs === -1 && trace.length === nativeLines.length,
              `${who}'s trace (${trace.length} lines) and the native replay's (${nativeLines.length}) ` +
              (differs === -1 ? "differ in length" : `differ first at line ${differs + 1}:\n  ${trace[differs]}\n  ${nativeLines[differs]}`));
  }
}

// A watcher's `trace` is `hostTrace` from one of its lines to the end: that line's index.
function assertHostsLines(who, trace, hostTrace) {
  assert.ok(trace.length > 0, `${who} traced nothing`);
  const from = hostTrace.indexOf(trace[0]);
  assert.ok(from >= 0, `${who}'s first line is none of the host's: ${trace[0]}`);
  assert.deepEqual(trace, hostTrace.slice(from), `${who}'s trace and the host's from its first line`);
  return from;
}

module.exports = { pageTools, nativeRun, assertTracesNative, assertHostsLines };
