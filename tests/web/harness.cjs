// What the browser checks share: the site served from a folder on 127.0.0.1,
// headless Chromium driven over its DevTools pipe (./cdp.cjs), the native replay tool's
// captures as RGBA pixels, and the CPU time of a process tree.
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");

const cdp = require("./cdp.cjs");

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
};

// Serves the files of `folder` (nothing outside it) on 127.0.0.1 at a free
// port. Resolves to {url, close()}.
function serveSite(folder) {
  const root = fs.realpathSync(folder);
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(root, urlPath.endsWith("/") ? urlPath + "index.html" : urlPath);
    if (request.method !== "GET" || path.relative(root, file).startsWith("..")) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      const type = CONTENT_TYPES[path.extname(file)] || "application/octet-stream";
      response.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" }).end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// The Chromium binary: KORVASTRUM_CHROMIUM, else Debian's.
function chromiumPath() {
  const candidates = [process.env.KORVASTRUM_CHROMIUM, "/usr/lib/chromium/chromium", "/usr/bin/chromium"];
  const found = candidates.find((candidate) => candidate && fs.existsSync(candidate));
  if (!found) throw new Error("no Chromium found (install Debian's chromium or set KORVASTRUM_CHROMIUM)");
  return found;
}

// Headless Chromium in a fresh profile, with a window large enough for the
// 640 x 480 canvas and the key legend under it; `extra`: more of its flags.
async function launchBrowser(extra = []) {
  const args = ["--window-size=800,640", "--mute-audio", ...extra];
  // Chromium's sandbox refuses to run as root.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return cdp.launch({ executablePath: chromiumPath(), args, viewport: { width: 800, height: 640 } });
}

// An 8-bit RGB or RGBA PNG without interlace (the replay tool's captures,
// the browser's screenshots) as {width, height, rgba}.
function decodePng(bytes, what = "the PNG") {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset + 8 <= bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[body[9]];
      if (body[8] !== 8 || !channels || body[12] !== 0) throw new Error(`${what}: not 8-bit RGB or RGBA`);
    } else if (type === "IDAT") {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  const paeth = (a, b, c) => {
    const p = a + b - c;
    const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? rows[y * stride + i - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? rows[(y - 1) * stride + i - channels] : 0;
      const predicted = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      if (predicted === undefined) throw new Error(`${what}: row ${y} has filter ${filter}`);
      rows[y * stride + i] = (x + predicted) & 0xFF;
    }
  }
  const rgba = Buffer.alloc(width * height * 4, 255);
  for (let i = 0; i < width * height; i++) rows.copy(rgba, i * 4, i * channels, i * channels + 3);
  return { width, height, rgba };
}

// A capture of the replay tool as {width, height, rgba}, every pixel opaque.
function readCapture(file) {
  return decodePng(fs.readFileSync(file), file);
}

// The picture the native replay tool presents as its `frame`-th for a
// script of `lines`, run in `assets`.
function nativeCapture(replay, assets, lines, frame) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-browser-"));
  try {
    const script = path.join(work, "keys");
    const png = path.join(work, "frame.png");
    fs.writeFileSync(script, lines.join("\n") + "\n");
    childProcess.execFileSync(replay, [script, "--capture", String(frame), png], {
      cwd: assets,
      stdio: ["ignore", "ignore", "inherit"],
    });
    return readCapture(png);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// How many frames of the native replay tool's run of `lines` were presented
// (every frame that no hit ended).
function nativePresentedFrames(replay, assets, lines) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-browser-"));
  try {
    const script = path.join(work, "keys");
    fs.writeFileSync(script, lines.join("\n") + "\n");
    const out = childProcess.execFileSync(replay, [script], { cwd: assets, maxBuffer: 64 << 20 });
    return out.toString().split('"outcome":null').length - 1;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The canvas's backing store as RGBA bytes.
async function canvasPixels(page, selector) {
  const base64 = await page.$eval(selector, (canvas) => {
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(text);
  });
  return Buffer.from(base64, "base64");
}

// How many pixels of two RGBA pictures of one width differ, and the first.
function comparePixels(actual, expected, width) {
  let count = 0;
  let first = null;
  for (let i = 0; i < expected.length; i += 4) {
    if (actual.readUInt32LE(i) !== expected.readUInt32LE(i)) {
      if (first === null) first = { x: (i / 4) % width, y: Math.floor(i / 4 / width) };
      count++;
    }
  }
  return { count, first };
}

// How long a test waits for what the page does at once (a frame, a key's
// effect, a title), sized for a slow two-core machine that is busy besides.
const PATIENCE_MS = 15000;

// Polls `check` (an async predicate) every `stepMs` until it holds, or
// fails once `ms` have passed, naming `what` it waited for.
async function waitUntil(check, ms, what, stepMs = 50) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
}

// Whether the 48 x 48 tank picture at `box` (its top left) differs between
// two RGBA pictures of the 640-pixel-wide canvas.
function boxChanged(before, after, box, width = 640) {
  for (let y = box.y; y < box.y + 48; y++) {
    for (let x = box.x; x < box.x + 48; x++) {
      const i = (y * width + x) * 4;
      if (before.readUInt32LE(i) !== after.readUInt32LE(i)) return true;
    }
  }
  return false;
}

// User plus system CPU seconds of process `pid` and all its descendants.
function treeCpuSeconds(pid) {
  const ticks = Number(childProcess.execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  const children = new Map();
  const times = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "latin1");
    } catch {
      continue;  // gone meanwhile
    }
    // The command name may hold spaces and parentheses: count after the last ')'.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const parent = Number(fields[1]);
    times.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  let total = 0;
  const pending = [pid];
  while (pending.length > 0) {
    const next = pending.pop();
    total += times.get(next) || 0;
    pending.push(...(children.get(next) || []));
  }
  return total / ticks;
}

// The page's errors and console errors as they come, in the array returned.
function collectProblems(page) {
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  return problems;
}

module.exports = {
  PATIENCE_MS,
  collectProblems,
  serveSite,
  launchBrowser,
  decodePng,
  readCapture,
  nativeCapture,
  nativePresentedFrames,
  canvasPixels,
  comparePixels,
  waitUntil,
  boxChanged,
  treeCpuSeconds,
};
