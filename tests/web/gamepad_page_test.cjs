// Gamepads in the page, in headless Chromium, with navigator.getGamepads
// scripted by the test: pads with the standard mapping take the tanks in the
// order they show up (green, then blue), a stick counts from halfway out and
// a trigger from halfway in, a third pad waits until a seat is freed, a pad
// without the standard mapping is left alone, Back with Start ends the
// game, and with no pad the page stops reading them until a key.
//
//   node gamepad_page_test.cjs --site DIR
//
// Chromium is driven by the tests' own driver (cdp.cjs), as for browser_test.cjs.
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const waitUntil = (check, ms, what) => harness.waitUntil(check, ms, what, 20);
const { boxChanged, PATIENCE_MS } = harness;

const site = process.argv[process.argv.indexOf("--site") + 1];
const GREEN_START = { x: 488, y: 216 };
const BLUE_START = { x: 104, y: 216 };

let server;
let browser;
let page;
const problems = [];

const frames = () => page.evaluate(() => window.korvastrum.presentedFrames());
const pixels = () => harness.canvasPixels(page, "#screen");

// The pads navigator.getGamepads() gives, by index: each {buttons: {n:
// value}, axes: [..], mapping}. Buttons not named are up.
async function setPads(pads) {
  await page.evaluate((pads) => {
    window.scriptedPads = pads.map((pad, index) => pad && {
      id: pad.name || `pad ${index}`,
      index,
      connected: true,
      mapping: pad.mapping === undefined ? "standard" : pad.mapping,
      axes: [0, 1, 2, 3].map((a) => (pad.axes || [])[a] || 0),
      buttons: Array.from({ length: 17 }, (_, b) => {
        const value = (pad.buttons || {})[b] || 0;
        return { pressed: value > 0.1, touched: value > 0, value };
      }),
    });
  }, pads);
}

// A fresh game whose first frame is on the canvas; returns that picture.
async function freshGame() {
  await page.goto(server.url, { waitUntil: "load" });
  await waitUntil(async () => (await frames()) > 0, PATIENCE_MS, "the first frame");
  return pixels();
}

// What the canvas shows once `count` more frames were presented.
async function afterFrames(count) {
  const until = (await frames()) + count;
  await waitUntil(async () => (await frames()) >= until, PATIENCE_MS, `${count} frames`);
  return pixels();
}

before(async () => {
  server = await harness.serveSite(site);
  browser = await harness.launchBrowser();
  page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    window.scriptedPads = [];
    navigator.getGamepads = () => {
      window.lastPadRead = performance.now();
      return window.scriptedPads;
    };
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test("the first pad steers green, the second blue, from halfway out; Back with Start ends the game", async () => {
  const start = await freshGame();
  // Just short of halfway: -0.49 of the stick is -16056, the threshold -16384.
  await setPads([{ axes: [-0.49] }]);
  let now = await afterFrames(10);
  assert.equal(boxChanged(start, now, GREEN_START), false, "green turned short of halfway");
  await setPads([{ axes: [-0.5] }]);
  await waitUntil(async () => boxChanged(start, await pixels(), GREEN_START), PATIENCE_MS, "green to turn");
  assert.equal(boxChanged(start, await pixels(), BLUE_START), false, "blue moved with the first pad");

  // The second pad: the right trigger at 0.49 is short of halfway, at 0.5 it
  // is faster, and blue drives off.
  await setPads([{ axes: [-0.5] }, { buttons: { 7: 0.49 } }]);
  now = await afterFrames(10);
  assert.equal(boxChanged(start, now, BLUE_START), false, "blue moved short of halfway");
  await setPads([{ axes: [-0.5] }, { buttons: { 7: 0.5 } }]);
  await waitUntil(async () => boxChanged(start, await pixels(), BLUE_START), PATIENCE_MS, "blue to drive off");

  // Back (8) and Start (9) together are ESC.
  await setPads([{ buttons: { 8: 1, 9: 1 } }, null]);
  await waitUntil(() => page.$eval("#play-again", (b) => !b.hidden), PATIENCE_MS, "the game to end");
});

test("a third pad waits for a free seat; a pad without the standard mapping plays no tank", async () => {
  const start = await freshGame();
  const turning = { axes: [-1] };
  // Two idle pads take both tanks; the third, turning, and an unknown pad,
  // also turning, move nothing.
  await setPads([{}, {}, turning, { ...turning, mapping: "" }]);
  let now = await afterFrames(10);
  assert.equal(boxChanged(start, now, GREEN_START) || boxChanged(start, now, BLUE_START), false,
               "a pad without a seat moved a tank");
  // The first pad leaves: the third takes its seat, green.
  await setPads([null, {}, turning, { ...turning, mapping: "" }]);
  await waitUntil(async () => boxChanged(start, await pixels(), GREEN_START), PATIENCE_MS, "green to turn");
  now = await pixels();
  assert.equal(boxChanged(start, now, BLUE_START), false, "blue moved");
  // Unplugged and plugged back at the same index, a pad is a newcomer: it
  // waits behind the two seated ones.
  await setPads([{ axes: [0, -1] }, {}, {}]);
  const seated = await afterFrames(2);
  now = await afterFrames(10);
  assert.equal(boxChanged(seated, now, GREEN_START) || boxChanged(seated, now, BLUE_START), false,
               "the newcomer took a seat");
});

test("with no pad the page stops reading the pads after a while, and a key makes it read them again", async () => {
  const start = await freshGame();
  // The page reads the pads for 10 s after it opens (gfx/web_backend.js).
  await waitUntil(() => page.evaluate(() => performance.now() - window.lastPadRead > 1000), 10000 + PATIENCE_MS,
                  "the page to stop reading the pads");
  await setPads([{ axes: [-1] }]);
  const now = await afterFrames(10);
  assert.equal(boxChanged(start, now, GREEN_START), false, "a pad was read while the page did not read them");
  // Q plays nothing; the pad is read from then on.
  await page.keyboard.press("KeyQ");
  await waitUntil(async () => boxChanged(start, await pixels(), GREEN_START), PATIENCE_MS, "green to turn");
});

test("the page reported no error", () => {
  assert.deepEqual(problems, []);
});
