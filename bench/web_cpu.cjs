// What the page benchmarks share: the CPU of browsers over one stretch of
// wall time, each browser's whole process tree (tests/web/harness.cjs).
"use strict";

const os = require("node:os");
const harness = require("../tests/web/harness.cjs");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

// The median of `values` (not empty).
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The machine's load averages over 1, 5 and 15 minutes, as text.
const loadAverage = () => os.loadavg().map((n) => n.toFixed(2)).join(" ");

module.exports = { sleep, cpuShares, median, loadAverage };
