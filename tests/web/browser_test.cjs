// The page in headless Chromium, as a player meets it: the idle round and a
// round-end screen show exactly the native program's pictures; a tapped fire
// key shoots once and SPACE starts the next round; the picture keeps most of
// a small window, sharp at 1x and above, smoothly scaled below, so that the
// round's message stays readable; Alt+Enter and a button
// switch full screen; every tank key reaches its own tank, the brakes stop
// them, and losing the focus lets every key go; a quick ESC tap ends the game
// and offers a fresh one that starts as the first did; the page reports no
// error meanwhile.
//
//   node browser_test.cjs --site DIR --native REPLAY --assets DIR [--artifacts DIR]
//
// Chromium is driven by the tests' own driver (cdp.cjs). Screenshots of each
// step go to the artifacts folder when one is given.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness.cjs");
const { waitUntil, boxChanged, PATIENCE_MS } = harness;

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
}
for (const needed of ["site", "native", "assets"]) {
  if (!options[needed]) {
    console.error(`browser_test: --${needed} is missing`);
    process.exit(2);
  }
}

const WIDTH = 640;
const HEIGHT = 480;
const TITLE = "Korvastrum - DEATHMATCH | 2 igraca";
// The tanks' 48 x 48 pictures at their starting places.
const GREEN_START = { x: 488, y: 216 };
const BLUE_START = { x: 104, y: 216 };
const GREEN_FIRE = 29;  // PC set-1 codes of the fire keys
const BLUE_FIRE = 30;

let site;
let browser;
let page;
let idle;  // the native program's picture of an idle round
const roundEnd = {};  // the native round-end screens after a shot at the bird, by key
const problems = [];  // page errors and console errors, all the way through

function shot(name) {
  if (!options.artifacts) return Promise.resolve();
  fs.mkdirSync(options.artifacts, { recursive: true });
  return page.screenshot({ path: path.join(options.artifacts, `${name}.png`) });
}

const pixels = () => harness.canvasPixels(page, "#screen");

// The game's frames, counted in the page: its loop hands control back to the
// browser once a frame, through setTimeout (emscripten_sleep under ASYNCIFY),
// and nothing else on the page calls it.
function countGameFrames() {
  const setTimeoutOfPage = window.setTimeout;
  window.gameFrames = 0;
  window.setTimeout = function (...args) {
    window.gameFrames++;
    return setTimeoutOfPage.apply(this, args);
  };
}

// Waits until the game has run `count` more frames.
async function framesPass(count, what) {
  const frames = () => page.evaluate(() => window.gameFrames);
  const until = (await frames()) + count;
  await waitUntil(async () => (await frames()) >= until, PATIENCE_MS, `${count} frames ${what}`);
}

// Waits for `count` of the browser's own frames (the game's, once it has
// ended, no longer tick).
function browserFramesPass(count) {
  return page.evaluate((count) => new Promise((resolve) => {
    let left = count;
    const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  }), count);
}

function sameAsIdle(rgba) {
  return harness.comparePixels(rgba, idle.rgba, WIDTH).count === 0;
}

async function playAgainShown() {
  return page.$eval("#play-again", (button) => !button.hidden);
}

// The game's first picture: the canvas stops being all black once the first
// frame is shown; with no key held every frame of a round is the same.
async function waitForIdleRound(what) {
  await waitUntil(async () => sameAsIdle(await pixels()), PATIENCE_MS, what);
}

before(async () => {
  idle = harness.nativeCapture(options.native, options.assets, ["", "", "", "1"], 2);
  // One shot from a tank at rest flies into the bird; the round-end screen
  // is the presentation after the last frame.
  for (const [key, code] of [["KeyA", BLUE_FIRE], ["ControlLeft", GREEN_FIRE]]) {
    const lines = [String(code), ...Array(60).fill("")];
    const frames = harness.nativePresentedFrames(options.native, options.assets, lines);
    roundEnd[key] = harness.nativeCapture(options.native, options.assets, lines, frames + 1);
  }
  assert.equal(idle.width, WIDTH);
  assert.equal(idle.height, HEIGHT);
  site = await harness.serveSite(options.site);
  browser = await harness.launchBrowser();
  page = await browser.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  await page.evaluateOnNewDocument(countGameFrames);
  await page.goto(site.url, { waitUntil: "load" });
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.close();
});

test("the page opens the game: title, a 640 x 480 canvas, the native program's idle picture", async () => {
  assert.equal(await page.title(), TITLE);
  const size = await page.$eval("#screen", (canvas) => [canvas.width, canvas.height]);
  assert.deepEqual(size, [WIDTH, HEIGHT]);
  await waitForIdleRound("the idle round's picture");
  const difference = harness.comparePixels(await pixels(), idle.rgba, WIDTH);
  assert.equal(difference.count, 0, `pixels differ from the native picture, first at ${JSON.stringify(difference.first)}`);
  assert.equal(await page.$eval("#screen", (canvas) => getComputedStyle(canvas).cursor), "none");
  assert.equal(await playAgainShown(), false);
  await shot("1-idle");
});

