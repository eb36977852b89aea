// The page's sound in headless Chromium: the button beside "full screen"
// says how it stands and turns it off and on, the M key does the same in the
// game and the button follows it, the choice outlives a reload of the page
// within the session, and a shot is played (an AudioBuffer started) only
// while the sound is on.
//
//   node sound_page_test.cjs --site DIR
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const { waitUntil, PATIENCE_MS } = harness;

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.site) {
  console.error("sound_page_test: --site is missing");
  process.exit(2);
}

let site;
let browser;
let page;
let problems = [];

// Counts the sounds the page starts: every tick played is one AudioBuffer.
function countPlayedTicks() {
  window.playedTicks = 0;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    window.playedTicks++;
    return start.apply(this, args);
  };
}

const button = () => page.$eval("#sound", (b) => ({ text: b.textContent, pressed: b.getAttribute("aria-pressed") }));
const remembered = () => page.evaluate(() => window.sessionStorage.getItem("korvastrum.soundMuted"));
const played = () => page.evaluate(() => window.playedTicks);

async function waitForButton(text, what) {
  await waitUntil(async () => (await button()).text === text, PATIENCE_MS, what);
}

// The game runs once its first picture is on the canvas.
async function waitForGame() {
  await waitUntil(async () => (await harness.canvasPixels(page, "#screen")).some((v, i) => i % 4 !== 3 && v !== 0),
                  PATIENCE_MS, "the game's first picture");
}

// A shot from the green tank: Ctrl tapped.
async function shoot() {
  await page.keyboard.press("ControlLeft");
}

before(async () => {
  site = await harness.serveSite(options.site);
  browser = await harness.launchBrowser();
  page = await browser.newPage();
  problems = harness.collectProblems(page);
  await page.evaluateOnNewDocument(countPlayedTicks);
  await page.goto(site.url);
  await waitForGame();
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.close();
});

test("sound is on at first, and a shot is played", async () => {
  assert.deepEqual(await button(), { text: "sound on", pressed: "false" });
  await shoot();
  await waitUntil(async () => (await played()) > 0, PATIENCE_MS, "the shot's sound");
});

test("M in the game mutes the sound and the button follows; the button turns it on again", async () => {
  await page.keyboard.press("KeyM");
  await waitForButton("sound off", "the button to follow M");
  assert.equal((await button()).pressed, "true");
  assert.equal(await remembered(), "1");
  await page.$eval("#sound", (b) => b.click());
  assert.deepEqual(await button(), { text: "sound on", pressed: "false" });
  assert.equal(await remembered(), "0");
});

test("muted by the button, the choice outlives a reload and nothing is played", async () => {
  await page.$eval("#sound", (b) => b.click());
  assert.equal((await button()).text, "sound off");
  await page.goto(site.url);
  await waitForGame();
  assert.deepEqual(await button(), { text: "sound off", pressed: "true" });
  // The shot's tick is played once its bullet is on the canvas: nothing is.
  const idle = await harness.canvasPixels(page, "#screen");
  await shoot();
  await waitUntil(async () => harness.comparePixels(await harness.canvasPixels(page, "#screen"), idle, 640).count > 0,
                  PATIENCE_MS, "the muted shot's bullet");
  assert.equal(await played(), 0);
  // Turned on again: the next shot is heard.
  await page.$eval("#sound", (b) => b.click());
  await shoot();
  await waitUntil(async () => (await played()) > 0, PATIENCE_MS, "the shot's sound once turned on");
  assert.deepEqual(problems, []);
});
