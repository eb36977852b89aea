// What the Gamepad API costs the local page standing still, in one run. Each
// run opens three fresh headless Chromiums one after the other and measures
// each over the same length of wall time, once the page stood still for 3 s:
//   blank    about:blank (the browser's own floor);
//   no pads  the page with the Gamepad API hidden from it (getGamepads gives
//            no pad, gamepad event listeners are dropped), so the browser's
//            gamepad service never starts;
//   page     the page as it is.
// A figure is the user plus system time of the whole browser (every process
// it started) over the wall time, in percent of one core. After the runs
// come the medians, the page against the page without pads, and whether
// that ratio is within the target of 1.15 (what the machine's noise allows
// for a page that costs nothing for pads while none is used).
//
//   node bench/web_pads.cjs --site DIR [--seconds N] [--runs N]
//
// Chromium as tests/web/harness.cjs finds it. Exit status: 0 measured,
// within the target; 1 measured, above it; 2 nothing to measure (no site, a
// page that did not start).
"use strict";

const os = require("node:os");
const harness = require("../tests/web/harness.cjs");
const { sleep, cpuShares, median, loadAverage: load, SETTLE_MS } = require("./web_cpu.cjs");

const TARGET = 1.15;
const options = { seconds: "20", runs: "3" };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.site) {
  console.error("web_pads: --site is missing");
  process.exit(2);
}
const seconds = Number(options.seconds);
const runs = Number(options.runs);

// Run in the page before its own scripts: no pad, and no gamepad event.
function hidePads() {
  navigator.getGamepads = () => [];
  const listen = window.addEventListener;
  window.addEventListener = function (type, ...rest) {
    if (type === "gamepadconnected" || type === "gamepaddisconnected") return undefined;
    return listen.call(this, type, ...rest);
  };
}

const SIDES = [
  { name: "blank", game: false },
  { name: "no pads", game: true, before: hidePads },
  { name: "page", game: true },
];

async function share(side, url) {
  const browser = await harness.launchBrowser();
  try {
    const page = await browser.newPage();
    if (side.before) await page.evaluateOnNewDocument(side.before);
    await page.goto(side.game ? url : "about:blank");
    if (side.game) {
      await page.waitForFunction(() => window.korvastrum !== undefined && window.korvastrum.presentedFrames() > 0,
                                 { timeout: harness.PATIENCE_MS });
    }
    await sleep(SETTLE_MS);  // the round standing still
    return (await cpuShares([browser.child.pid], seconds * 1000))[0];
  } finally {
    await browser.close();
  }
}

async function main() {
  console.log(`load average before: ${load()}  (${os.cpus().length} cores)`);
  const site = await harness.serveSite(options.site);
  const shares = SIDES.map(() => []);
  try {
    for (let run = 1; run <= runs; run++) {
      for (const [i, side] of SIDES.entries()) shares[i].push(await share(side, site.url));
      console.log(`run ${run}: ` + SIDES.map((side, i) => `${side.name} ${shares[i][run - 1].toFixed(2)} %`).join("   "));
    }
  } finally {
    await site.close();
  }
  console.log(`load average after: ${load()}`);
  const [blank, noPads, page] = shares.map(median);
  const ratio = noPads > 0 ? page / noPads : Infinity;
  console.log(`medians of ${runs} runs of ${seconds} s, % of one core (whole browser): blank ${blank.toFixed(2)} %   ` +
              `no pads ${noPads.toFixed(2)} %   page ${page.toFixed(2)} %`);
  console.log(`page against no pads: ${ratio.toFixed(2)} x (${ratio <= TARGET ? "within" : "ABOVE"} ${TARGET}); ` +
              `against blank: +${(page - blank).toFixed(2)} points`);
  return ratio <= TARGET ? 0 : 1;
}

main().then(
  (status) => process.exit(status),
  (error) => {
    console.error(`web_pads: ${error.stack || error}`);
    process.exit(2);
  });
