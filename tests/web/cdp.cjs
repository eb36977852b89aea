// Headless Chromium driven over its DevTools protocol on a pipe, with no
// package from outside Debian: the few page operations the browser tests use
// (opening a page, evaluating in it, keys, clicks, choices, screenshots, and
// its errors and console), named as the common Node drivers name them so the
// tests read as they would with one.
//
// launch({executablePath, args, viewport}) starts a browser in a fresh
// profile of its own and resolves to a Browser; Browser.newPage() to a Page;
// Browser.close() ends the browser and removes its profile. Every command
// fails with the browser's own message when the page or the browser refuses
// it, and a page's evaluation fails with the exception it threw.
"use strict";

const childProcess = require("node:child_process");
const { EventEmitter } = require("node:events");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

// The keys the tests press, by the names DOM events give them (KeyboardEvent.code).
const KEYS = (() => {
  const keys = {
    Enter: { key: "Enter", keyCode: 13, text: "\r" },
    Escape: { key: "Escape", keyCode: 27 },
    Space: { key: " ", keyCode: 32, text: " " },
    Tab: { key: "Tab", keyCode: 9 },
    Backspace: { key: "Backspace", keyCode: 8 },
    ArrowLeft: { key: "ArrowLeft", keyCode: 37 },
    ArrowUp: { key: "ArrowUp", keyCode: 38 },
    ArrowRight: { key: "ArrowRight", keyCode: 39 },
    ArrowDown: { key: "ArrowDown", keyCode: 40 },
    ShiftLeft: { key: "Shift", keyCode: 16, location: 1, modifier: 8 },
    ShiftRight: { key: "Shift", keyCode: 16, location: 2, modifier: 8 },
    ControlLeft: { key: "Control", keyCode: 17, location: 1, modifier: 2 },
    ControlRight: { key: "Control", keyCode: 17, location: 2, modifier: 2 },
    AltLeft: { key: "Alt", keyCode: 18, location: 1, modifier: 1 },
    AltRight: { key: "Alt", keyCode: 18, location: 2, modifier: 1 },
  };
  for (let c = 65; c <= 90; c++) {
    const letter = String.fromCharCode(c + 32);
    keys[`Key${String.fromCharCode(c)}`] = { key: letter, keyCode: c, text: letter };
  }
  for (let d = 0; d <= 9; d++) keys[`Digit${d}`] = { key: String(d), keyCode: 48 + d, text: String(d) };
  return keys;
})();

// Other names a driver takes for some keys.
const ALIASES = { " ": "Space", Shift: "ShiftLeft", Control: "ControlLeft", Alt: "AltLeft" };

function keyNamed(name) {
  const code = ALIASES[name] || name;
  if (!KEYS[code]) throw new Error(`cdp: no key named ${JSON.stringify(name)}`);
  return { ...KEYS[code], code };
}