// A key pressed and released at once, between two of the game's reads.
function tap(code) {
  return page.evaluate((code) => {
    window.dispatchEvent(new KeyboardEvent("keydown", { code }));
    window.dispatchEvent(new KeyboardEvent("keyup", { code }));
  }, code);
}

test("a tapped fire key shoots once: the shot at the bird ends the round as on the desktop, SPACE starts the next", async () => {
  for (const key of ["KeyA", "ControlLeft"]) {
    await tap(key);
    await waitUntil(async () => harness.comparePixels(await pixels(), roundEnd[key].rgba, WIDTH).count === 0,
                    PATIENCE_MS, `the round-end screen after ${key}`);
    await shot(`1-round-end-${key}`);
    await tap("Space");
    await waitForIdleRound(`the next round after ${key}`);
  }
});

// The window's size, as a player's window would be.
function resizeWindow(width, height) {
  return page.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
}

// The canvas as shown (a screenshot of its box) and the native picture (the
// canvas's own pixels) scaled to that box by the browser, smoothly and by
// nearest neighbour: each as RGBA.
async function shownAndScaled() {
  const box = await page.$eval("#screen", (canvas) => {
    const r = canvas.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  const { data } = await page.send("Page.captureScreenshot", { format: "png", clip: { ...box, scale: 1 } });
  const shown = harness.decodePng(Buffer.from(data, "base64"), "the screenshot");
  const scaled = await page.$eval("#screen", (canvas, width, height) => ["smooth", "nearest"].map((how) => {
    const copy = document.createElement("canvas");
    copy.width = width;
    copy.height = height;
    const context = copy.getContext("2d");
    context.imageSmoothingEnabled = how === "smooth";
    context.imageSmoothingQuality = "low";  // bilinear
    context.drawImage(canvas, 0, 0, width, height);
    const pixels = context.getImageData(0, 0, width, height).data;
    let text = "";
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
    return btoa(text);
  }), shown.width, shown.height);
  return { shown, smooth: Buffer.from(scaled[0], "base64"), nearest: Buffer.from(scaled[1], "base64") };
}

// The mean difference of two RGBA pictures of `width` over rows from..to.
function meanDifference(a, b, width, from, to) {
  let sum = 0;
  for (let i = from * width * 4; i < to * width * 4; i++) if (i % 4 !== 3) sum += Math.abs(a[i] - b[i]);
  return sum / ((to - from) * width * 3);
}

test("the picture at any size: sharp at 1x and above, smooth below, readable at 0.875x and 0.55x", async () => {
  // A small window keeps most of its height for the picture, at 1x or more;
  // so does a laptop's.
  for (const [width, height] of [[800, 600], [1366, 768]]) {
    await resizeWindow(width, height);
    await waitUntil(() => page.evaluate((h) => document.getElementById("screen").getBoundingClientRect().height >= 0.8 * h &&
                                              window.korvastrum.pictureScale >= 1, height),
                    PATIENCE_MS, `the picture at ${width} x ${height}`);
    assert.equal(await page.$eval("#screen", (c) => getComputedStyle(c).imageRendering), "pixelated");
    await shot(`2-window-${width}x${height}`);
  }
  // The round-end screen's line, smaller than the native picture: what is
  // shown is the smooth scaling of the native picture, far from the
  // nearest-neighbour one, which drops rows and columns of the letters.
  await tap("KeyA");
  await waitUntil(async () => harness.comparePixels(await pixels(), roundEnd.KeyA.rgba, WIDTH).count === 0,
                  PATIENCE_MS, "the round-end screen");
  for (const scale of [0.875, 0.55]) {
    await resizeWindow(Math.round(WIDTH * scale), 900);
    await waitUntil(() => page.evaluate((s) => Math.abs(window.korvastrum.pictureScale - s) < 0.01, scale),
                    PATIENCE_MS, `the picture at ${scale}x`);
    assert.equal(await page.$eval("#screen", (c) => getComputedStyle(c).imageRendering), "auto");
    const { shown, smooth, nearest } = await shownAndScaled();
    // The rows of the round's message (its 8-pixel font at y = 235).
    const [from, to] = [Math.floor(233 * scale), Math.ceil(245 * scale)];
    const toSmooth = meanDifference(shown.rgba, smooth, shown.width, from, to);
    const toNearest = meanDifference(shown.rgba, nearest, shown.width, from, to);
    console.log(`# at ${scale}x the message differs by ${toSmooth.toFixed(2)} from the smooth scaling, ` +
                `${toNearest.toFixed(2)} from nearest neighbour`);
    assert.ok(toSmooth < toNearest / 2, `at ${scale}x: ${toSmooth} from smooth, ${toNearest} from nearest`);
    await shot(`2-round-end-at-${scale}`);
  }
  await resizeWindow(800, 640);
  await tap("Space");
  await waitForIdleRound("the next round after the pictures");
});

test("Alt+Enter and the page's button switch the browser's full screen", async () => {
  const fullScreen = () => page.evaluate(() => document.fullscreenElement !== null);
  await page.keyboard.down("AltLeft");
  await page.keyboard.press("Enter");
  await page.keyboard.up("AltLeft");
  await waitUntil(async () => await fullScreen(), PATIENCE_MS, "full screen");
  await shot("2-full-screen");
  await page.keyboard.down("AltLeft");
  await page.keyboard.press("Enter");
  await page.keyboard.up("AltLeft");
  await waitUntil(async () => !(await fullScreen()), PATIENCE_MS, "the end of full screen");
  await page.click("#full-screen");
  await waitUntil(async () => await fullScreen(), PATIENCE_MS, "full screen from the button");
  await page.click("#full-screen");
  await waitUntil(async () => !(await fullScreen()), PATIENCE_MS, "the end of full screen from the button");
});

test("held turn keys turn their own tank, and losing the focus lets a key go", async () => {
  for (const [key, own, other] of [["ArrowLeft", GREEN_START, BLUE_START], ["ArrowRight", GREEN_START, BLUE_START],
                                   ["KeyD", BLUE_START, GREEN_START], ["KeyG", BLUE_START, GREEN_START]]) {
    const start = await pixels();
    await page.keyboard.down(key);
    await waitUntil(async () => boxChanged(start, await pixels(), own), PATIENCE_MS, `${key} to turn its tank`);
    await page.keyboard.up(key);
    assert.ok(!boxChanged(start, await pixels(), other), `${key} turned the other tank`);
  }
  const start = await pixels();
  await page.keyboard.down("ArrowLeft");
  await waitUntil(async () => boxChanged(start, await pixels(), GREEN_START), PATIENCE_MS, "the green tank to turn");
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await framesPass(3, "after the blur");  // frames already under way finish
  const released = await pixels();
  await framesPass(10, "with the focus lost");
  assert.ok(!boxChanged(released, await pixels(), GREEN_START), "the tank kept turning after the focus was lost");
  await page.keyboard.up("ArrowLeft");
  await shot("3-turned");
});

test("held keys drive both tanks, and the brakes stop them", async () => {
  const start = await pixels();
  await page.keyboard.down("ArrowUp");
  await page.keyboard.down("KeyR");
  await framesPass(12, "with both tanks speeding up");
  await page.keyboard.up("ArrowUp");
  await page.keyboard.up("KeyR");
  const driven = await pixels();
  assert.ok(boxChanged(start, driven, GREEN_START), "the green tank did not move");
  assert.ok(boxChanged(start, driven, BLUE_START), "the blue tank did not move");
  await shot("4-driven");
  // They keep rolling until braked; braked, the picture stands still.
  await waitUntil(async () => !driven.equals(await pixels()), PATIENCE_MS, "the tanks to roll on without a brake");
  await page.keyboard.down("ArrowDown");
  await page.keyboard.down("KeyF");
  await framesPass(20, "braking");  // 3.3 down to 0 takes 11 frames
  const braked = await pixels();
  await framesPass(10, "braked");
  assert.ok(braked.equals(await pixels()), "the tanks still move with both brakes held");
  await page.keyboard.up("ArrowDown");
  await page.keyboard.up("KeyF");
});

test("a quick ESC tap ends the game and play-again starts a fresh one", async () => {
  // Down and up in one go, between two of the game's reads of the keys.
  await page.evaluate(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "Escape", key: "Escape" }));
    window.dispatchEvent(new KeyboardEvent("keyup", { code: "Escape", key: "Escape" }));
  });
  await waitUntil(playAgainShown, PATIENCE_MS, "the play-again button");
  await shot("5-ended");
  // It says what it starts, below the line where the game says how it ended
  // (its 8-pixel font at y = 235) and above the prompt under it (y = 463).
  const [button, text, canvas] = await page.evaluate(() => [document.getElementById("play-again"),
    document.getElementById("play-again"), document.getElementById("screen")].map((e, i) =>
    (i === 1 ? e.textContent : e.getBoundingClientRect().toJSON())));
  assert.equal(text, "Play again at one keyboard");
  const row = (y) => canvas.top + (y * canvas.height) / HEIGHT;
  assert.ok(button.top > row(245) && button.bottom < row(463), JSON.stringify({ button, canvas }));
  const ended = await pixels();
  await browserFramesPass(12);
  assert.ok(ended.equals(await pixels()), "the canvas changed after the game ended");

  await page.click("#play-again");
  await waitForIdleRound("the fresh game's first picture");
  assert.equal(await playAgainShown(), false);
  await shot("6-again");
});

test("the page reported no error", () => {
  assert.deepEqual(problems, []);
});
