// What the page benchmarks share: the CPU of browsers over one stretch of
// wall time, each browser's whole process tree (tests/web/harness.cjs).
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const harness = require("../tests/web/harness.cjs");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a page of the game is given before it counts as standing still:
// its start-up over, and the 10 s it reads the pads after it opens
// (webScreenPadLookMs, gfx/web_backend.js) past, so that the browser's
// gamepad service has stopped.
const SETTLE_MS = 13000;

// The CPU of each process tree in `pids` over the same `ms` of wall time, in
// percent of one core (user plus system time over wall time).
async function cpuShares(pids, ms) {
  const before = pids.map((pid) => harness.treeCpuSeconds(pid));
  const wall0 = process.hrtime.bigint();
  await sleep(ms);
  const after = pids.map((pid) => harness.treeCpuSeconds(pid));
  const wall = Number(process.hrtime.bigint() - wall0) / 1e9;
  return after.map((cpu, i) => (100 * (cpu - before[i])) / wall);
}

// The CPU seconds of the threads of `pid`'s process tree whose names match
// `pattern`.
function treeThreadSeconds(pid, pattern) {
  const ticks = Number(childProcess.execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "latin1");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(entry);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const pending = [String(pid)];
  while (pending.length > 0) {
    const process = pending.pop();
    pending.push(...(children.get(Number(process)) || []));
    let threads = [];
    try {
      threads = fs.readdirSync(`/proc/${process}/task`);
    } catch {
      continue;
    }
    for (const thread of threads) {
      try {
        const stat = fs.readFileSync(`/proc/${process}/task/${thread}/stat`, "latin1");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        if (!pattern.test(name)) continue;
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        total += Number(fields[11]) + Number(fields[12]);
      } catch {
        // gone meanwhile
      }
    }
  }
  return total / ticks;
}

// The median of `values` (not empty).
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The machine's load averages over 1, 5 and 15 minutes, as text.
const loadAverage = () => os.loadavg().map((n) => n.toFixed(2)).join(" ");

module.exports = { sleep, cpuShares, treeThreadSeconds, median, loadAverage, SETTLE_MS };