// One DevTools connection: commands out on one pipe, answers and events in on
// the other, each a JSON text ended by a NUL byte.
class Connection extends EventEmitter {
  constructor(toBrowser, fromBrowser) {
    super();
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    let buffered = Buffer.alloc(0);
    fromBrowser.on("data", (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
        this.dispatch(JSON.parse(buffered.subarray(0, end).toString("utf8")));
        buffered = buffered.subarray(end + 1);
      }
    });
    fromBrowser.on("close", () => {
      for (const { reject } of this.pending.values()) reject(new Error("cdp: the browser went away"));
      this.pending.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiting) return;
      if (message.error) waiting.reject(new Error(`cdp: ${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    this.emit(`${message.sessionId || ""}:${message.method}`, message.params);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.toBrowser.write(JSON.stringify(message) + "\0");
    });
  }
}

// The text a console message shows, from its arguments.
function consoleText(args) {
  return args.map((a) => (a.value !== undefined ? String(a.value) : a.description || a.type)).join(" ");
}

// A call of `fn` with JSON arguments, as an expression; `fn` may be a string of code.
function callExpression(fn, args, first = "") {
  if (typeof fn === "string") return fn;
  const list = [first, ...args.map((a) => JSON.stringify(a === undefined ? null : a))].filter((a) => a !== "");
  return `(${fn})(${list.join(", ")})`;
}

class Page extends EventEmitter {
  constructor(connection, sessionId) {
    super();
    this.connection = connection;
    this.sessionId = sessionId;
    this.modifiers = 0;
    this.requests = new Map();
    this.keyboard = {
      down: (name) => this.key("keyDown", keyNamed(name)),
      up: (name) => this.key("keyUp", keyNamed(name)),
      press: async (name) => {
        await this.keyboard.down(name);
        await this.keyboard.up(name);
      },
    };
    const on = (method, handler) => connection.on(`${sessionId}:${method}`, handler);
    on("Runtime.exceptionThrown", ({ exceptionDetails: d }) => {
      const text = (d.exception && d.exception.description) || d.text;
      this.emit("pageerror", new Error(text.split("\n")[0]));
    });
    on("Runtime.consoleAPICalled", ({ type, args }) => {
      const shown = type === "warning" ? "warn" : type;
      this.emit("console", { type: () => shown, text: () => consoleText(args) });
    });
    on("Network.requestWillBeSent", ({ requestId, request }) => this.requests.set(requestId, request.url));
    on("Network.loadingFinished", ({ requestId }) => this.requests.delete(requestId));
    on("Network.loadingFailed", ({ requestId }) => {
      const url = this.requests.get(requestId) || "";
      this.requests.delete(requestId);
      this.emit("requestfailed", { url: () => url });
    });
    on("Page.loadEventFired", () => this.emit("load"));
  }

  send(method, params) {
    return this.connection.send(method, params, this.sessionId);
  }

  async open(viewport) {
    await Promise.all([this.send("Page.enable"), this.send("Runtime.enable"), this.send("Network.enable")]);
    await this.send("Emulation.setDeviceMetricsOverride", { ...viewport, deviceScaleFactor: 1, mobile: false });
  }

  // The page's next load event.
  waitForNavigation() {
    return new Promise((resolve) => this.once("load", () => resolve(null)));
  }

  async goto(url) {
    const loaded = this.waitForNavigation();
    const { errorText } = await this.send("Page.navigate", { url });
    if (errorText) throw new Error(`cdp: cannot open ${url}: ${errorText}`);
    await loaded;
  }

  async evaluateExpression(expression) {
    const { result, exceptionDetails } = await this.send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
      userGesture: true,
    });
    if (exceptionDetails) {
      const text = (exceptionDetails.exception && exceptionDetails.exception.description) || exceptionDetails.text;
      throw new Error(`evaluation failed: ${text}`);
    }
    return result.value;
  }

  evaluate(fn, ...args) {
    return this.evaluateExpression(callExpression(fn, args));
  }

  $eval(selector, fn, ...args) {
    const element = `(() => { const e = document.querySelector(${JSON.stringify(selector)}); ` +
                    `if (!e) throw new Error("no element matches ${selector.replace(/["\\]/g, "")}"); return e; })()`;
    return this.evaluateExpression(callExpression(fn, args, element));
  }

  async evaluateOnNewDocument(fn, ...args) {
    await this.send("Page.addScriptToEvaluateOnNewDocument", { source: callExpression(fn, args) });
  }

  // Polls `fn` in the page until it gives a true value. A call that throws
  // (the page is loading again, what it reads is not there yet) counts as
  // not yet; the last such error is told when time runs out.
  async waitForFunction(fn, options = {}, ...args) {
    const end = Date.now() + (options.timeout === undefined ? 30000 : options.timeout);
    let lastError = null;
    for (;;) {
      let value = null;
      try {
        value = await this.evaluate(fn, ...args);
      } catch (error) {
        lastError = error;
      }
      if (value) return value;
      if (Date.now() > end) {
        throw new Error(`cdp: waitForFunction timed out${lastError ? ` (last: ${lastError.message})` : ""}`);
      }
      await new Promise((resolve) => setTimeout(resolve, typeof options.polling === "number" ? options.polling : 50));
    }
  }

  title() {
    return this.evaluateExpression("document.title");
  }

  url() {
    return this.lastUrl;
  }

  async key(type, key) {
    if (key.modifier && type === "keyDown") this.modifiers |= key.modifier;
    const event = {
      type: type === "keyDown" && !key.text ? "rawKeyDown" : type,
      key: this.modifiers & 8 && key.key.length === 1 ? key.key.toUpperCase() : key.key,
      code: key.code,
      windowsVirtualKeyCode: key.keyCode,
      location: key.location || 0,
      modifiers: this.modifiers,
    };
    if (type === "keyDown" && key.text && !(this.modifiers & 3)) event.text = event.unmodifiedText = key.text;
    await this.send("Input.dispatchKeyEvent", event);
    if (key.modifier && type === "keyUp") this.modifiers &= ~key.modifier;
  }

  // Clicks the middle of the element once its box is there and has stayed
  // the same for two looks 50 ms apart (the page laid out, nothing moving).
  async click(selector, { timeout = 30000 } = {}) {
    const end = Date.now() + timeout;
    let last = null;
    for (;;) {
      const box = await this.$eval(selector, (e) => {
        e.scrollIntoView({ block: "center", inline: "center" });
        const r = e.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      });
      if (last && box[2] > 0 && box[3] > 0 && box.every((value, i) => value === last[i])) break;
      if (Date.now() > end) throw new Error(`cdp: ${selector} has no steady box to click: ${JSON.stringify(box)}`);
      last = box;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const [x, y] = [last[0] + last[2] / 2, last[1] + last[3] / 2];
    const mouse = { x, y, button: "left", clickCount: 1, modifiers: this.modifiers };
    await this.send("Input.dispatchMouseEvent", { ...mouse, type: "mousePressed" });
    await this.send("Input.dispatchMouseEvent", { ...mouse, type: "mouseReleased" });
  }

  select(selector, value) {
    return this.$eval(selector, (e, v) => {
      e.value = v;
      e.dispatchEvent(new Event("input", { bubbles: true }));
      e.dispatchEvent(new Event("change", { bubbles: true }));
      return [e.value];
    }, value);
  }

  async screenshot({ path: file }) {
    const { data } = await this.send("Page.captureScreenshot", { format: "png" });
    const bytes = Buffer.from(data, "base64");
    if (file) fs.writeFileSync(file, bytes);
    return bytes;
  }

  async close() {
    await this.connection.send("Target.closeTarget", { targetId: this.targetId });
  }
}

class Browser {
  constructor(child, connection, profile, viewport) {
    this.child = child;
    this.connection = connection;
    this.profile = profile;
    this.viewport = viewport;
  }

  async newPage() {
    const { targetId } = await this.connection.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await this.connection.send("Target.attachToTarget", { targetId, flatten: true });
    const page = new Page(this.connection, sessionId);
    page.targetId = targetId;
    page.lastUrl = "about:blank";
    this.connection.on(`${sessionId}:Page.frameNavigated`, ({ frame }) => {
      if (!frame.parentId) page.lastUrl = frame.url;
    });
    this.connection.on(`${sessionId}:Page.navigatedWithinDocument`, ({ url }) => {
      page.lastUrl = url;
    });
    await page.open(this.viewport);
    return page;
  }

  async close() {
    const exited = new Promise((resolve) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) resolve();
      else this.child.once("exit", resolve);
    });
    this.connection.send("Browser.close").catch(() => {});
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 10000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

// Starts headless Chromium at `executablePath` with `args` besides the ones
// every test wants, in a fresh profile; pages get a `viewport` of
// {width, height}.
async function launch({ executablePath, args = [], viewport = { width: 800, height: 600 } }) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-chromium-"));
  const child = childProcess.spawn(executablePath, [
    "--headless=new", "--remote-debugging-pipe", `--user-data-dir=${profile}`,
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--no-first-run", "--no-default-browser-check",
    "--disable-features=Translate,MediaRouter", "--disable-quic", "--disable-hang-monitor",
    // Every page runs at full pace, shown or not: two pages of one browser play each other.
    "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
    "--disable-renderer-backgrounding", ...args, "about:blank",
  ], { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const connection = new Connection(child.stdio[3], child.stdio[4]);
  const started = await Promise.race([
    connection.send("Browser.getVersion").then(() => true),
    new Promise((resolve) => child.once("exit", () => resolve(false))),
  ]);
  if (!started) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw new Error(`cdp: Chromium did not start:\n${stderr}`);
  }
  return new Browser(child, connection, profile, viewport);
}

module.exports = { launch };
