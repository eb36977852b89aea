// What the page benchmarks share: the CPU of browsers over one stretch of
// wall time, each browser's whole process tree (tests/web/harness.cjs).
"use strict";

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

module.exports = { sleep, cpuShares };
