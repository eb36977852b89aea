// The game's page in headless Chromium, measured: the CPU time of the whole
// browser (every process it started) while a round stands still and while a
// tank turns, against the same browser showing a blank page in the same run;
// the period between the frames the page paints; the sizes of the site's
// files.
//
//   NODE_PATH=... node bench/web_page.cjs --site DIR [--seconds N] [--runs N]
//
// CPU is user plus system time from /proc over wall time, in percent of one
// core. A frame is a group of canvas paints less than 3 ms apart; the period
// is the time from one frame's first paint to the next one's.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const harness = require("../tests/web/harness.cjs");
const { sleep, cpuShares, SETTLE_MS } = require("./web_cpu.cjs");

const options = { seconds: "10", runs: "3" };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.site) {
  console.error("web_page: --site is missing");
  process.exit(2);
}
const seconds = Number(options.seconds);
const runs = Number(options.runs);

async function cpuShare(pid, ms) {
  return (await cpuShares([pid], ms))[0];
}

function framePeriods(paintTimes) {
  const starts = [];
  for (const t of paintTimes) if (starts.length === 0 || t - starts[starts.length - 1] >= 3) starts.push(t);
  const periods = [];
  for (let i = 1; i < starts.length; i++) periods.push(starts[i] - starts[i - 1]);
  periods.sort((a, b) => a - b);
  const at = (q) => periods[Math.min(periods.length - 1, Math.floor(q * periods.length))];
  const mean = periods.reduce((a, b) => a + b, 0) / periods.length;
  return { frames: starts.length, median: at(0.5), p5: at(0.05), p95: at(0.95), mean };
}

async function main() {
  for (const file of ["korvastrum.wasm", "korvastrum.js", "index.html", "page.js", "style.css"]) {
    const bytes = fs.readFileSync(path.join(options.site, file));
    console.log(`size ${file}: ${bytes.length} bytes, ${zlib.gzipSync(bytes, { level: 9 }).length} gzipped`);
  }
  const site = await harness.serveSite(options.site);
  const browser = await harness.launchBrowser();
  try {
    const pid = browser.child.pid;
    const page = await browser.newPage();
    await page.goto("about:blank");
    await sleep(2000);
    const blank = await cpuShare(pid, seconds * 1000);
    console.log(`blank page (reference): ${blank.toFixed(2)} % of one core over ${seconds} s`);
    // Every paint of the canvas, timed in the page.
    await page.evaluateOnNewDocument(() => {
      window.paintTimes = [];
      const paint = CanvasRenderingContext2D.prototype.putImageData;
      CanvasRenderingContext2D.prototype.putImageData = function (...args) {
        window.paintTimes.push(performance.now());
        return paint.apply(this, args);
      };
    });
    await page.goto(site.url, { waitUntil: "load" });
    await sleep(SETTLE_MS);  // the round standing still

    for (let run = 1; run <= runs; run++) {
      const paintsBefore = await page.evaluate(() => window.paintTimes.length);
      const idle = await cpuShare(pid, seconds * 1000);
      const paints = (await page.evaluate(() => window.paintTimes.length)) - paintsBefore;
      console.log(`idle round, run ${run}: ${idle.toFixed(2)} % of one core over ${seconds} s, ${paints} paints`);
    }

    // The green tank turns in place: every frame changes.
    await page.evaluate(() => (window.paintTimes = []));
    await page.keyboard.down("ArrowLeft");
    const turning = await cpuShare(pid, seconds * 1000);
    const times = await page.evaluate(() => window.paintTimes);
    await page.keyboard.up("ArrowLeft");
    console.log(`a tank turning: ${turning.toFixed(2)} % of one core over ${seconds} s`);
    const p = framePeriods(times);
    console.log(
      `frame period while turning: median ${p.median.toFixed(2)} ms, mean ${p.mean.toFixed(2)} ms, ` +
        `5th to 95th percentile ${p.p5.toFixed(2)} to ${p.p95.toFixed(2)} ms, over ${p.frames} frames`,
    );
  } finally {
    await browser.close();
    await site.close();
  }
}

main().catch((error) => {
  console.error(`web_page: ${error.stack || error}`);
  process.exit(1);
});
