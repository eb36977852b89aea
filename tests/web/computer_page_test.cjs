// The page starts a match against the computer, in headless Chromium: from
// a link (?computer=blue&level=hard) and from the choice beside the canvas.
// Either way the title and the line beside the choice say which tank is
// whose, the legend shows the player's one tank, and the computer's tank
// drives off while no key is pressed.
//
//   node computer_page_test.cjs --site DIR
//
// Chromium is driven by the tests' own driver (cdp.cjs), as for browser_test.cjs.
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const { waitUntil, boxChanged, PATIENCE_MS } = harness;

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
}
if (!options.site) {
  console.error("computer_page_test: --site is missing");
  process.exit(2);
}

const GREEN_START = { x: 488, y: 216 };
const BLUE_START = { x: 104, y: 216 };

let site;
let browser;
let page;
const problems = [];

// The game has drawn its first frame, then the computer's tank leaves its
// starting place with no key pressed.
async function computerDrivesOff(box) {
  const pixels = () => harness.canvasPixels(page, "#screen");
  let first;
  await waitUntil(async () => {
    first = await pixels();
    return first.some((byte, i) => i % 4 !== 3 && byte !== 0);
  }, PATIENCE_MS, "the first frame");
  await waitUntil(async () => boxChanged(first, await pixels(), box), PATIENCE_MS, "the computer's tank to move");
}

before(async () => {
  site = await harness.serveSite(options.site);
  browser = await harness.launchBrowser();
  page = await browser.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.close();
});

test("a link starts a match against the computer at its level", async () => {
  await page.goto(site.url + "?computer=blue&level=hard", { waitUntil: "load" });
  await waitUntil(async () => (await page.title()) === "Korvastrum - ti: zeleni tenk, racunar: plavi (tesko)",
                  PATIENCE_MS, "the title naming the tanks");
  // Said once each, in the page's language: the computer's tank beside the
  // choice, the player's own one column in the legend.
  assert.equal(await page.$eval("#sides", (p) => p.textContent), "The computer drives the blue tank.");
  const legend = await page.$eval("#legend", (table) => [...table.rows].map((row) => row.cells[0].textContent));
  assert.deepEqual(legend, ["your tank (green)", "keys", "pad"]);
  assert.equal(await page.$eval("#play-again", (b) => b.textContent), "Play again against the computer");
  assert.equal(await page.$eval("#against", (s) => s.value), "hard");
  await computerDrivesOff(BLUE_START);
});

test("the choice beside the canvas starts one, keeping the computer's tank", async () => {
  await page.goto(site.url + "?computer=green", { waitUntil: "load" });
  await waitUntil(async () => (await page.title()).endsWith("racunar: zeleni (srednje)"), PATIENCE_MS, "the normal level");
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.select("#against", "easy")]);
  assert.equal(new URL(page.url()).search, "?computer=green&level=easy");
  await waitUntil(async () => (await page.title()) === "Korvastrum - ti: plavi tenk, racunar: zeleni (lako)",
                  PATIENCE_MS, "the title of the easy match");
  await computerDrivesOff(GREEN_START);
  // And back to a friend: the two-player game as it always was.
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.select("#against", "friend")]);
  assert.equal(new URL(page.url()).search, "");
  await waitUntil(async () => (await page.title()) === "Korvastrum - DEATHMATCH | 2 igraca", PATIENCE_MS, "the two-player title");
});

test("the page reported no error", () => {
  assert.deepEqual(problems, []);
});
